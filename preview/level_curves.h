// The level overview's two curves on their own, as pixels of the chart
// without its grid, and without Qt: the command line draws them while it
// scans and lays them over a chart drawn meanwhile.
#pragma once

#include <vector>

#include "core/jobs/levels.h"
#include "preview/line_pixels.h"

namespace tarnwell {

inline constexpr int kLevelChartWidth = 529;
inline constexpr int kLevelChartHeight = 153;
// Where t = 0 and level 0 of the overview lie on the chart.
inline constexpr int kLevelPlotLeft = 22;
inline constexpr int kLevelPlotBottom = 135;

inline Rgb LevelPen(LevelChannel channel) {
  return channel == LevelChannel::kRight ? colour::kRed : colour::kBlue;
}

class LevelCurves : public LevelPlotter {
 public:
  static constexpr Rgb kNone = 0;  // no pixel of the canvas is transparent

  LevelCurves();
  void ClearChart() override;
  void Segment(LevelChannel channel, int t0, int level0, int t1, int level1) override;
  // The colour drawn last at (x, y), or kNone where no curve passed.
  Rgb At(int x, int y) const { return pixels_[y * kLevelChartWidth + x]; }

 private:
  std::vector<Rgb> pixels_;
};

}  // namespace tarnwell
