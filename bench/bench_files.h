// Large page-cached WAVE files for the benchmarks, and the plain loops they
// are measured against.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwell::bench {

// Folder for the benchmark files: $TARNWELL_BENCH_DIR, else /dev/shm, else /tmp.
std::string BenchDir();
// Size of the "data" body in MiB: $TARNWELL_BENCH_MIB, else 1024.
int64_t BenchMiB();
// A 16-bit stereo 44.1 kHz file whose samples lie mostly above the knee at
// N = 400; made once and kept while its size is right.
std::string LoudWave(const std::string& name, int64_t dataBytes);
// The same in the folder `dir`.
std::string LoudWaveIn(const std::string& dir, const std::string& name, int64_t dataBytes);
// Loud stereo tones at 48 kHz in `bits`-bit integers (tag 1) or 32-bit
// floats (tag 3), made once in `dir` and kept while its size is right.
std::string ToneWaveIn(const std::string& dir, const std::string& name, uint16_t tag, uint16_t bits,
                       int64_t dataBytes);
// LoudWaveIn's samples in an AIFF file (big-endian) or a Wave64 file.
std::string LoudContainerIn(const std::string& dir, const std::string& name, bool aiff,
                            int64_t dataBytes);
// `seconds` of a music-like stereo recording at 48 kHz in 24-bit integers
// (chords, a bass line, beats of noise, phrases that swell and sections of
// different levels), made once in `dir` and kept while its size is right.
std::string MusicWaveIn(const std::string& dir, const std::string& name, int seconds);
// Reads the file once so that the timed passes find it in the page cache.
void WarmUp(const std::string& path);
// The baselines: the same 64 KiB loops without any work on the bytes.
void PlainCopy(const std::string& from, const std::string& to);
void PlainRead(const std::string& from);
// Peak resident memory in KiB of a child process that runs `work`.
long PeakKiBInChild(void (*work)(const std::string&, const std::string&), const std::string& a,
                    const std::string& b);

}  // namespace tarnwell::bench
