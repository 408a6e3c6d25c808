/*
 * Writes large synthetic sound files in WAVE, AIFF and Wave64 form, and provides the plain read
 * and copy loops and the memory measurement that benchmarks compare with. Most makers build a
 * header and a pattern of about 4 MiB in memory and hand both to RepeatedWave, which repeats the
 * pattern up to the wanted length. The music is computed frame by frame instead, as it does not
 * repeat at that scale. Random seeds are fixed, so a file made again has the same bytes, and one
 * whose size already matches is kept. A file that cannot be created or fully written ends the
 * program.
 */
#include "bench_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace tarnwell::bench {
namespace {

// The plain loops use this as bytes per read, while MusicWaveIn uses it as frames per block, which
// takes a buffer of 65536 * 6 = 393216 bytes.
constexpr size_t kBlock = 65536;

void PutLe32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutLe16(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

// A 44-byte header of stereo samples: format tag 1 (integers) or 3 (floats).
std::vector<unsigned char> Header(uint32_t dataBytes, uint16_t tag = 1, uint16_t bits = 16,
                                  uint32_t rate = 44100) {
  std::vector<unsigned char> h(44);
  // Bytes per stereo frame, 2 * 24 / 8 = 6 for 24-bit samples; times the rate it also gives the
  // bytes per second, 288000 at 48 kHz.
  const uint32_t align = 2 * bits / 8;
  std::copy_n("RIFF", 4, h.begin());
  // The size counts what follows its own field: the 44 header bytes less the first 8, plus the
  // data.
  PutLe32(&h[4], 36 + dataBytes);
  std::copy_n("WAVEfmt ", 8, h.begin() + 8);
  PutLe32(&h[16], 16);
  PutLe16(&h[20], tag);
  PutLe16(&h[22], 2);
  PutLe32(&h[24], rate);
  PutLe32(&h[28], rate * align);
  PutLe16(&h[32], align);
  PutLe16(&h[34], bits);
  std::copy_n("data", 4, h.begin() + 36);
  PutLe32(&h[40], dataBytes);
  return h;
}

// 4 MiB of loud samples: magnitudes 2048..32767 with random signs, so most of
// them lie above the knee of N = 400 (4096) and the table is hit all over.
std::vector<unsigned char> LoudPattern() {
  std::vector<unsigned char> pattern(4 << 20);
  // The fixed seed gives the same samples on each run, so timings of separate runs compare like
  // with like.
  std::mt19937 random(2026);
  std::uniform_int_distribution<int> magnitude(2048, 32767);
  for (size_t i = 0; i < pattern.size(); i += 2) {
    // Magnitudes are drawn evenly, so about one sample in 15 falls below 4096. The value -32768
    // does not occur.
    const int v = random() & 1 ? magnitude(random) : -magnitude(random);
    pattern[i] = static_cast<unsigned char>(v & 0xFF);
    pattern[i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  return pattern;
}

// 4 MiB of loud stereo tones at 48 kHz in `bits`-bit integers or 32-bit
// floats, most samples above the knee of N = 400.
std::vector<unsigned char> TonePattern(uint16_t tag, uint16_t bits) {
  const size_t bytes = bits / 8;
  // Whole frames only, so that the repeated pattern starts on a frame boundary each time: 699050
  // frames, or 4194300 bytes, at 24 bits.
  const size_t frames = (size_t{4} << 20) / (2 * bytes);
  std::vector<unsigned char> pattern(frames * 2 * bytes);
  unsigned char* at = pattern.data();
  for (size_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < 2; ++channel) {
      const double x = 0.95 * std::sin(frame * (0.0577 + 0.021 * channel)) *
                       (0.6 + 0.4 * std::sin(frame * 0.00003));
      if (tag == 3) {
        // A float sample takes 4 bytes here while `at` moves on by bits / 8, so tag 3 needs `bits`
        // to be 32.
        const float f = static_cast<float>(x);
        std::memcpy(at, &f, 4);
      } else {
        const int64_t v = std::llround(x * std::ldexp(1.0, bits - 1));
        std::memcpy(at, &v, bytes);  // little-endian: the low bytes
      }
      at += bytes;
    }
  }
  return pattern;
}

// write may take fewer bytes than offered, so this goes on from where it stopped. An error or a
// write of nothing gives false; a size of 0 gives true without a write.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Music of sorts, frame by frame: four chords of three notes with a
// harmonic each, two seconds apiece, struck on every half-second beat and
// decaying; a bass an octave below the root; a burst of noise on each beat;
// phrases that swell over 37 s, and sections a minute long at levels up to
// 9 dB apart. The voices are panned apart.
class Music {
 public:
  // Frame n, left and right.
  void At(int64_t n, double* frame) {
    const double t = static_cast<double>(n) / kRate;
    const double beat = std::fmod(t, 0.5);
    // The chord changes every two seconds and the four start over after eight: at t = 5 s the
    // index is 2, the root 261.63 Hz.
    const int chord = static_cast<int>(t / 2) % 4;
    // Falls from 1 at the beat to exp(-2), about 0.14, just before the next one.
    const double strike = std::exp(-4 * beat);
    double voices[2] = {0, 0};
    for (int note = 0; note < 3; ++note) {
      const double hertz = kRoots[chord] * kIntervals[note];
      const double tone =
          strike * (std::sin(kTau * hertz * t) + 0.3 * std::sin(kTau * 2 * hertz * t));
      // The first and third notes lean to the left channel, the second to the right.
      voices[note % 2] += 0.8 * tone;
      voices[1 - note % 2] += 0.45 * tone;
    }
    const double bass = 0.9 * std::sin(kTau * kRoots[chord] / 2 * t) * (0.6 + 0.4 * strike);
    // One step of a linear congruential generator; the unsigned product wraps modulo 2^64 by
    // design. Each call moves the state on, so At gives the same noise again only when a new
    // object is asked for the frames in the same order.
    noise_ = noise_ * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits fit a double exactly; scaling them gives 0 up to but not including 1, and
    // the subtraction centres that on zero.
    const double hiss = static_cast<double>(static_cast<int64_t>(noise_ >> 11)) * 0x1p-53 - 0.5;
    const double beats = std::exp(-30 * beat) * hiss;
    // The swell runs from 0.2 to 0.9, so the level peaks at 0.12 * 0.9 * 1.4, about 0.15. With all
    // voices at their highest the left channel stays near 0.61, clear of full scale.
    const double level = 0.12 * (0.55 + 0.35 * std::sin(kTau * t / 37)) *
                         kSectionGains[static_cast<int>(t / 60) % 4];
    frame[0] = level * (voices[0] + bass + beats);
    frame[1] = level * (voices[1] + bass + 0.7 * beats);
  }

 private:
  static constexpr double kRate = 48000;
  static constexpr double kTau = 6.283185307179586;
  static constexpr double kRoots[4] = {220.0, 174.61, 261.63, 196.0};
  static constexpr double kIntervals[3] = {1.0, 1.2599, 1.4983};
  static constexpr double kSectionGains[4] = {1.0, 0.5, 1.4, 0.7};
  uint64_t noise_ = 2026;
};

}  // namespace

std::string MusicWaveIn(const std::string& dir, const std::string& name, int seconds) {
  const std::string path = dir + "/" + name;
  const int64_t frames = int64_t{48000} * seconds;
  const int64_t dataBytes = frames * 6;
  struct stat st;
  // 44 is the header's length. A file cut short by a failed run has another size and is written
  // again.
  if (stat(path.c_str(), &st) == 0 && st.st_size == dataBytes + 44) return path;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const std::vector<unsigned char> header = Header(static_cast<uint32_t>(dataBytes), 1, 24, 48000);
  bool ok = WriteAll(fd, header.data(), header.size());
  Music music;
  std::vector<unsigned char> block(kBlock * 6);
  // The inner loop advances n, so this one has no step of its own.
  for (int64_t n = 0; ok && n < frames;) {
    const int64_t count = std::min<int64_t>(kBlock, frames - n);
    unsigned char* at = block.data();
    for (int64_t k = 0; k < count; ++k, ++n) {
      double frame[2];
      music.At(n, frame);
      for (int channel = 0; channel < 2; ++channel, at += 3) {
        // The upper bound is one step below 1.0, because 1.0 would scale to 8388608 and the
        // largest 24-bit value is 8388607.
        const double x = std::clamp(frame[channel], -1.0, 1.0 - 0x1p-23);
        const int32_t v = static_cast<int32_t>(std::lround(x * 0x1p23));
        at[0] = static_cast<unsigned char>(v);
        at[1] = static_cast<unsigned char>(v >> 8);
        at[2] = static_cast<unsigned char>(v >> 16);
      }
    }
    ok = WriteAll(fd, block.data(), static_cast<size_t>(at - block.data()));
  }
  close(fd);
  if (!ok) std::abort();
  return path;
}

std::string BenchDir() {
  if (const char* dir = std::getenv("TARNWELL_BENCH_DIR")) return dir;
  struct statvfs fs;
  // /dev/shm is chosen only with more than 6 GiB available, since files there take up memory.
  if (statvfs("/dev/shm", &fs) == 0 && fs.f_bavail * fs.f_frsize > (6ull << 30)) return "/dev/shm";
  return "/tmp";
}

int64_t BenchMiB() {
  const char* mib = std::getenv("TARNWELL_BENCH_MIB");
  return mib ? std::atoll(mib) : 1024;
}

std::string LoudWave(const std::string& name, int64_t dataBytes) {
  return LoudWaveIn(BenchDir(), name, dataBytes);
}

namespace {

// `header`, then `pattern` over and over for `dataBytes`; kept while its size
// is right.
std::string RepeatedWave(const std::string& path, const std::vector<unsigned char>& header,
                         const std::vector<unsigned char>& pattern, int64_t dataBytes) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size == dataBytes + static_cast<int64_t>(header.size()))
    return path;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  bool ok = WriteAll(fd, header.data(), header.size());
  // The last copy of the pattern is cut to fit: 16 MiB takes four whole copies of 4 MiB, and
  // 1764000 bytes only part of one.
  for (int64_t left = dataBytes; ok && left > 0;) {
    const size_t n =
        static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(pattern.size())));
    ok = WriteAll(fd, pattern.data(), n);
    left -= static_cast<int64_t>(n);
  }
  close(fd);
  if (!ok) std::abort();
  return path;
}

}  // namespace

