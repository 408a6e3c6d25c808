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
  std::optional<double> maxMomentaryLufs;  // the loudest 400 ms, ungated
  std::optional<double> maxShortTermLufs;  // the loudest 3 s, ungated
  std::optional<double> truePeakDbtp;      // the loudest channel
  std::optional<double> samplePeakDbfs;    // the loudest channel
  // No higher than this does the waveform the samples describe rise
  // (PeakBoundMeter): what a ceiling is held to.
  std::optional<double> truePeakBoundDbtp;  // the loudest channel
  std::vector<std::optional<double>> truePeakDbtpByChannel;
  std::vector<std::optional<double>> samplePeakDbfsByChannel;
  std::vector<std::optional<double>> truePeakBoundDbtpByChannel;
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

// The peak bound's interpolator, the same at every rate (it works in
// samples): 16 points a sample.
const FineInterpolator& FineInterpolatorOf();

// How far a waveform limited to half the rate can rise above the largest of
// its values at points 1/16 sample apart: at a crest of height P its second
// derivative is at most (pi rate)^2 P (Bernstein), and a point lies within
// 1/32 sample of the crest, so the points reach P (1 - pi^2 / 2048) at least.
double FineGridRise();

// An upper bound on the peak of the waveform each lane's samples describe,
// silence before the first and after the last: the largest of the samples
// and of FineInterpolatorOf's points between them, times FineGridRise
// (+0.042 dB). Unlike libebur128's true peak it does not under-read
// near-Nyquist content or high rates; it reads at most 0.06 dB above the
// waveform where the content lies below 0.486 of the rate.
class PeakBoundMeter {
 public:
  // Frames PrimeInterleaved needs to leave the meter as a run through them would.
  static constexpr size_t kPrimingFrames =
      2 * FineInterpolator::kHalfTaps + FineInterpolator::kTaps;

  explicit PeakBoundMeter(size_t lanes);
  void AddInterleaved(const float* frames, size_t count);
  // The last kPrimingFrames of `count` frames (at least that many) set the
  // interpolators' memory, as the frames just before a stretch that this
  // meter measures apart from the rest; the points they give are not counted.
  void PrimeInterleaved(const float* frames, size_t count);
  // Linear bounds over the points so far, which lag the frames by some 70
  // samples; Ended also over the rest, and the waveform's decay into the
  // silence after the last frame.
  double Bound(size_t lane) const;
  double EndedBound(size_t lane) const;

 private:
  struct LaneState {
    std::vector<float> x;  // the samples' history, then a stretch
    std::vector<float> z;  // the points' history, then a stretch's samples and midpoints
    std::vector<float> midpoints;
    std::vector<uint8_t> passedOver;  // per stretch of points of a run
    float peak = 0;
  };
  static void PassedOver(const float* first, size_t count, float history, float peak,
                         std::vector<uint8_t>& over);
  static void Run(LaneState& lane, size_t count, bool counted);
  template <typename Fill>
  void Add(size_t count, bool counted, Fill fill);

  size_t lanes_;
  std::vector<LaneState> states_;
};

// What the gating blocks of a stream are made of, for the loudness of many
// streams as one programme (an album): the mean square of each whole
// 100 ms step, weighted and summed over the channels.
struct LoudnessBlocks {
  std::vector<double> stepMeans;
};

// The figures of streams measured as one programme: their steps joined, and
// the 400 ms and 3 s blocks gated as BS.1770 and EBU Tech 3342 gate those of
// one stream, as a concatenation of the streams gives them but for the
// part of a step each stream ends with; the peaks the largest of the
// streams'. Per channel only where every stream has as many channels.
LoudnessFigures PooledFigures(const std::vector<const LoudnessFigures*>& figures,
                              const std::vector<const LoudnessBlocks*>& blocks);

class LoudnessMeter {
 public:
  LoudnessMeter(int channels, uint32_t rate);
  // With each channel's weight in the loudness, as ChannelWeights gives them.
  LoudnessMeter(int channels, uint32_t rate, const std::vector<double>& weights);

  // False for a shape the meter does not take (a rate below 16 Hz, say).
  bool Usable() const { return usable_; }
  // Frames as floats at full scale 1.0.
  void Add(const float* interleaved, size_t frames);
  LoudnessFigures Figures() const;
  LoudnessBlocks Blocks() const;
  // The loudness alone from here on: no peaks, which cost the most.
  void SkipPeaks() { peaksWanted_ = false; }

 private:
  bool usable_;
  bool peaksWanted_ = true;
  int channels_;
  BlockEnergies energies_;
  PeakMeter peaks_;
  PeakBoundMeter bounds_;
};

}  // namespace tarnwell
