/*
 * Paints the plot in layers, each over the last: white ground, fine grid, coarse grid, axes,
 * curve, labels. Places are counted from the middle of the canvas, so at 201 x 201 the origin is
 * (100, 100) and the grid runs from 12 to 188. The canvas keeps pen, brush and position between
 * the steps.
 */
#include "preview/transfer_curve.h"

namespace tarnwell {
namespace {

constexpr int kScale = 88;  // pixels from the origin to full scale
// Both grid steps divide kScale, so lines fall on the axes and on all four borders.
constexpr int kFineStep = 11;
constexpr int kCoarseStep = 44;
constexpr int kCurveStep = 64;

struct Plot {
  Canvas& canvas;
  int w;
  int h;

  int Cx() const { return w / 2; }
  int Cy() const { return h / 2; }

  void Line(int x0, int y0, int x1, int y1) {
    canvas.MoveTo(x0, y0);
    canvas.LineTo(x1, y1);
  }

  void Grid(QRgb colour, int step) {
    canvas.SetPenColor(colour);
    for (int y = Cy() - kScale; y <= Cy() + kScale; y += step) {
      Line(Cx() - kScale, y, Cx() + kScale, y);
    }
    for (int x = Cx() - kScale; x <= Cx() + kScale; x += step) {
      Line(x, Cy() - kScale, x, Cy() + kScale);
    }
  }

  void Axes() {
    canvas.SetPenColor(colour::kBlack);
    Line(0, Cy(), w, Cy());
    Line(w - 8, Cy() + 3, w, Cy());
    Line(w - 8, Cy() - 3, w, Cy());
    Line(Cx(), 0, Cx(), h);
    Line(Cx(), 0, Cx() - 3, 8);
    Line(Cx(), 0, Cx() + 3, 8);
  }

  // Dots of the positive half and their mirror image, as two-pixel strokes.
  void Curve(const GainLaw& law) {
    const int f = static_cast<int>(law.fullScale);
    const int knee = law.ampPercent > 100 ? static_cast<int>(ComputeKnees(law).positive) : 0;
    canvas.SetPenColor(colour::kRed);
    for (int i = 0; i < f; i += kCurveStep) {
      const int y = MapMagnitude(law, knee, i);
      // Multiplied before dividing, since i / f alone is 0 here; with f = 32768, i = 16384 gives
      // 44.
      const int px = kScale * i / f;
      const int py = kScale * y / f;
      // LineTo leaves out its end, so this paints the rows Cy() - py - 1 and Cy() - py.
      Line(Cx() + px, Cy() - py - 1, Cx() + px, Cy() - py + 1);
      Line(Cx() - px, Cy() + py - 1, Cx() - px, Cy() + py + 1);
    }
  }

  // Each text blanks its cell in the brush colour, which must still be the white set for the
  // ground.
  void Labels() {
    canvas.TextOut(Cx() - 8, Cy() + 3, "0");
    canvas.TextOut(Cx() - 33, 12, "32767");
    canvas.TextOut(Cx() - 38, h - 25, "-32768");
    canvas.TextOut(0, Cy() + 3, "-32768");
    canvas.TextOut(w - 30, Cy() + 3, "32767");
    canvas.TextOut(w - 50, Cy() - 15, "元データ");
    canvas.TextOut(Cx() + 5, 0, "変換データ");
  }
};

}  // namespace

void DrawTransferCurve(Canvas& canvas, const GainLaw& law) {
  Plot plot{canvas, canvas.Width(), canvas.Height()};
  canvas.SetBrushColor(colour::kWhite);
  canvas.FillRect(0, 0, plot.w, plot.h);
  plot.Grid(colour::kAqua, kFineStep);
  plot.Grid(colour::kBlue, kCoarseStep);
  plot.Axes();
  plot.Curve(law);
  plot.Labels();
}

}  // namespace tarnwell
