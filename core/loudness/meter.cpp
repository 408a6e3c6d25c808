#include "core/loudness/meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarnwell {
namespace {

constexpr uint32_t kLowestRate = 16;
// Samples per lane the peak meter takes at a time.
constexpr size_t kPeakStretch = 2048;

std::optional<double> Loudest(const std::vector<std::optional<double>>& byChannel) {
  std::optional<double> loudest;
  for (const std::optional<double>& value : byChannel) {
    if (value && (!loudest || *value > *loudest)) loudest = value;
  }
  return loudest;
}

}  // namespace

std::optional<double> Decibels(double linear) {
  if (!(linear > 0) || !std::isfinite(linear)) return std::nullopt;
  return 20 * std::log10(linear);
}

bool MeasurableShape(int channels, uint32_t rate) {
  constexpr int kMostChannels = 64;
  constexpr uint32_t kHighestRate = 2822400;
  return channels >= 1 && channels <= kMostChannels && rate >= kLowestRate && rate <= kHighestRate;
}

Interpolator InterpolatorAt(uint32_t rate) {
  constexpr int kInterpolatorTaps = 49;
  // Coefficients this small are left out.
  constexpr double kAlmostZero = 0.000001;
  Interpolator in;
  in.factor = rate < 96000 ? 4 : rate < 192000 ? 2 : 0;
  if (in.factor == 0) return in;
  const double pi = std::numbers::pi;
  const int delay = (kInterpolatorTaps + in.factor - 1) / in.factor;
  in.history = delay - 1;
  for (int j = 0; j < kInterpolatorTaps; ++j) {
    const double m = static_cast<double>(j) - static_cast<double>(kInterpolatorTaps - 1) / 2.0;
    double c = 1.0;
    if (std::fabs(m) > kAlmostZero) c = std::sin(m * pi / in.factor) / (m * pi / in.factor);
    c *= 0.5 * (1 - std::cos(2 * pi * j / (kInterpolatorTaps - 1)));
    if (std::fabs(c) > kAlmostZero) {
      const int phase = j % in.factor;
      const int tap = in.taps[phase]++;
      in.coeff[phase][tap] = c;
      in.lag[phase][tap] = j / in.factor;
    }
  }
  return in;
}

PeakMeter::PeakMeter(uint32_t rate, size_t lanes)
    : interpolator_(InterpolatorAt(rate)),
      peaks_(WidestTruePeaks()),
      lanes_(lanes),
      recent_(lanes, std::vector<float>(interpolator_.history + kPeakStretch, 0.0f)),
      samplePeaks_(lanes, 0.0f),
      truePeaks_(lanes, 0.0f) {}

double PeakMeter::TruePeak(size_t lane) const {
  return std::max(truePeaks_[lane], samplePeaks_[lane]);
}

// `fill(lane, from, n, to)` puts samples from..from+n of a lane at `to`.
template <typename Fill>
void PeakMeter::Add(size_t count, Fill fill) {
  const size_t history = static_cast<size_t>(interpolator_.history);
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(count - done, kPeakStretch);
    for (size_t k = 0; k < lanes_; ++k) {
      float* recent = recent_[k].data();
      fill(k, done, n, recent + history);
      const PeakMagnitudes peaks = peaks_(interpolator_, recent + history, n);
      samplePeaks_[k] = std::max(samplePeaks_[k], peaks.sample);
      truePeaks_[k] = std::max(truePeaks_[k], peaks.interpolated);
      std::copy(recent + n, recent + n + history, recent);
    }
    done += n;
  }
}

void PeakMeter::AddInterleaved(const float* frames, size_t count) {
  Add(count, [&](size_t lane, size_t from, size_t n, float* to) {
    for (size_t f = 0; f < n; ++f) to[f] = frames[(from + f) * lanes_ + lane];
  });
}

// The interpolator reads only `history` samples back, so the last ones are
// all that the frames leave behind.
void PeakMeter::PrimeInterleaved(const float* frames, size_t count) {
  const size_t history = static_cast<size_t>(interpolator_.history);
  const size_t kept = std::min(count, history);
  for (size_t k = 0; k < lanes_; ++k) {
    float* recent = recent_[k].data();
    std::fill(recent, recent + history - kept, 0.0f);
    for (size_t f = 0; f < kept; ++f) {
      recent[history - kept + f] = frames[(count - kept + f) * lanes_ + k];
    }
  }
}

