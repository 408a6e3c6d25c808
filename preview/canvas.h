// A drawing surface over a QImage with the rules the drawings rely on:
// FillRect fills the half-open rectangle, LineTo leaves out its end pixel and
// is drawn by our own Bresenham so that every pixel is known, TextOut writes
// on the brush colour.
#pragma once

#include <QFont>
#include <QImage>
#include <QRgb>
#include <string_view>
#include <type_traits>

#include "preview/line_pixels.h"

namespace tarnwell {

static_assert(std::is_same_v<QRgb, Rgb>, "canvas colours are QRgb pixels");

// The Japanese Gothic face of the windows at 12 pixels; the canvas writes in it.
QFont CanvasFont();

class Canvas {
 public:
  // Draws into `image`, which must outlive the canvas; it is converted to
  // Format_RGB32 if it has another format.
  explicit Canvas(QImage& image);

  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }

  void SetBrushColor(QRgb colour) { brush_ = colour; }
  void SetPenColor(QRgb colour) { pen_ = colour; }

  // Pixels left <= x < right, top <= y < bottom, in the brush colour.
  void FillRect(int left, int top, int right, int bottom);
  void MoveTo(int x, int y);
  // From the pen position up to (x, y), (x, y) itself left out; the pen then
  // stands at (x, y).
  void LineTo(int x, int y);
  // UTF-8 text with its top-left corner at (x, y), black in the canvas font,
  // on a cell of the brush colour.
  void TextOut(int x, int y, std::string_view text);

 private:
  void Plot(int x, int y);

  QImage& image_;
  QRgb brush_ = colour::kWhite;
  QRgb pen_ = colour::kBlack;
  int penX_ = 0;
  int penY_ = 0;
};

}  // namespace tarnwell
