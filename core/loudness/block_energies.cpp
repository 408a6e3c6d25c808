/*
 * Measures the loudness of several audio streams in one pass. Frames arrive interleaved or stream
 * by stream, are laid out as padded rows of lanes, and go through a weighting filter whose state
 * and sums of squares carry over from call to call. After each step of about a tenth of a second,
 * the weighted sums are added up per stream and kept. The queries build overlapping blocks from
 * these finished steps, so frames of an unfinished step do not show in a result yet.
 */
#include "core/loudness/block_energies.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnwell {
namespace {

// Frames converted and filtered at a time: a few hundred KiB at most.
constexpr size_t kStretchFrames = 1024;

// The energy that LoudnessOf turns into -70, about 1.17e-7, so that blocks are gated without a
// logarithm for each.
double AbsoluteGate() {
  static const double gate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
  return gate;
}

}  // namespace

std::vector<double> ChannelWeights(int channels) {
  constexpr double kSurroundWeight = 1.41;
  if (channels == 4) return {1, 1, kSurroundWeight, kSurroundWeight};
  if (channels == 5) return {1, 1, 1, kSurroundWeight, kSurroundWeight};
  // Other counts take the front of the six-channel order, whose fourth channel has no weight;
  // channels past the sixth keep 0, and a negative count gives no weights.
  const std::vector<double> wave = {1, 1, 1, 0, kSurroundWeight, kSurroundWeight};
  std::vector<double> weights(static_cast<size_t>(std::max(channels, 0)), 0.0);
  std::copy_n(wave.begin(), std::min(wave.size(), weights.size()), weights.begin());
  return weights;
}

std::vector<double> ChannelWeights(int channels, uint32_t mask, bool dualMono) {
  constexpr double kSurroundWeight = 1.41;
  constexpr uint32_t kLowFrequency = 0x8;
  // Back left, back right, back centre, side left, side right.
  constexpr uint32_t kSurrounds = 0x10 | 0x20 | 0x100 | 0x200 | 0x400;
  std::vector<double> weights = ChannelWeights(channels);
  size_t channel = 0;
  // Set bits, lowest first, go to the channels in order. With four channels, mask 0xF gives 1, 1,
  // 1, 0 where the count alone gives 1, 1, 1.41, 1.41. Channels left over when the bits run out
  // keep their weight by count.
  for (uint32_t bit = 1; bit != 0 && channel < weights.size(); bit <<= 1) {
    if (!(mask & bit)) continue;
    weights[channel++] = bit == kLowFrequency ? 0.0 : (bit & kSurrounds) ? kSurroundWeight : 1.0;
  }
  // Two loudspeakers, each playing the one channel: twice its energy.
  if (dualMono && channels == 1) weights[0] = 2.0;
  return weights;
}

