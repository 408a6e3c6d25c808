/*
 * Draws the level chart at fixed pixel positions and puts curves on it, either segment by segment
 * through a canvas or by copying a ready pixel layer. The empty chart is built up as white ground,
 * aqua grid, black frame and labels, each covering what it crosses. The helpers share the canvas
 * state, so the white brush set for the ground also backs the labels.
 */
#include "preview/level_chart.h"

#include <algorithm>

namespace tarnwell {
namespace {

constexpr int kLeft = kLevelPlotLeft;
constexpr int kRight = kLeft + kLevelTimeSteps;  // 522
constexpr int kBottom = kLevelPlotBottom;
constexpr int kTop = kBottom - kLevelTop;  // 7
// 128 / 8 = 16 pixels for each 12 dB; likewise 500 / 10 = 50 for each tenth of the time axis.
constexpr int kLevelGridStep = (kBottom - kTop) / 8;
constexpr int kTimeGridStep = (kRight - kLeft) / 10;

void Line(Canvas& canvas, int x0, int y0, int x1, int y1) {
  canvas.MoveTo(x0, y0);
  canvas.LineTo(x1, y1);
}

void DrawGridLines(Canvas& canvas) {
  canvas.SetPenColor(colour::kAqua);
  for (int y = kTop; y <= kBottom; y += kLevelGridStep) Line(canvas, kLeft, y, kRight, y);
  for (int x = kLeft; x <= kRight; x += kTimeGridStep) Line(canvas, x, kTop, x, kBottom);
}

void DrawFrame(Canvas& canvas) {
  canvas.SetPenColor(colour::kBlack);
  Line(canvas, kLeft, kTop, kLeft, kBottom);
  Line(canvas, kRight, kTop, kRight, kBottom);
  Line(canvas, kLeft, kTop, kRight, kTop);
  Line(canvas, kLeft, kBottom, kRight, kBottom);
}

void DrawLabels(Canvas& canvas) {
  // "0dB" stands 4 pixels above its line, the others 6.
  canvas.TextOut(0, 3, "0dB");
  const char* const decibels[] = {"-12", "-24", "-36", "-48", "-60", "-72", "-84", "-96"};
  // The first line below the top is at 7 + 16 = 23, so "-12" starts at 17; "-96" belongs to
  // kBottom.
  int y = kTop + kLevelGridStep;
  for (const char* label : decibels) {
    canvas.TextOut(0, y - 6, label);
    y += kLevelGridStep;
  }
  canvas.TextOut(kLeft - 2, kBottom + 2, "0%");
  canvas.TextOut(kRight - 22, kBottom + 2, "100%");
}

}  // namespace

void DrawLevelGrid(Canvas& canvas) {
  canvas.SetBrushColor(colour::kWhite);
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height());
  DrawGridLines(canvas);
  DrawFrame(canvas);
  DrawLabels(canvas);
}

// Pixels marked kNone leave the chart as it was. The smaller of both sizes bounds the loops, and
// the chart must hold 32-bit pixels, as its lines are written as QRgb.
void LayLevelCurves(const LevelCurves& curves, QImage& chart) {
  for (int y = 0; y < std::min(chart.height(), kLevelChartHeight); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(chart.scanLine(y));
    for (int x = 0; x < std::min(chart.width(), kLevelChartWidth); ++x) {
      if (curves.At(x, y) != LevelCurves::kNone) line[x] = curves.At(x, y);
    }
  }
}

void CanvasLevelPlotter::Segment(LevelChannel channel, int t0, int level0, int t1, int level1) {
  canvas_.SetPenColor(LevelPen(channel));
  // Levels count upwards while y grows downwards: level 0 lies at y = 135, level 128 at y = 7.
  Line(canvas_, kLeft + t0, kBottom - level0, kLeft + t1, kBottom - level1);
}

}  // namespace tarnwell
