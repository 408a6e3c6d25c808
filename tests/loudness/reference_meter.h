// libebur128, the reference our meter is held to, fed the same floats.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwell::testing_support {

struct ReferenceFigures {
  std::optional<double> integratedLufs;   // empty where libebur128 gives -inf
  std::optional<double> loudnessRangeLu;  // empty where the integrated loudness is
  std::vector<double> truePeaks;          // linear, per channel
  std::vector<double> samplePeaks;
  // The short-term loudness at each whole second from the third on: the
  // blocks the loudness range is taken of.
  std::vector<double> shortTermLufs;
  // The loudest momentary and short-term loudness at the end of any 100 ms
  // step; empty where libebur128 gives none above -inf.
  std::optional<double> maxMomentaryLufs;
  std::optional<double> maxShortTermLufs;
};

// Frames of `channels` floats at full scale 1.0, fed in steps of 100 ms.
// Empty when libebur128 takes no state of this shape.
// `roles`, where given, are libebur128's channel roles (ebur128.h's
// EBUR128_LEFT and on), one per channel.
std::optional<ReferenceFigures> Libebur128Figures(const std::vector<float>& frames, int channels,
                                                  uint32_t rate,
                                                  const std::vector<int>& roles = {});

}  // namespace tarnwell::testing_support
