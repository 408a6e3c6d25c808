/*
 * Draws level charts into in-memory images and reads single pixels back by colour name. The tests
 * take three routes to a picture: the grid drawn alone, segments sent by hand to a plotter, and a
 * scan of a small WAVE file that drives the plotter itself. They share one geometry, in which time
 * t falls on column 22 + t and level v on row 135 - v, so the plot runs from (22, 7) to (522,
 * 135). A plotter's chart has to be cleared before its segments arrive, since clearing wipes what
 * was there.
 */
#include "preview/level_chart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixels.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// 16-bit stereo at 44.1 kHz: the shape the window draws.
const std::string kFmt = Chunk("fmt ", FmtBody());

// Starts out red, a colour the empty chart does not use, so a pixel that clearing missed cannot
// pass for white background.
QImage Chart() {
  QImage image(kLevelChartWidth, kLevelChartHeight, QImage::Format_RGB32);
  image.fill(colour::kRed);
  return image;
}

TEST(LevelChart, EmptyChartHasItsGridFrameAndLabels) {
  QImage image = Chart();
  Canvas canvas(image);
  DrawLevelGrid(canvas);
  EXPECT_EQ(At(image, 300, 145), "white") << "the whole image is wiped";
  EXPECT_EQ(At(image, 528, 0), "white");
  EXPECT_EQ(At(image, 100, 23), "aqua") << "level grid";
  EXPECT_EQ(At(image, 100, 119), "aqua");
  EXPECT_EQ(At(image, 72, 50), "aqua") << "time grid";
  EXPECT_EQ(At(image, 472, 130), "aqua");
  EXPECT_EQ(At(image, 22, 50), "black") << "frame";
  EXPECT_EQ(At(image, 522, 50), "black");
  EXPECT_EQ(At(image, 300, 7), "black");
  EXPECT_EQ(At(image, 300, 135), "black");
  EXPECT_EQ(At(image, 522, 7), "black") << "the right edge starts at the top";
  EXPECT_EQ(At(image, 522, 135), "white") << "every line there leaves out its end pixel";
  EXPECT_EQ(At(image, 523, 50), "white");
  EXPECT_EQ(At(image, 300, 136), "white");
  EXPECT_TRUE(HasInk(image, 0, 3, 21, 15)) << "0dB";
  EXPECT_TRUE(HasInk(image, 0, 129, 21, 141)) << "-96";
  EXPECT_TRUE(HasInk(image, 20, 137, 40, 152)) << "0%";
  EXPECT_TRUE(HasInk(image, 500, 137, 529, 152)) << "100%";
  // Aqua grid lines cross this box, so the check relies on HasInk not counting them. The box
  // starts at column 23 and row 8 to leave out the left and top frame lines.
  EXPECT_FALSE(HasInk(image, 23, 8, 522, 135)) << "nothing inside the plot";
}

// Arguments of one Segment call. Times and levels may lie outside 0 to 500 and 0 to 128, which the
// cases use to leave the plot.
struct SegmentCall {
  LevelChannel channel;
  int t0, level0, t1, level1;
};

struct LayeredCase {
  const char* name;
  std::vector<SegmentCall> segments;
};

// The command line draws the curves apart and lays them over the chart
// afterwards; the picture must be the one drawing on the chart gives.
class LayeredCurvesTest : public testing::TestWithParam<LayeredCase> {};

TEST_P(LayeredCurvesTest, LookAsIfDrawnOnTheChart) {
  QImage direct = Chart();
  Canvas directCanvas(direct);
  CanvasLevelPlotter plotter(directCanvas);
  QImage layered = Chart();
  Canvas layeredCanvas(layered);
  LevelCurves curves;
  curves.Segment(LevelChannel::kRight, 0, 100, 499, 20);  // wiped by ClearChart
  // The plotter's clearing also puts the grid on its image. The curves hold segments only, so the
  // layered image gets its grid from a separate call.
  plotter.ClearChart();
  DrawLevelGrid(layeredCanvas);
  curves.ClearChart();
  for (const SegmentCall& s : GetParam().segments) {
    plotter.Segment(s.channel, s.t0, s.level0, s.t1, s.level1);
    curves.Segment(s.channel, s.t0, s.level0, s.t1, s.level1);
  }
  LayLevelCurves(curves, layered);
  // ASSERT ends the test at the first differing pixel, so a shifted picture gives one position
  // instead of thousands of failures.
  for (int y = 0; y < kLevelChartHeight; ++y) {
    for (int x = 0; x < kLevelChartWidth; ++x) {
      ASSERT_EQ(At(layered, x, y), At(direct, x, y)) << "at (" << x << ", " << y << ")";
    }
  }
}

