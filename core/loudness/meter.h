// The loudness meter of one stream of frames: integrated loudness, loudness
// range, true and sample peaks per channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

}  // namespace tarnwell
