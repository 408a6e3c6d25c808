/*
 * Draws on small images through Canvas and reads the pixels back to pin down which edges, end
 * points and outside parts are painted. The line tests turn the image into a set of red
 * coordinates, so they can check counts, end points and exact shapes whatever the drawing order.
 * Rectangles and text are checked at chosen pixels instead, against a background of another
 * colour.
 */
#include "preview/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "pixels.h"

namespace tarnwell {
namespace {

using testing_support::At;
using testing_support::HasInk;

QImage Blank(int w, int h, QRgb fill = colour::kWhite) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

std::set<std::pair<int, int>> RedPixels(const QImage& image) {
  std::set<std::pair<int, int>> set;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Setting the top byte leaves the comparison to red, green and blue, whatever the image
      // holds in its fourth byte.
      if ((image.pixel(x, y) | 0xFF000000) == colour::kRed) set.insert({x, y});
    }
  }
  return set;
}

TEST(Canvas, FillRectLeavesOutTheRightAndBottomEdges) {
  QImage image = Blank(8, 8);
  Canvas canvas(image);
  canvas.SetBrushColor(colour::kBlue);
  // The corners give a 3 by 3 block: x from 2 to 4 and y from 3 to 5.
  canvas.FillRect(2, 3, 5, 6);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 3 && y < 6;
      EXPECT_EQ(At(image, x, y), inside ? "blue" : "white") << x << "," << y;
    }
  }
}

TEST(Canvas, FillRectBeyondTheImageIsClipped) {
  QImage image = Blank(4, 4);
  Canvas canvas(image);
  canvas.SetBrushColor(colour::kBlack);
  canvas.FillRect(-10, -10, 100, 100);
  EXPECT_EQ(At(image, 0, 0), "black");
  EXPECT_EQ(At(image, 3, 3), "black");
}

// Lines from the middle of the image to every side: all eight octants, the
// axes and the diagonals.
class LineToTest : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(LineToTest, DrawsOnePixelPerStepAndLeavesOutTheEnd) {
  const auto [dx, dy] = GetParam();
  // From the centre at 15 there are 15 pixels to each side. The longest offset used is 12, so
  // clipping cannot lower the pixel count.
  QImage image = Blank(31, 31);
  Canvas canvas(image);
  canvas.SetPenColor(colour::kRed);
  canvas.MoveTo(15, 15);
  canvas.LineTo(15 + dx, 15 + dy);
  const std::set<std::pair<int, int>> red = RedPixels(image);
  // The longer axis sets the count: {12, 5} must leave 12 pixels, and {-1, 0} just the start.
  const int steps = std::max(std::abs(dx), std::abs(dy));
  EXPECT_EQ(static_cast<int>(red.size()), steps);
  EXPECT_TRUE(red.count({15, 15})) << "the start pixel is drawn";
  EXPECT_FALSE(red.count({15 + dx, 15 + dy})) << "the end pixel is left out";
  for (const auto& [x, y] : red) {
    // Along the major axis every step has its pixel; across it the pixel is
    // the nearest to the true line (a tie may go either way).
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const double along = xMajor ? x - 15 : y - 15;
    const double across = xMajor ? y - 15 : x - 15;
    // Dividing by the major offset cannot divide by zero as long as no row is {0, 0}. For {12, 5}
    // at x = 20 the ideal is 5 * 5 / 12 = 2.08, so y = 17 passes and y = 18, off by 0.92, fails.
    const double ideal = along * (xMajor ? double(dy) / dx : double(dx) / dy);
    EXPECT_LE(std::fabs(across - ideal), 0.5) << x << "," << y;
    // Both factors share a sign on the right side of the start: for {-12, 5} a pixel at x = 10
    // gives -5 * -12 = 60. The start itself gives 0, so zero must pass.
    EXPECT_GE(along * (xMajor ? dx : dy), 0) << "pixels lie between start and end";
  }
}

INSTANTIATE_TEST_SUITE_P(Octants, LineToTest,
                         testing::Values(std::pair{12, 5}, std::pair{5, 12}, std::pair{-5, 12},
                                         std::pair{-12, 5}, std::pair{-12, -5}, std::pair{-5, -12},
                                         std::pair{5, -12}, std::pair{12, -5}, std::pair{9, 0},
                                         std::pair{0, 9}, std::pair{-9, 0}, std::pair{0, -9},
                                         std::pair{7, 7}, std::pair{-7, 7}, std::pair{-7, -7},
                                         std::pair{7, -7}, std::pair{8, 3}, std::pair{3, -8},
                                         std::pair{1, 1}, std::pair{-1, 0}));

TEST(Canvas, LineToMovesThePenToItsEnd) {
  QImage image = Blank(10, 10);
  Canvas canvas(image);
  canvas.SetPenColor(colour::kRed);
  canvas.MoveTo(1, 1);
  canvas.LineTo(5, 1);
  // The corner (5, 1) is left out by the first line and drawn as the start of this one, so joined
  // lines have no gap. The total is 4 + 3 pixels, without the last end (5, 4).
  canvas.LineTo(5, 4);
  EXPECT_EQ(RedPixels(image), (std::set<std::pair<int, int>>{
                                  {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2}, {5, 3}}));
}

TEST(Canvas, LineOfNoLengthDrawsNothing) {
  QImage image = Blank(5, 5);
  Canvas canvas(image);
  canvas.SetPenColor(colour::kRed);
  canvas.MoveTo(2, 2);
  // The start is also the end, and the end is left out, so not even one pixel remains.
  canvas.LineTo(2, 2);
  EXPECT_TRUE(RedPixels(image).empty());
}

TEST(Canvas, LineOutsideTheImageIsClippedPixelByPixel) {
  QImage image = Blank(10, 10);
  Canvas canvas(image);
  canvas.SetPenColor(colour::kRed);
  canvas.MoveTo(-20, 4);
  canvas.LineTo(30, 4);
  canvas.MoveTo(-3, -3);
  canvas.LineTo(-3, 40);
  // The ten pixels are row 4 from x = 0 to 9. The second line lies wholly at x = -3 and must add
  // none; if its points were moved to the nearest edge instead, column 0 would fill and the set
  // would hold 19.
  EXPECT_EQ(RedPixels(image).size(), 10u);
}

TEST(Canvas, TextOutWritesOnTheBrushColour) {
  // A blue ground makes the white cell behind the text visible; on a white image the cell's corner
  // could not be told from untouched pixels.
  QImage image = Blank(60, 30, colour::kBlue);
  Canvas canvas(image);
  canvas.SetBrushColor(colour::kWhite);
  canvas.TextOut(10, 5, "0dB");
  EXPECT_EQ(At(image, 10, 5), "white") << "the text's cell starts at its top-left corner";
  // One pixel to the left and one above must stay blue, which fixes the corner exactly on both
  // axes.
  EXPECT_EQ(At(image, 9, 5), "blue");
  EXPECT_EQ(At(image, 10, 4), "blue");
  EXPECT_TRUE(HasInk(image, 10, 5, 30, 20));
  EXPECT_FALSE(HasInk(image, 0, 20, 60, 30)) << "12-pixel text stays near its line";
}

}  // namespace
}  // namespace tarnwell