namespace {

constexpr int kHalfTaps = FineInterpolator::kHalfTaps;
constexpr int kFinePhases = FineInterpolator::kPhases;
constexpr int kFineTaps = FineInterpolator::kTaps;
// Samples before a stretch that its midpoints read, and points before it
// that the second stage reads.
constexpr size_t kSampleHistory = 2 * kHalfTaps - 1;
constexpr size_t kPointHistory = kFineTaps - 1;
// Points judged at a time: where none of the points a stretch's phases read
// could lift them above the bound so far, the second stage passes it over.
constexpr size_t kFineStretch = 64;

// In lanes of four where the processor has them: the largest of magnitudes
// does not depend on the order they are taken in.
inline float LargestMagnitude(const float* p, size_t count) {
  size_t i = 0;
  float largest = 0;
#ifdef __SSE2__
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 lanes[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
  for (; i + 8 <= count; i += 8) {
    lanes[0] = _mm_max_ps(lanes[0], _mm_andnot_ps(sign, _mm_loadu_ps(p + i)));
    lanes[1] = _mm_max_ps(lanes[1], _mm_andnot_ps(sign, _mm_loadu_ps(p + i + 4)));
  }
  float each[4];
  _mm_storeu_ps(each, _mm_max_ps(lanes[0], lanes[1]));
  for (const float lane : each) largest = std::max(largest, lane);
#endif
  for (; i < count; ++i) largest = std::max(largest, std::fabs(p[i]));
  return largest;
}

// Samples and midpoints in turn.
void Interleave(const float* samples, const float* midpoints, size_t count, float* z) {
  size_t t = 0;
#ifdef __SSE2__
  for (; t + 4 <= count; t += 4) {
    const __m128 a = _mm_loadu_ps(samples + t), b = _mm_loadu_ps(midpoints + t);
    _mm_storeu_ps(z + 2 * t, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(z + 2 * t + 4, _mm_unpackhi_ps(a, b));
  }
#endif
  for (; t < count; ++t) {
    z[2 * t] = samples[t];
    z[2 * t + 1] = midpoints[t];
  }
}

// The modified Bessel function I0, by its series.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// A Kaiser window over [-1, 1].
double Kaiser(double r, double beta) {
  return BesselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / BesselI0(beta);
}

double Sinc(double t) {
  const double pi = std::numbers::pi;
  return t == 0 ? 1.0 : std::sin(pi * t) / (pi * t);
}

FineInterpolator MakeFineInterpolator() {
  // Some 60 dB against the images near Nyquist in the first stage, 70 dB
  // against those far from the content in the second.
  constexpr double kHalfBeta = 5.65;
  constexpr double kBeta = 6.8;
  FineInterpolator in;
  double sum = 0;
  double half[kHalfTaps];
  for (int k = 0; k < kHalfTaps; ++k) {
    const double t = k + 0.5;  // in samples from the midpoint
    half[k] = Sinc(t) * Kaiser(t / (kHalfTaps + 0.5), kHalfBeta);
    sum += 2 * half[k];
  }
  for (int k = 0; k < kHalfTaps; ++k) in.half[k] = static_cast<float>(half[k] / sum);
  double largestGain = 0;
  for (int p = 0; p < kFinePhases; ++p) {
    double weights[kFineTaps];
    double phaseSum = 0;
    for (int k = 0; k < kFineTaps; ++k) {
      // The tap's distance from the point, in points of the first stage.
      const double t = k - kFineTaps / 2 + static_cast<double>(p) / kFinePhases;
      weights[k] = Sinc(t) * Kaiser(t / (kFineTaps / 2), kBeta);
      phaseSum += weights[k];
    }
    double gain = 0;
    for (int k = 0; k < kFineTaps; ++k) {
      in.coeff[p][k] = static_cast<float>(weights[k] / phaseSum);
      gain += std::fabs(in.coeff[p][k]);
    }
    largestGain = std::max(largestGain, gain);
  }
  // Room for the rounding of the float sums.
  in.gain = static_cast<float>(largestGain * (1 + 1e-5));
  return in;
}

}  // namespace

const FineInterpolator& FineInterpolatorOf() {
  static const FineInterpolator interpolator = MakeFineInterpolator();
  return interpolator;
}

double FineGridRise() {
  const double half = std::numbers::pi / (2 * 2 * FineInterpolator::kPhases);
  return 1 / (1 - half * half / 2);
}

PeakBoundMeter::PeakBoundMeter(size_t lanes) : lanes_(lanes), states_(lanes) {
  for (LaneState& state : states_) {
    state.x.assign(kSampleHistory + kPeakStretch, 0.0f);
    state.z.assign(kPointHistory + 2 * kPeakStretch, 0.0f);
    state.midpoints.assign(kPeakStretch, 0.0f);
  }
}

// `fill(lane, from, n, to)` puts samples from..from+n of a lane at `to`.
template <typename Fill>
void PeakBoundMeter::Add(size_t count, bool counted, Fill fill) {
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(count - done, kPeakStretch);
    for (size_t k = 0; k < lanes_; ++k) {
      fill(k, done, n, states_[k].x.data() + kSampleHistory);
      Run(states_[k], n, counted);
    }
    done += n;
  }
}

void PeakBoundMeter::AddInterleaved(const float* frames, size_t count) {
  Add(count, true, [&](size_t lane, size_t from, size_t n, float* to) {
    for (size_t f = 0; f < n; ++f) to[f] = frames[(from + f) * lanes_ + lane];
  });
}

void PeakBoundMeter::PrimeInterleaved(const float* frames, size_t count) {
  const size_t kept = std::min(count, kPrimingFrames);
  const float* from = frames + (count - kept) * lanes_;
  for (LaneState& state : states_) {
    std::fill(state.x.begin(), state.x.end(), 0.0f);
    std::fill(state.z.begin(), state.z.end(), 0.0f);
  }
  Add(kept, false, [&](size_t lane, size_t first, size_t n, float* to) {
    for (size_t f = 0; f < n; ++f) to[f] = from[(first + f) * lanes_ + lane];
  });
}

namespace {

// Samples a block of the passing-over test: half a stretch of points.
constexpr size_t kBlock = kFineStretch / 2;
// Blocks of samples a stretch's points read: its own, the four samples
// before it (the points of the second stage's history) and the taps of the
// first stage on either side.
constexpr size_t kBlocksRead = 8;
// Where block b of `level` starts, in samples from the stretch's first.
constexpr ptrdiff_t kLevelOffset = -4 * static_cast<ptrdiff_t>(kBlock);

// The most any midpoint gives per unit of the largest sample it reads: the
// sum of the first stage's magnitudes, with room for the rounding of its
// float sums (under 200 roundings of 2^-24 each).
double MidpointGain(const FineInterpolator& in) {
  double sum = 0;
  for (const float tap : in.half) sum += 2 * std::fabs(static_cast<double>(tap));
  return sum * (1 + 1e-4);
}

}  // namespace

// Which stretches of points cannot lift the bound above `peak`: none of
// the samples their points come from, times the gain of both stages, reaches
// it. `first` is the lane's first sample of the run, valid from
// first[-kHalfTaps + 1] to first[count - 1 + kHalfTaps]; `history` is the
// largest of the points before it.
void PeakBoundMeter::PassedOver(const float* first, size_t count, float history, float peak,
                                std::vector<uint8_t>& over) {
  const FineInterpolator& in = FineInterpolatorOf();
  static const double reach = MidpointGain(in) * in.gain;
  const size_t stretches = (count + kBlock - 1) / kBlock;
  over.assign(stretches, 0);
  if (!(peak > 0)) return;
  const size_t blocks = stretches + kBlocksRead - 1;
  float level[kPeakStretch / kBlock + kBlocksRead];
  const ptrdiff_t lowest = 1 - kHalfTaps, highest = static_cast<ptrdiff_t>(count) + kHalfTaps;
  for (size_t b = 0; b < blocks; ++b) {
    const ptrdiff_t from = std::max(lowest, kLevelOffset + static_cast<ptrdiff_t>(b * kBlock));
    const ptrdiff_t to = std::min(highest, kLevelOffset + static_cast<ptrdiff_t>((b + 1) * kBlock));
    level[b] = from < to ? LargestMagnitude(first + from, static_cast<size_t>(to - from)) : 0.0f;
  }
  for (size_t s = 0; s < stretches; ++s) {
    float read = 0;
    for (size_t b = s; b < s + kBlocksRead; ++b) read = std::max(read, level[b]);
    over[s] = static_cast<double>(read) * reach <= peak &&
              (s > 0 || static_cast<double>(history) * in.gain <= peak);
  }
}

// The `count` samples after a lane's history: the midpoints of the samples
// whose taps they complete, then the points between those. Midpoints that
// only stretches passed over would read are not computed.
void PeakBoundMeter::Run(LaneState& lane, size_t count, bool counted) {
  const FineInterpolator& in = FineInterpolatorOf();
  static const FinePeakForm& form = WidestFinePeak();
  // Midpoint j (after sample j) reads samples j - 95 to j + 96: the first
  // one here follows the sample kHalfTaps before the stretch.
  const float* first = lane.x.data() + kSampleHistory - kHalfTaps;
  float* z = lane.z.data() + kPointHistory;
  std::vector<uint8_t>& over = lane.passedOver;
  if (counted) {
    PassedOver(first, count, LargestMagnitude(z - kPointHistory, kPointHistory), lane.peak, over);
  } else {
    over.assign((count + kBlock - 1) / kBlock, 1);
  }
  // Each stretch computed reads its own midpoints and the last few before
  // it; the last few of all are kept as history. Runs of them at a time.
  constexpr size_t kBefore = (kPointHistory + 1) / 2;
  size_t runFrom = 0, runTo = 0;  // the run of midpoints still to compute
  const auto need = [&](size_t a, size_t b) {
    if (a > runTo) {
      form.midpoints(in, first + runFrom, runTo - runFrom, lane.midpoints.data() + runFrom);
      runFrom = a;
    }
    runFrom = std::min(runFrom, a);
    runTo = std::max(runTo, b);
  };
  for (size_t s = 0; s < over.size(); ++s) {
    const size_t end = std::min(count, (s + 1) * kBlock);
    if (!over[s]) {
      need(s * kBlock, end);
    } else if (s + 1 < over.size() && !over[s + 1]) {
      need(end - kBefore, end);
    }
  }
  need(count - std::min(count, kBefore), count);
  form.midpoints(in, first + runFrom, runTo - runFrom, lane.midpoints.data() + runFrom);
  Interleave(first, lane.midpoints.data(), count, z);
  if (counted) {
    for (size_t from = 0; from < 2 * count; from += kFineStretch) {
      if (over[from / kFineStretch]) continue;
      const size_t n = std::min(2 * count - from, kFineStretch);
      // The largest point the stretch's phases read.
      const float read = LargestMagnitude(z + from - kPointHistory, n + kPointHistory);
      lane.peak = std::max(lane.peak, read);
      if (read * in.gain > lane.peak) lane.peak = std::max(lane.peak, form.peak(in, z + from, n));
    }
  }
  std::copy(z + 2 * count - kPointHistory, z + 2 * count, lane.z.begin());
  float* x = lane.x.data();
  std::copy(x + count, x + count + kSampleHistory, x);
}

double PeakBoundMeter::Bound(size_t lane) const {
  return states_[lane].peak * FineGridRise();
}

double PeakBoundMeter::EndedBound(size_t lane) const {
  // The points still to come, and the decay into silence: as many silent
  // samples as the taps of both stages reach.
  LaneState rest = states_[lane];
  const size_t silence = 2 * kHalfTaps + kFineTaps;
  std::fill_n(rest.x.begin() + kSampleHistory, silence, 0.0f);
  Run(rest, silence, true);
  return rest.peak * FineGridRise();
}

LoudnessMeter::LoudnessMeter(int channels, uint32_t rate)
    : LoudnessMeter(channels, rate, ChannelWeights(channels)) {}

LoudnessMeter::LoudnessMeter(int channels, uint32_t rate, const std::vector<double>& weights)
    : usable_(MeasurableShape(channels, rate) && weights.size() == static_cast<size_t>(channels)),
      channels_(usable_ ? channels : 0),
      energies_(usable_ ? rate : kLowestRate,
                BlockEnergies::Streams(usable_ ? weights : std::vector<double>{}, 1)),
      peaks_(usable_ ? rate : kLowestRate, static_cast<size_t>(channels_)),
      bounds_(static_cast<size_t>(channels_)) {}

void LoudnessMeter::Add(const float* interleaved, size_t frames) {
  if (!usable_ || frames == 0) return;
  energies_.AddInterleaved(interleaved, frames);
  if (!peaksWanted_) return;
  peaks_.AddInterleaved(interleaved, frames);
  bounds_.AddInterleaved(interleaved, frames);
}

LoudnessBlocks LoudnessMeter::Blocks() const {
  if (!usable_) return {};
  LoudnessBlocks blocks;
  const double frames = static_cast<double>(energies_.StepFrames());
  for (const double energy : energies_.StepEnergies(0)) blocks.stepMeans.push_back(energy / frames);
  return blocks;
}

namespace {

std::optional<double> Larger(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// The mean of `length` steps ending at step `length` (from 1) and every
// `every` steps after.
std::vector<double> MeanBlocks(const std::vector<double>& steps, size_t length, size_t every) {
  std::vector<double> blocks;
  for (size_t end = length; end <= steps.size(); end += every) {
    double sum = 0;
    for (size_t k = end - length; k < end; ++k) sum += steps[k];
    blocks.push_back(sum / static_cast<double>(length));
  }
  return blocks;
}

std::optional<double> LoudestBlock(const std::vector<double>& blocks) {
  if (blocks.empty()) return std::nullopt;
  const double loudest = LoudnessOf(*std::max_element(blocks.begin(), blocks.end()));
  if (!std::isfinite(loudest)) return std::nullopt;
  return loudest;
}

// Channel by channel, where every stream has as many.
std::vector<std::optional<double>> LargerByChannel(
    const std::vector<const LoudnessFigures*>& figures,
    std::vector<std::optional<double>> LoudnessFigures::*list) {
  if (figures.empty()) return {};
  std::vector<std::optional<double>> largest = figures[0]->*list;
  for (const LoudnessFigures* f : figures) {
    if ((f->*list).size() != largest.size()) return {};
    for (size_t c = 0; c < largest.size(); ++c) largest[c] = Larger(largest[c], (f->*list)[c]);
  }
  return largest;
}

}  // namespace

LoudnessFigures PooledFigures(const std::vector<const LoudnessFigures*>& figures,
                              const std::vector<const LoudnessBlocks*>& blocks) {
  LoudnessFigures pooled;
  std::vector<double> steps;
  for (const LoudnessBlocks* b : blocks) {
    steps.insert(steps.end(), b->stepMeans.begin(), b->stepMeans.end());
  }
  constexpr size_t kMomentary = 4, kShortTerm = 30, kSecond = 10;
  pooled.integratedLufs = GatedLoudness(MeanBlocks(steps, kMomentary, 1));
  if (pooled.integratedLufs) {
    const double range = LoudnessRange(MeanBlocks(steps, kShortTerm, kSecond));
    if (std::isfinite(range)) pooled.loudnessRangeLu = range;
  }
  pooled.maxMomentaryLufs = LoudestBlock(MeanBlocks(steps, kMomentary, 1));
  pooled.maxShortTermLufs = LoudestBlock(MeanBlocks(steps, kShortTerm, 1));
  for (const LoudnessFigures* f : figures) {
    pooled.truePeakDbtp = Larger(pooled.truePeakDbtp, f->truePeakDbtp);
    pooled.samplePeakDbfs = Larger(pooled.samplePeakDbfs, f->samplePeakDbfs);
    pooled.truePeakBoundDbtp = Larger(pooled.truePeakBoundDbtp, f->truePeakBoundDbtp);
  }
  pooled.truePeakDbtpByChannel = LargerByChannel(figures, &LoudnessFigures::truePeakDbtpByChannel);
  pooled.samplePeakDbfsByChannel =
      LargerByChannel(figures, &LoudnessFigures::samplePeakDbfsByChannel);
  pooled.truePeakBoundDbtpByChannel =
      LargerByChannel(figures, &LoudnessFigures::truePeakBoundDbtpByChannel);
  return pooled;
}

LoudnessFigures LoudnessMeter::Figures() const {
  LoudnessFigures figures;
  if (!usable_) return figures;
  figures.integratedLufs = energies_.IntegratedLufs(0);
  figures.loudnessRangeLu = energies_.LoudnessRangeLu(0);
  figures.maxMomentaryLufs = energies_.MaxMomentaryLufs(0);
  figures.maxShortTermLufs = energies_.MaxShortTermLufs(0);
  for (size_t channel = 0; channel < static_cast<size_t>(channels_); ++channel) {
    figures.truePeakDbtpByChannel.push_back(Decibels(peaks_.TruePeak(channel)));
    figures.samplePeakDbfsByChannel.push_back(Decibels(peaks_.SamplePeak(channel)));
    figures.truePeakBoundDbtpByChannel.push_back(Decibels(bounds_.EndedBound(channel)));
  }
  figures.truePeakBoundDbtp = Loudest(figures.truePeakBoundDbtpByChannel);
  figures.truePeakDbtp = Loudest(figures.truePeakDbtpByChannel);
  figures.samplePeakDbfs = Loudest(figures.samplePeakDbfsByChannel);
  return figures;
}

}  // namespace tarnwell
