// The level chart of the preview window (529 x 153): a 500 x 128 plot with
// its left edge at x = 22 and its bottom edge at y = 135, a 12 dB grid, and
// the level overview's curves drawn into it.
#pragma once

#include <QImage>

#include "core/jobs/levels.h"
#include "preview/canvas.h"
#include "preview/level_curves.h"

namespace tarnwell {

// Wipes the canvas and draws the empty chart: grid, frame and labels.
void DrawLevelGrid(Canvas& canvas);

// Lays curves drawn apart over a chart: where a curve passed, its colour
// stands, as if it had been drawn on the chart itself.
void LayLevelCurves(const LevelCurves& curves, QImage& chart);

// Draws the overview into a canvas: the right channel red, the left blue.
class CanvasLevelPlotter : public LevelPlotter {
 public:
  explicit CanvasLevelPlotter(Canvas& canvas) : canvas_(canvas) {}
  void ClearChart() override { DrawLevelGrid(canvas_); }
  void Segment(LevelChannel channel, int t0, int level0, int t1, int level1) override;

 private:
  Canvas& canvas_;
};

}  // namespace tarnwell
