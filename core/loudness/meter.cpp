#include "core/loudness/meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace tarnwell {

namespace {

std::optional<double> Decibels(double linear) {
  if (!(linear > 0) || !std::isfinite(linear)) return std::nullopt;
  return 20 * std::log10(linear);
}

std::optional<double> Loudest(const std::vector<std::optional<double>>& byChannel) {
  std::optional<double> loudest;
  for (const std::optional<double>& value : byChannel) {
    if (value && (!loudest || *value > *loudest)) loudest = value;
  }
  return loudest;
}

}  // namespace

struct LoudnessMeter::State {
  ebur128_state* library;
};

namespace {

int ModeOf(MeterParts parts) {
  switch (parts) {
    case MeterParts::kLoudness:
      return EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK;
    case MeterParts::kTruePeaks:
      return EBUR128_MODE_TRUE_PEAK;
    default:
      return EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
  }
}

}  // namespace

LoudnessMeter::LoudnessMeter(int channels, uint32_t rate, MeterParts parts)
    : state_(new State{ebur128_init(static_cast<unsigned>(channels), rate, ModeOf(parts))}),
      channels_(channels),
      truePeaks_(static_cast<size_t>(channels)),
      samplePeaks_(static_cast<size_t>(channels)) {}

LoudnessMeter::~LoudnessMeter() {
  if (state_->library) ebur128_destroy(&state_->library);
}

bool LoudnessMeter::Usable() const {
  return state_->library != nullptr;
}

void LoudnessMeter::Add(const float* interleaved, size_t frames, bool countPeaks) {
  if (!state_->library || frames == 0) return;
  ebur128_add_frames_float(state_->library, interleaved, frames);
  if (!countPeaks) return;
  for (int channel = 0; channel < channels_; ++channel) {
    double truePeak = 0, samplePeak = 0;
    ebur128_prev_true_peak(state_->library, static_cast<unsigned>(channel), &truePeak);
    ebur128_prev_sample_peak(state_->library, static_cast<unsigned>(channel), &samplePeak);
    truePeaks_[channel] = std::max(truePeaks_[channel], truePeak);
    samplePeaks_[channel] = std::max(samplePeaks_[channel], samplePeak);
  }
}

LoudnessFigures LoudnessMeter::Figures(
    const std::vector<const LoudnessMeter*>& truePeaksBeside) const {
  LoudnessFigures figures;
  ebur128_state* state = state_->library;
  if (!state) return figures;
  double integrated = 0;
  if (ebur128_loudness_global(state, &integrated) == EBUR128_SUCCESS && std::isfinite(integrated)) {
    figures.integratedLufs = integrated;
    double range = 0;
    if (ebur128_loudness_range(state, &range) == EBUR128_SUCCESS && std::isfinite(range)) {
      figures.loudnessRangeLu = range;
    }
  }
  for (int channel = 0; channel < channels_; ++channel) {
    double truePeak = truePeaks_[channel];
    for (const LoudnessMeter* meter : truePeaksBeside) {
      truePeak = std::max(truePeak, meter->truePeaks_[channel]);
    }
    figures.truePeakDbtpByChannel.push_back(Decibels(truePeak));
    figures.samplePeakDbfsByChannel.push_back(Decibels(samplePeaks_[channel]));
  }
  figures.truePeakDbtp = Loudest(figures.truePeakDbtpByChannel);
  figures.samplePeakDbfs = Loudest(figures.samplePeakDbfsByChannel);
  return figures;
}

}  // namespace tarnwell
