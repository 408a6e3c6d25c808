// The loudness meter of one stream of frames: integrated loudness, loudness
// range, true and sample peaks per channel, as libebur128 measures them
// (the tests hold every figure to its).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/kernels/loudness_forms.h"
#include "core/loudness/block_energies.h"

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

// 20 log10 of a linear peak; empty for nothing above zero (or no number).
std::optional<double> Decibels(double linear);

// True when the meters take `channels` channels at `rate`.
bool MeasurableShape(int channels, uint32_t rate);

// libebur128's true-peak interpolator at `rate`: 49 taps of a Hann-windowed
// sinc, 4 phases below 96 kHz, 2 below 192 kHz, none from there on.
Interpolator InterpolatorAt(uint32_t rate);

// The sample and true peaks of lanes, each lane on its own.
class PeakMeter {
 public:
  PeakMeter(uint32_t rate, size_t lanes);
  // Frames of `lanes` samples each, at full scale 1.0.
  void AddInterleaved(const float* frames, size_t count);
  void AddPlanar(const float* const* lanes, size_t count);
  // Frames that only fill the interpolator's history, as the frames just
  // before a stretch that this meter measures apart from the rest.
  void PrimeInterleaved(const float* frames, size_t count);
  // Linear magnitudes; the true peak is never below the sample peak.
  double SamplePeak(size_t lane) const { return samplePeaks_[lane]; }
  double TruePeak(size_t lane) const;

 private:
  template <typename Fill>
  void Add(size_t count, Fill fill);

  Interpolator interpolator_;
  TruePeakSpan peaks_;
  size_t lanes_;
  std::vector<std::vector<float>> recent_;  // per lane: the history, then a stretch
  std::vector<float> samplePeaks_;
  std::vector<float> truePeaks_;
};

class LoudnessMeter {
 public:
  LoudnessMeter(int channels, uint32_t rate);

  // False for a shape the meter does not take (a rate below 16 Hz, say).
  bool Usable() const { return usable_; }
  // Frames as floats at full scale 1.0.
  void Add(const float* interleaved, size_t frames);
  LoudnessFigures Figures() const;

 private:
  bool usable_;
  int channels_;
  BlockEnergies energies_;
  PeakMeter peaks_;
};

}  // namespace tarnwell
