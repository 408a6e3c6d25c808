#include "core/loudness/meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

void PeakMeter::AddPlanar(const float* const* lanes, size_t count) {
  Add(count, [&](size_t lane, size_t from, size_t n, float* to) {
    std::copy(lanes[lane] + from, lanes[lane] + from + n, to);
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

LoudnessMeter::LoudnessMeter(int channels, uint32_t rate)
    : usable_(MeasurableShape(channels, rate)),
      channels_(usable_ ? channels : 0),
      energies_(usable_ ? rate : kLowestRate, BlockEnergies::Streams(channels_, 1)),
      peaks_(usable_ ? rate : kLowestRate, static_cast<size_t>(channels_)) {}

void LoudnessMeter::Add(const float* interleaved, size_t frames) {
  if (!usable_ || frames == 0) return;
  energies_.AddInterleaved(interleaved, frames);
  peaks_.AddInterleaved(interleaved, frames);
}

LoudnessFigures LoudnessMeter::Figures() const {
  LoudnessFigures figures;
  if (!usable_) return figures;
  figures.integratedLufs = energies_.IntegratedLufs(0);
  figures.loudnessRangeLu = energies_.LoudnessRangeLu(0);
  for (size_t channel = 0; channel < static_cast<size_t>(channels_); ++channel) {
    figures.truePeakDbtpByChannel.push_back(Decibels(peaks_.TruePeak(channel)));
    figures.samplePeakDbfsByChannel.push_back(Decibels(peaks_.SamplePeak(channel)));
  }
  figures.truePeakDbtp = Loudest(figures.truePeakDbtpByChannel);
  figures.samplePeakDbfs = Loudest(figures.samplePeakDbfsByChannel);
  return figures;
}

}  // namespace tarnwell
