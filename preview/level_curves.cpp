/*
 * Rasterises level segments into a chart-sized pixel buffer, where a later segment overwrites an
 * earlier one and kNone marks pixels no curve has touched.
 */
#include "preview/level_curves.h"

#include <algorithm>

namespace tarnwell {

LevelCurves::LevelCurves() : pixels_(kLevelChartWidth * kLevelChartHeight, kNone) {}

void LevelCurves::ClearChart() {
  std::fill(pixels_.begin(), pixels_.end(), kNone);
}

void LevelCurves::Segment(LevelChannel channel, int t0, int level0, int t1, int level1) {
  const Rgb pen = LevelPen(channel);
  ForEachLinePixel(kLevelPlotLeft + t0, kLevelPlotBottom - level0, kLevelPlotLeft + t1,
                   kLevelPlotBottom - level1, [&](int x, int y) {
                     // Clipping x matters too: column 529 would land on column 0 of the next row.
                     if (x < 0 || y < 0 || x >= kLevelChartWidth || y >= kLevelChartHeight) return;
                     pixels_[y * kLevelChartWidth + x] = pen;
                   });
}

}  // namespace tarnwell