// The header holds 32-bit sizes, so dataBytes + 36 must stay below 4 GiB. The pattern is built
// even when the file is kept, as the arguments are evaluated before the size check.
std::string LoudWaveIn(const std::string& dir, const std::string& name, int64_t dataBytes) {
  return RepeatedWave(dir + "/" + name, Header(static_cast<uint32_t>(dataBytes)), LoudPattern(),
                      dataBytes);
}

namespace {

void PutBe(std::vector<unsigned char>& out, uint64_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

void PutLe(std::vector<unsigned char>& out, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

// Takes a length because some of the texts contain zero bytes, at which a C string would end.
void PutText(std::vector<unsigned char>& out, const char* text, size_t bytes) {
  out.insert(out.end(), text, text + bytes);
}

// FORM, COMM (stereo, 16 bits, 44.1 kHz as an 80-bit number) and the SSND
// header with its offset and block size.
std::vector<unsigned char> AiffHeader(uint32_t dataBytes) {
  std::vector<unsigned char> h;
  PutText(h, "FORM", 4);
  // Counts what follows this field: 4 bytes of "AIFF", 26 of COMM with its 8-byte chunk header, 16
  // of SSND's header with offset and block size, and the data.
  PutBe(h, 4 + 26 + 16 + dataBytes, 4);
  PutText(h, "AIFFCOMM", 8);
  PutBe(h, 18, 4);
  PutBe(h, 2, 2);
  // The number of frames, at 4 bytes for a 16-bit stereo frame.
  PutBe(h, dataBytes / 4, 4);
  PutBe(h, 16, 2);
  PutText(h, "\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
  PutText(h, "SSND", 4);
  PutBe(h, 8 + dataBytes, 4);
  PutBe(h, 0, 8);
  return h;
}

const char kWave64Tail[] = "\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A";

// The chunk GUIDs written here differ only in their first 4 bytes, the name; the other 12 are
// shared.
void PutWave64Guid(std::vector<unsigned char>& out, const char* name) {
  PutText(out, name, 4);
  PutText(out, kWave64Tail, 12);
}

// The riff GUID and size, the wave GUID, a plain format chunk and the data
// chunk's header.
std::vector<unsigned char> Wave64Header(uint64_t dataBytes) {
  std::vector<unsigned char> h;
  PutText(h, "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
  // Wave64 sizes include their own GUID and size field. The first 40 bytes are the riff GUID, this
  // size and the wave GUID, the next 40 the format chunk, and 24 the data chunk's header.
  PutLe(h, 40 + 40 + 24 + dataBytes, 8);
  PutWave64Guid(h, "wave");
  PutWave64Guid(h, "fmt ");
  PutLe(h, 24 + 16, 8);
  const std::vector<unsigned char> wave = Header(0);
  // Bytes 20 to 35 of the WAVE header are the format fields alone, so the data size of 0 passed to
  // Header does not reach the result.
  h.insert(h.end(), wave.begin() + 20, wave.begin() + 36);
  PutWave64Guid(h, "data");
  PutLe(h, 24 + dataBytes, 8);
  return h;
}

}  // namespace

std::string LoudContainerIn(const std::string& dir, const std::string& name, bool aiff,
                            int64_t dataBytes) {
  std::vector<unsigned char> pattern = LoudPattern();
  if (aiff) {
    // AIFF samples are big-endian; swapping each pair keeps the values the same as in the WAVE
    // file.
    for (size_t i = 0; i + 1 < pattern.size(); i += 2) std::swap(pattern[i], pattern[i + 1]);
  }
  const std::vector<unsigned char> header = aiff ? AiffHeader(static_cast<uint32_t>(dataBytes))
                                                 : Wave64Header(static_cast<uint64_t>(dataBytes));
  return RepeatedWave(dir + "/" + name, header, pattern, dataBytes);
}

std::string ToneWaveIn(const std::string& dir, const std::string& name, uint16_t tag, uint16_t bits,
                       int64_t dataBytes) {
  const std::vector<unsigned char> pattern = TonePattern(tag, bits);
  // Whole frames: the body ends where a frame does.
  const int64_t frame = 2 * bits / 8;
  // 512 MiB of 24-bit stereo, for example, loses 2 bytes.
  dataBytes -= dataBytes % frame;
  return RepeatedWave(dir + "/" + name, Header(static_cast<uint32_t>(dataBytes), tag, bits, 48000),
                      pattern, dataBytes);
}

void WarmUp(const std::string& path) {
  PlainRead(path);
}

void PlainCopy(const std::string& from, const std::string& to) {
  // Removing the old file first makes each copy fill a new one instead of truncating the last
  // result.
  unlink(to.c_str());
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  unsigned char block[kBlock];
  for (ssize_t got; (got = read(in, block, kBlock)) > 0;) {
    if (!WriteAll(out, block, static_cast<size_t>(got))) break;
  }
  close(in);
  close(out);
}

void PlainRead(const std::string& from) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  unsigned char block[kBlock];
  while (read(in, block, kBlock) > 0) {
  }
  close(in);
}

// Runs `work` in a forked child so that its peak is measured apart from other runs. wait4 reports
// on this one child, where a total over all children would carry the largest earlier peak into
// later results.
long PeakKiBInChild(void (*work)(const std::string&, const std::string&), const std::string& a,
                    const std::string& b) {
  const pid_t child = fork();
  if (child == 0) {
    work(a, b);
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would print the parent's pending output twice.
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return usage.ru_maxrss;
}

}  // namespace tarnwell::bench
