// core/loudness: the loudness meter, the measurement of a file and of the
// law's results, the pass over many candidate N and the meter of a
// conversion's own result, and the search for the N that meets a loudness
// target.
//
// Loudness of a WAVE file and of what the gain law would make of it: integrated
// loudness, loudness range, true and sample peaks (through libebur128, fed the
// frames as they stream past), in one read of the file. The samples are mapped
// by the same code as the conversion and measured; nothing is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/law/gain_law.h"
#include "core/riff/sample_format.h"
#include "core/run/host.h"
#include "core/run/sample_observer.h"

namespace tarnwell {

// Figures that do not exist (the loudness of silence, the peak of nothing)
// are empty.
struct LoudnessFigures {
  std::optional<double> integratedLufs;
  std::optional<double> loudnessRangeLu;
  std::optional<double> truePeakDbtp;    // the loudest channel
  std::optional<double> samplePeakDbfs;  // the loudest channel
  std::vector<std::optional<double>> truePeakDbtpByChannel;
  std::vector<std::optional<double>> samplePeakDbfsByChannel;
};

// What a meter measures: everything, or one of two parts that two threads
// may measure of the same frames at once (the true peaks cost the most).
enum class MeterParts {
  kAll,
  kLoudness,   // loudness, loudness range and sample peaks
  kTruePeaks,  // true peaks only
};

// One libebur128 state: frames go in as floats at full scale 1.0.
class LoudnessMeter {
 public:
  LoudnessMeter(int channels, uint32_t rate, MeterParts parts = MeterParts::kAll);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // False when the library takes no state of this shape (a rate it refuses).
  bool Usable() const;
  // Frames that only prime the filters (the ones just before a stretch that
  // another meter measured) leave the peaks out.
  void Add(const float* interleaved, size_t frames, bool countPeaks = true);
  // The true peaks of other meters that measured stretches of the same
  // stream count as this meter's own.
  LoudnessFigures Figures(const std::vector<const LoudnessMeter*>& truePeaksBeside = {}) const;

 private:
  struct State;  // the library's state, kept out of this header
  std::unique_ptr<State> state_;
  int channels_;
  std::vector<double> truePeaks_;    // linear, per channel
  std::vector<double> samplePeaks_;  // linear, per channel
};

// The figures of one law's result.
struct LawFigures {
  double ampPercent = 100;
  LoudnessFigures figures;
  double aboveKneePercent = 0;  // share of samples that the curve maps
};

struct ChunkEntry {
  std::string id;       // its four bytes as they stand
  uint64_t offset = 0;  // of its header, from the start of the file
  uint64_t size = 0;    // of its body (from ds64 where the header defers to it)
};

struct Measurement {
  SampleFormat format;
  uint64_t frames = 0;  // whole frames of sample data read
  double durationSeconds = 0;
  std::vector<ChunkEntry> chunks;
  std::optional<LoudnessFigures> source;
  std::vector<LawFigures> after;  // one per law asked for, in order
  // Frames whose true peaks a second core measured (none for a short body,
  // a pipe, or more than one thing measured: those keep one core each).
  uint64_t framesOnSecondCore = 0;
  // Chunks whose stored figures a conversion would leave wrong: PEAK, levl,
  // and a bext chunk of version 2 or later with its loudness fields filled.
  std::vector<std::string> staleChunks;
};

struct MeasureRequest {
  bool source = true;
  std::vector<GainLaw> laws;           // accepted N, as PrepareLaw leaves them
  bool anyFormat = false;              // otherwise only 16-bit stereo 44.1 kHz PCM in RIFF
  bool secondCore = true;              // a long body of a regular file is measured on two cores
  SampleObserver* observer = nullptr;  // sees the source's samples too, as they are read
};

// Reads `path` once and measures the source and each law's result side by
// side, on as many cores as there are lanes. A refused file gets the usual
// message box, and the outcome says what the file is and why: without a why
// where only the window's rules refuse it.
Outcome MeasureFile(const std::string& path, const MeasureRequest& request, RunHost& host,
                    Measurement& result);

// Samples to floats at full scale 1.0, as the meters take them; what is not
// a finite number counts as silence.
void DecodeSamples(const SampleFormat& format, const unsigned char* bytes, size_t samples,
                   float* out);

// True when a bext body of version 2 or later carries loudness figures.
bool BextHasLoudness(const unsigned char* body, size_t size);

}  // namespace tarnwell