// The shelf and the high-pass as bilinear sections at the rate, multiplied
// out; the constants are libebur128's.
KWeighting KWeightingAt(uint32_t rate) {
  const double pi = std::numbers::pi;
  double f0 = 1681.974450955533;
  const double gain = 3.999843853973347;
  double q = 0.7071752369554196;
  // The tangent makes up for the bilinear transform's bending of the frequency axis, so the
  // section keeps its corner at any rate.
  double k = std::tan(pi * f0 / static_cast<double>(rate));
  const double vh = std::pow(10.0, gain / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  const double pb[3] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                        (vh - vb * k / q + k * k) / a0};
  const double pa[3] = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  k = std::tan(pi * f0 / static_cast<double>(rate));
  // These sum to zero, so a constant offset in the samples adds nothing to the energy once the
  // filter settles.
  const double rb[3] = {1.0, -2.0, 1.0};
  const double ra[3] = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                        (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
  KWeighting f;
  // Multiplying the two sections' polynomials gives one fourth-order filter, which needs four
  // state values per lane. Both sections have a leading 1 in the denominator, so a[0] stays 1.
  f.b[0] = pb[0] * rb[0];
  f.b[1] = pb[0] * rb[1] + pb[1] * rb[0];
  f.b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
  f.b[3] = pb[1] * rb[2] + pb[2] * rb[1];
  f.b[4] = pb[2] * rb[2];
  f.a[0] = pa[0] * ra[0];
  f.a[1] = pa[0] * ra[1] + pa[1] * ra[0];
  f.a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
  f.a[3] = pa[1] * ra[2] + pa[2] * ra[1];
  f.a[4] = pa[2] * ra[2];
  return f;
}

double LoudnessOf(double energy) {
  // An energy of 0 gives minus infinity, which is why callers test for a finite result.
  return 10 * (std::log(energy) / std::log(10.0)) - 0.691;
}

// Averages twice: the mean of the blocks past the absolute gate sets a second gate 10 dB lower, at
// a tenth of it. Energies 1, 1 and 0.01 average 0.67, so the gate is 0.067, the last one drops out
// and the result is -0.691.
std::optional<double> GatedLoudness(const std::vector<double>& blocks) {
  double sum = 0;
  size_t above = 0;
  for (const double block : blocks) {
    if (block < AbsoluteGate()) continue;
    sum += block;
    ++above;
  }
  if (above == 0) return std::nullopt;
  const double relativeGate = sum / static_cast<double>(above) * std::pow(10.0, -10.0 / 10.0);
  sum = 0;
  above = 0;
  for (const double block : blocks) {
    if (block < AbsoluteGate() || block < relativeGate) continue;
    sum += block;
    ++above;
  }
  if (above == 0) return std::nullopt;
  const double loudness = LoudnessOf(sum / static_cast<double>(above));
  // A NaN block passes both gates, since its comparisons are false, and ends here as no result.
  if (!std::isfinite(loudness)) return std::nullopt;
  return loudness;
}

double LoudnessRange(std::vector<double> blocks) {
  // The negated test drops NaN as well, which the sort below could not order.
  std::erase_if(blocks, [](double block) { return !(block >= AbsoluteGate()); });
  if (blocks.empty()) return 0;
  std::sort(blocks.begin(), blocks.end());
  double power = 0;
  for (const double block : blocks) power += block;
  power /= static_cast<double>(blocks.size());
  const double relativeGate = std::pow(10.0, -20.0 / 10.0) * power;
  const auto gated = std::lower_bound(blocks.begin(), blocks.end(), relativeGate);
  const size_t size = static_cast<size_t>(blocks.end() - gated);
  if (size == 0) return 0;
  // Nearest rank, rounded: of 21 gated blocks, indices 19 and 2 are taken. A single block is both
  // high and low, so the range is 0.
  const double high = gated[static_cast<size_t>((size - 1) * 0.95 + 0.5)];
  const double low = gated[static_cast<size_t>((size - 1) * 0.1 + 0.5)];
  return LoudnessOf(high) - LoudnessOf(low);
}

// Lanes are padded to a whole number of vectors, so 6 lanes at width 4 take 8. A step is the rate
// over ten, rounded: 4410 frames at 44100, 1103 at 11025.
BlockEnergies::BlockEnergies(uint32_t rate, std::vector<LaneRole> lanes)
    : roles_(std::move(lanes)),
      filter_(KWeightingAt(rate)),
      form_(KWeightFormFor(roles_.size())),
      padded_((roles_.size() + form_.width - 1) / form_.width * form_.width),
      stepFrames_((rate + 5) / 10) {
  size_t streams = 0;
  for (const LaneRole& role : roles_) streams = std::max(streams, role.stream + 1);
  steps_.resize(streams);
  streamLanes_.assign(streams, 0);
  // Gives each lane its position within its own stream's frame; the counters end as the lanes per
  // stream.
  for (const LaneRole& role : roles_) placeInStream_.push_back(streamLanes_[role.stream]++);
  // Holds for lanes grouped by ascending stream, as 0, 0, 1, 1, but not for 0, 1, 0, 1. AddStreams
  // relies on it to copy whole frames side by side.
  for (size_t k = 1; k < roles_.size(); ++k) {
    streamMajor_ = streamMajor_ && (roles_[k].stream == roles_[k - 1].stream ||
                                    roles_[k].stream == roles_[k - 1].stream + 1);
  }
  streamMajor_ = streamMajor_ && (roles_.empty() || roles_[0].stream == 0);
  frames_.assign(kStretchFrames * padded_, 0.0);
  state_.assign(4 * padded_, 0.0);
  squares_.assign(padded_, 0.0);
}

std::vector<LaneRole> BlockEnergies::Streams(int channels, size_t streams) {
  return Streams(ChannelWeights(channels), streams);
}

std::vector<LaneRole> BlockEnergies::Streams(const std::vector<double>& weights, size_t streams) {
  std::vector<LaneRole> roles;
  for (size_t stream = 0; stream < streams; ++stream) {
    for (const double weight : weights) roles.push_back({stream, weight});
  }
  return roles;
}

// Builds an engine from chosen streams of others, renumbered in the order given, that continues
// where they stood: filter state, sums of the open step and finished steps all come along. The
// place within the step is read from the first engine, so the sources must share it, and the rate
// too.
BlockEnergies BlockEnergies::Gather(uint32_t rate, const std::vector<StreamOf>& streams) {
  std::vector<LaneRole> roles;
  std::vector<std::pair<const BlockEnergies*, size_t>> lanes;  // where each lane comes from
  for (size_t s = 0; s < streams.size(); ++s) {
    const BlockEnergies& from = *streams[s].engine;
    for (size_t k = 0; k < from.roles_.size(); ++k) {
      if (from.roles_[k].stream != streams[s].stream) continue;
      roles.push_back({s, from.roles_[k].weight});
      lanes.push_back({&from, k});
    }
  }
  BlockEnergies gathered(rate, std::move(roles));
  for (size_t lane = 0; lane < lanes.size(); ++lane) {
    const auto [from, k] = lanes[lane];
    for (size_t j = 0; j < 4; ++j) {
      // State is stored value by value across all lanes, and the stride depends on each engine's
      // padding, so it cannot be copied as one piece.
      gathered.state_[j * gathered.padded_ + lane] = from->state_[j * from->padded_ + k];
    }
    gathered.squares_[lane] = from->squares_[k];
  }
  for (size_t s = 0; s < streams.size(); ++s) {
    gathered.steps_[s] = streams[s].engine->steps_[streams[s].stream];
  }
  if (!streams.empty()) gathered.inStep_ = streams[0].engine->inStep_;
  return gathered;
}

// Stretches that end at the end of a step at the latest; `copy(from, n, to)`
// puts frames from..from+n into `to`, padded_ doubles a frame.
template <typename Copy>
void BlockEnergies::Add(size_t count, Copy copy) {
  for (size_t done = 0; done < count;) {
    // No stretch crosses the end of a step, so the squares belong to one step. From a fresh step
    // of 4410 frames come four stretches of 1024 and one of 314; a step left open continues in the
    // next call.
    const size_t n = std::min({count - done, kStretchFrames, stepFrames_ - inStep_});
    copy(done, n, frames_.data());
    form_.filter(filter_, state_.data(), frames_.data(), n, padded_, squares_.data());
    done += n;
    inStep_ += n;
    if (inStep_ == stepFrames_) EndStep();
  }
}

void BlockEnergies::AddInterleaved(const float* frames, size_t count) {
  const size_t lanes = roles_.size();
  Add(count, [&](size_t from, size_t n, double* to) {
    const float* in = frames + from * lanes;
    for (size_t f = 0; f < n; ++f) {
      // Input rows hold just the real lanes, while rows in the buffer are padded_ apart, hence the
      // two strides.
      for (size_t k = 0; k < lanes; ++k) to[f * padded_ + k] = in[f * lanes + k];
    }
  });
}

void BlockEnergies::AddStreams(const float* const* streams, size_t count) {
  if (streamMajor_) {
    // Each stream's lanes side by side: a frame of each at a time.
    Add(count, [&](size_t from, size_t n, double* to) {
      for (size_t f = 0; f < n; ++f) {
        double* frame = to + f * padded_;
        for (size_t s = 0; s < streamLanes_.size(); ++s) {
          const size_t lanes = streamLanes_[s];
          const float* in = streams[s] + (from + f) * lanes;
          for (size_t c = 0; c < lanes; ++c) frame[c] = in[c];
          frame += lanes;
        }
      }
    });
    return;
  }
  Add(count, [&](size_t from, size_t n, double* to) {
    // Lanes in any other order are filled one at a time, each stepping through its stream by that
    // stream's frame size.
    for (size_t k = 0; k < roles_.size(); ++k) {
      const size_t lanes = streamLanes_[roles_[k].stream];
      const float* in = streams[roles_[k].stream] + from * lanes + placeInStream_[k];
      for (size_t f = 0; f < n; ++f) to[f * padded_ + k] = in[f * lanes];
    }
  });
}

void BlockEnergies::EndStep() {
  // Each stream gets an entry, even one whose weights are all 0, so the step lists grow together.
  for (std::vector<double>& stream : steps_) stream.push_back(0.0);
  for (size_t k = 0; k < roles_.size(); ++k) {
    // Skipping weight 0 also keeps an infinite sum in an unweighted lane from turning the stream's
    // energy into NaN.
    if (roles_[k].weight != 0) steps_[roles_[k].stream].back() += squares_[k] * roles_[k].weight;
  }
  std::fill(squares_.begin(), squares_.end(), 0.0);
  inStep_ = 0;
}

// Mean squares of `steps` steps, ending at step `first` (from 1) and every
// `every` steps after.
std::vector<double> BlockEnergies::Blocks(size_t stream, size_t steps, size_t every,
                                          size_t first) const {
  const std::vector<double>& energies = steps_[stream];
  std::vector<double> blocks;
  // `first` must be at least `steps`, or the start of the block would wrap below zero. With 45
  // finished steps, blocks of 30 every 10 end at 30 and 40; with fewer than `first` there are
  // none.
  for (size_t end = first; end <= energies.size(); end += every) {
    double sum = 0;
    for (size_t k = end - steps; k < end; ++k) sum += energies[k];
    blocks.push_back(sum / static_cast<double>(steps * stepFrames_));
  }
  return blocks;
}

std::vector<double> BlockEnergies::MomentaryBlocks(size_t stream) const {
  constexpr size_t kSteps = 4;  // 400 ms, one ending at every step
  return Blocks(stream, kSteps, 1, kSteps);
}

std::vector<double> BlockEnergies::ShortTermBlocks(size_t stream) const {
  constexpr size_t kSteps = 30;  // 3 s, one ending at every second
  constexpr size_t kStepsASecond = 10;
  return Blocks(stream, kSteps, kStepsASecond, kSteps);
}

namespace {

std::optional<double> LoudestOf(const std::vector<double>& blocks) {
  if (blocks.empty()) return std::nullopt;
  const double loudest = LoudnessOf(*std::max_element(blocks.begin(), blocks.end()));
  // Digital silence has blocks of energy 0 and so no loudest value.
  if (!std::isfinite(loudest)) return std::nullopt;
  return loudest;
}

}  // namespace

std::optional<double> BlockEnergies::MaxMomentaryLufs(size_t stream) const {
  return LoudestOf(MomentaryBlocks(stream));
}

std::optional<double> BlockEnergies::MaxShortTermLufs(size_t stream) const {
  constexpr size_t kSteps = 30;
  // Blocks end at every step here, ten times as often as in ShortTermBlocks, so a peak between
  // whole seconds is found.
  return LoudestOf(Blocks(stream, kSteps, 1, kSteps));
}

std::optional<double> BlockEnergies::IntegratedLufs(size_t stream) const {
  return GatedLoudness(MomentaryBlocks(stream));
}

std::optional<double> BlockEnergies::LoudnessRangeLu(size_t stream) const {
  // LoudnessRange answers 0 when nothing passes its gate; this test keeps silence from reading as
  // a measured range of 0.
  if (!IntegratedLufs(stream)) return std::nullopt;
  const double range = LoudnessRange(ShortTermBlocks(stream));
  if (!std::isfinite(range)) return std::nullopt;
  return range;
}

}  // namespace tarnwell
