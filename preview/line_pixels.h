// The pixels of the canvas's lines, without any Qt, so that a line can be
// drawn where no toolkit is loaded and still land on the same pixels.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace tarnwell {

// Colours as 0xAARRGGBB, the canvas's pixel format.
using Rgb = uint32_t;

namespace colour {
inline constexpr Rgb kWhite = 0xFFFFFFFF;
inline constexpr Rgb kAqua = 0xFF00FFFF;
inline constexpr Rgb kBlue = 0xFF0000FF;
inline constexpr Rgb kBlack = 0xFF000000;
inline constexpr Rgb kRed = 0xFFFF0000;
}  // namespace colour

// Calls plot(x, y) for every pixel from (x0, y0) up to (x1, y1), the end
// point left out: Bresenham over all octants.
template <class Plot>
void ForEachLinePixel(int x0, int y0, int x1, int y1, Plot&& plot) {
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int stepX = x0 < x1 ? 1 : -1;
  const int stepY = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  int px = x0;
  int py = y0;
  while (px != x1 || py != y1) {
    plot(px, py);
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      px += stepX;
    }
    if (twice <= dx) {
      error += dx;
      py += stepY;
    }
  }
}

}  // namespace tarnwell