// The order of segments matters: in the second case red covers rows 105 to 124 of a blue line in
// column 27, so layering must keep the order across channels. In the last case t = -30 at level
// 140 is the point (-8, -5), and t = 520 at level -20 is (542, 155), both off the image.
INSTANTIATE_TEST_SUITE_P(LevelChart, LayeredCurvesTest,
                         testing::Values(LayeredCase{"Nothing", {}},
                                         LayeredCase{"LaterColourCoversEarlier",
                                                     {{LevelChannel::kRight, 0, 0, 10, 0},
                                                      {LevelChannel::kLeft, 5, 0, 5, 64},
                                                      {LevelChannel::kRight, 5, 30, 5, 10}}},
                                         LayeredCase{"OverGridFrameAndLabels",
                                                     {{LevelChannel::kLeft, 0, 128, 499, 0},
                                                      {LevelChannel::kRight, 0, 0, 500, 128},
                                                      {LevelChannel::kLeft, 480, 1, 500, 1}}},
                                         LayeredCase{"SteepAndFlatInEveryDirection",
                                                     {{LevelChannel::kRight, 100, 0, 101, 128},
                                                      {LevelChannel::kLeft, 101, 128, 100, 0},
                                                      {LevelChannel::kRight, 300, 64, 200, 63},
                                                      {LevelChannel::kLeft, 250, -1, 260, -1}}},
                                         LayeredCase{"OffTheImage",
                                                     {{LevelChannel::kRight, -30, 140, 520, -20},
                                                      {LevelChannel::kLeft, 498, 5, 530, 5}}}),
                         [](const testing::TestParamInfo<LayeredCase>& info) {
                           // GoogleTest builds the test's name from this, so each case needs a
                           // unique name of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(LevelChart, SegmentsGoRightInRedAndLeftInBlue) {
  QImage image = Chart();
  Canvas canvas(image);
  CanvasLevelPlotter plotter(canvas);
  plotter.ClearChart();
  plotter.Segment(LevelChannel::kRight, 0, 0, 10, 0);
  plotter.Segment(LevelChannel::kLeft, 5, 0, 5, 64);
  EXPECT_EQ(At(image, 22, 135), "red") << "t = 0 is x = 22; level 0 is y = 135";
  EXPECT_EQ(At(image, 31, 135), "red");
  // Column 32 is t = 10. The black is the bottom line of the frame showing through.
  EXPECT_EQ(At(image, 32, 135), "black") << "the end point is left out";
  EXPECT_EQ(At(image, 27, 135), "blue") << "the later segment covers the earlier";
  EXPECT_EQ(At(image, 27, 72), "blue");
  EXPECT_EQ(At(image, 27, 71), "aqua") << "level 64 is y = 71, left out as the end";
}

// What a scan draws into the chart, through the canvas.
QImage Scanned(const std::string& file, double n) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), file);
  QImage image = Chart();
  Canvas canvas(image);
  CanvasLevelPlotter plotter(canvas);
  ScriptedHost host;
  // The host keeps its default script, which never presses Cancel, so the scan is not cut short.
  ScanLevels(dir.Path("in.wav"), LawAt(n), host, plotter, LevelRules::kWindow);
  return image;
}

// Both channels run along the same row, so blue there means the left curve is painted over the
// right one.
TEST(LevelChart, SilenceOfBothChannelsIsBlueAlongTheBottom) {
  const QImage image = Scanned(Riff(kFmt + Chunk("data", Steady(100, 0, 0))), 100);
  EXPECT_EQ(At(image, 22, 135), "blue");
  EXPECT_EQ(At(image, 300, 135), "blue");
  EXPECT_EQ(At(image, 300, 134), "white");
}

// 100 windows put a point on every fifth column. A steady level starts each
// segment one pixel below its row (the joining rule).
TEST(LevelChart, LoudLeftAndQuietRightAtHalfGain) {
  // Column 272 is t = 250, the start of a segment because 250 is a multiple of 5. Level 119 is row
  // 135 - 119 = 16, and one column further on the line has not yet climbed to row 15.
  const QImage image = Scanned(Riff(kFmt + Chunk("data", Steady(100, -32768, 1))), 50);
  EXPECT_EQ(At(image, 272, 16), "blue") << "16384 is level 120, its segment starts at 119";
  EXPECT_EQ(At(image, 273, 16), "blue");
  EXPECT_EQ(At(image, 273, 15), "white");
  EXPECT_EQ(At(image, 273, 135), "red") << "1 maps to 0 at N = 50";
}

TEST(LevelChart, NewScanWipesTheLastOne) {
  QImage image = Chart();
  Canvas canvas(image);
  CanvasLevelPlotter plotter(canvas);
  ScriptedHost host;
  ScratchDir dir;
  WriteFileBytes(dir.Path("loud.wav"), Riff(kFmt + Chunk("data", Steady(100, 20000, 20000))));
  WriteFileBytes(dir.Path("empty.wav"), Riff(Chunk("LIST", "abcd")));
  // The loud file goes first so that there are curves to wipe. The second has neither a format nor
  // a data chunk, yet its scan must still clear the chart.
  ScanLevels(dir.Path("loud.wav"), LawAt(100), host, plotter, LevelRules::kWindow);
  ScanLevels(dir.Path("empty.wav"), LawAt(100), host, plotter, LevelRules::kWindow);
  QImage empty = Chart();
  Canvas emptyCanvas(empty);
  DrawLevelGrid(emptyCanvas);
  EXPECT_TRUE(image == empty) << "a file without data keeps the empty grid";
}

}  // namespace
}  // namespace tarnwell
