/*
 * Runs libebur128 over interleaved frames and gathers its figures. Momentary and short-term
 * loudness are read as each full step ends; integrated loudness, range and peaks are read once all
 * frames are in. The library's state lives only within the call.
 */
#include "reference_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace tarnwell::testing_support {

std::optional<ReferenceFigures> Libebur128Figures(const std::vector<float>& frames, int channels,
                                                  uint32_t rate, const std::vector<int>& roles) {
  // The true peak mode includes the sample peak, so both can be asked for below.
  ebur128_state* state = ebur128_init(static_cast<unsigned>(channels), rate,
                                      EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
  if (!state) return std::nullopt;
  for (size_t channel = 0; channel < roles.size(); ++channel) {
    ebur128_set_channel(state, static_cast<unsigned>(channel), roles[channel]);
  }
  ReferenceFigures figures;
  // Rounded to the nearest frame: 44100 gives 4410, 11025 gives 1103.
  const size_t step = (rate + 5) / 10;
  const size_t total = frames.size() / static_cast<size_t>(channels);
  size_t steps = 0;
  for (size_t done = 0; done < total; done += step) {
    const size_t n = std::min(step, total - done);
    ebur128_add_frames_float(state, frames.data() + done * channels, n);
    // A short last piece still counts towards the integrated loudness and the peaks, but completes
    // no step.
    if (n < step) break;
    ++steps;
    const auto keepLoudest = [](std::optional<double>& loudest, double value) {
      // Silence reads as -inf, which is passed over so that the figure stays empty.
      if (std::isfinite(value) && (!loudest || value > *loudest)) loudest = value;
    };
    double momentary = 0, anyShortTerm = 0;
    // The momentary window is 400 ms, four steps; the short-term one is 3 s, thirty. Earlier
    // readings would cover a part-filled window.
    if (steps >= 4 && ebur128_loudness_momentary(state, &momentary) == EBUR128_SUCCESS)
      keepLoudest(figures.maxMomentaryLufs, momentary);
    if (steps >= 30 && ebur128_loudness_shortterm(state, &anyShortTerm) == EBUR128_SUCCESS)
      keepLoudest(figures.maxShortTermLufs, anyShortTerm);
    double shortTerm = 0;
    // Steps 30, 40, 50 and so on end whole seconds. Unlike the maxima, these values are kept even
    // when -inf.
    if (steps >= 30 && steps % 10 == 0 &&
        ebur128_loudness_shortterm(state, &shortTerm) == EBUR128_SUCCESS) {
      figures.shortTermLufs.push_back(shortTerm);
    }
  }
  double integrated = 0;
  if (ebur128_loudness_global(state, &integrated) == EBUR128_SUCCESS && std::isfinite(integrated)) {
    figures.integratedLufs = integrated;
    double range = 0;
    if (ebur128_loudness_range(state, &range) == EBUR128_SUCCESS && std::isfinite(range)) {
      figures.loudnessRangeLu = range;
    }
  }
  for (int channel = 0; channel < channels; ++channel) {
    double truePeak = 0, samplePeak = 0;
    ebur128_true_peak(state, static_cast<unsigned>(channel), &truePeak);
    ebur128_sample_peak(state, static_cast<unsigned>(channel), &samplePeak);
    figures.truePeaks.push_back(truePeak);
    figures.samplePeaks.push_back(samplePeak);
  }
  ebur128_destroy(&state);
  return figures;
}

}  // namespace tarnwell::testing_support
