// Reading pixels back in the drawing tests.
#pragma once

#include <QImage>
#include <QPoint>
#include <cstdio>
#include <ostream>
#include <string>

#include "preview/canvas.h"

namespace tarnwell::testing_support {

inline std::string ColourName(QRgb rgb) {
  switch (rgb | 0xFF000000) {
    case colour::kWhite:
      return "white";
    case colour::kAqua:
      return "aqua";
    case colour::kBlue:
      return "blue";
    case colour::kBlack:
      return "black";
    case colour::kRed:
      return "red";
  }
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFF);
  return text;
}

// "red", "aqua", ... at (x, y), so that a failure names the colour found.
inline std::string At(const QImage& image, int x, int y) {
  return ColourName(image.pixel(x, y));
}

// True when the rectangle holds a dark grey or black pixel: text was written.
inline bool HasInk(const QImage& image, int left, int top, int right, int bottom) {
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) < 128 && qGreen(p) < 128 && qBlue(p) < 128) return true;
    }
  }
  return false;
}

}  // namespace tarnwell::testing_support
