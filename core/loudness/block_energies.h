// The K-weighted energies of many lanes at once, and the gated loudness
// figures BS.1770 and EBU Tech 3342 take from them.
//
// A lane is one channel of one stream; a stream is what one loudness figure
// is taken of (a file as it stands, or what one amplification makes of it).
// The lanes are filtered side by side, several in one vector, so that the
// loudness of many streams comes from one pass over the frames:
//
//   BlockEnergies energies(48000, BlockEnergies::Streams(2, 3));  // 3 stereo streams
//   energies.AddInterleaved(frames, count);  // frame n: s0 L, s0 R, s1 L, s1 R, s2 L, s2 R
//   energies.AddStreams(streams, count);     // or each stream's own frames: streams[s]
//   std::optional<double> lufs = energies.IntegratedLufs(1);
//
// Peaks are per lane and need no vector across lanes: PeakMeter (meter.h).
//
// The figures are libebur128's: the same filter derived from the rate, the
// same 100 ms steps of (rate + 5) / 10 frames, 400 ms blocks every step for
// the integrated loudness (gates at -70 LUFS and 10 LU below the mean of the
// blocks above it), 3 s blocks every second from the third on for the
// loudness range (gates at -70 LUFS and 20 LU, the 10th to 95th percentile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/kernels/loudness_forms.h"

namespace tarnwell {

struct LaneRole {
  size_t stream = 0;
  double weight = 1;  // the channel's weight in its stream's loudness; 0 leaves it out
};

// BS.1770's weights of `channels` channels in the WAVE order: mono is one
// channel, 4 are L R Ls Rs, 5 are L R C Ls Rs, any other count L R C LFE Ls
// Rs, with the LFE and every channel beyond the sixth left out.
std::vector<double> ChannelWeights(int channels);
// The weights by the speaker each channel feeds, where an extensible
// format's `mask` names them (its channels in bit order): front, centre and
// the ones above 1.0, side and back surrounds 1.41, the LFEs left out; the
// channels it does not name (and every channel without a mask) as above.
// With `dualMono`, a mono file counts as heard from two loudspeakers.
std::vector<double> ChannelWeights(int channels, uint32_t mask, bool dualMono);

// The K-weighting filter at `rate`, as libebur128 derives it.
KWeighting KWeightingAt(uint32_t rate);

// 10 log10(energy) - 0.691; the energy is a mean square.
double LoudnessOf(double energy);
// The integrated loudness of 400 ms block energies in order; empty when no
// block is above the gates.
std::optional<double> GatedLoudness(const std::vector<double>& blocks);
// The loudness range of 3 s block energies; 0 when none is above the gates.
double LoudnessRange(std::vector<double> shortTermBlocks);

class BlockEnergies {
 public:
  // Lanes in the order each frame holds them.
  BlockEnergies(uint32_t rate, std::vector<LaneRole> lanes);
  // The roles of `streams` streams of `channels` channels each, one stream's
  // channels after another's, weighted by ChannelWeights.
  static std::vector<LaneRole> Streams(int channels, size_t streams);
  // The same for channels of the given weights.
  static std::vector<LaneRole> Streams(const std::vector<double>& weights, size_t streams);

  // The streams of other engines gathered in one, in the order given, as
  // this one would have measured them from the start: each lane's filter
  // memory, the step under way and the steps so far. Every engine must
  // have taken the same frames at the same rate.
  struct StreamOf {
    const BlockEnergies* engine;
    size_t stream;
  };
  static BlockEnergies Gather(uint32_t rate, const std::vector<StreamOf>& streams);

  size_t Lanes() const { return roles_.size(); }
  // Frames of Lanes() samples each, at full scale 1.0.
  void AddInterleaved(const float* frames, size_t count);
  // One pointer per stream, `count` frames from each of its lanes in order.
  void AddStreams(const float* const* streams, size_t count);

  // Of each whole 100 ms step so far, the sum over a stream's lanes of its
  // weight times the sum of its filtered samples' squares.
  const std::vector<double>& StepEnergies(size_t stream) const { return steps_[stream]; }
  size_t StepFrames() const { return stepFrames_; }
  // The mean-square energy of every 400 ms block, one ending at each step
  // from the fourth on.
  std::vector<double> MomentaryBlocks(size_t stream) const;
  // Of every 3 s block, one ending at each second from the third on.
  std::vector<double> ShortTermBlocks(size_t stream) const;
  std::optional<double> IntegratedLufs(size_t stream) const;
  // Empty where the integrated loudness is.
  std::optional<double> LoudnessRangeLu(size_t stream) const;
  // The loudest 400 ms block and the loudest 3 s block, one ending at every
  // 100 ms step, ungated (EBU R128's maximum momentary and short-term
  // loudness); empty before the first such block or where all are silent.
  std::optional<double> MaxMomentaryLufs(size_t stream) const;
  std::optional<double> MaxShortTermLufs(size_t stream) const;

 private:
  template <typename Copy>
  void Add(size_t count, Copy copy);
  void EndStep();
  std::vector<double> Blocks(size_t stream, size_t steps, size_t every, size_t first) const;

  std::vector<LaneRole> roles_;
  std::vector<size_t> placeInStream_;  // per lane
  std::vector<size_t> streamLanes_;    // per stream
  bool streamMajor_ = true;            // lanes in stream order, every stream's together
  KWeighting filter_;
  KWeightForm form_;
  size_t padded_;  // lanes rounded up to the form's width
  size_t stepFrames_;
  size_t inStep_ = 0;            // frames of the step under way
  std::vector<double> frames_;   // a stretch of frames, padded_ lanes each
  std::vector<double> state_;    // the filter's memory
  std::vector<double> squares_;  // of the step under way, per lane
  std::vector<std::vector<double>> steps_;
};

}  // namespace tarnwell
