/*
 * Draws the transfer curve for several values of N into a 201 by 201 image and reads back the
 * pixels that the law, the grid, the axes and the labels should have set. The origin is pixel
 * (100, 100), with input running to the right and output upwards, 88 pixels for full scale. A
 * second group of tests needs no image: it passes gain laws to FormatLawLabels and compares the
 * four caption strings exactly.
 */
#include "preview/transfer_curve.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/law/labels.h"
#include "pixels.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using testing_support::At;
using testing_support::HasInk;
using testing_support::LawAt;

// The black ground makes white pixels a proof of wiping. Black ones prove less, so the axis tests
// rely on the ground check at (195, 195) as well.
QImage Curve(double n) {
  QImage image(201, 201, QImage::Format_RGB32);
  image.fill(colour::kBlack);
  Canvas canvas(image);
  DrawTransferCurve(canvas, LawAt(n));
  return image;
}

// Image pixels, not the X and Y of the case comments: column 100 + X, row 100 - Y.
struct Dot {
  int x, y;
};

struct CurveCase {
  double n;
  std::vector<Dot> red;     // both pixels of each stroke named
  std::vector<Dot> notRed;  // just above or below the strokes of that column
};

// GoogleTest finds this by argument lookup and prints N for a failing case in place of the raw
// bytes of the struct.
void PrintTo(const CurveCase& row, std::ostream* out) {
  *out << "N = " << row.n;
}

class CurveDotsTest : public testing::TestWithParam<CurveCase> {};

TEST_P(CurveDotsTest, LieWhereTheLawPutsThem) {
  const QImage image = Curve(GetParam().n);
  for (const Dot& dot : GetParam().red)
    EXPECT_EQ(At(image, dot.x, dot.y), "red") << dot.x << "," << dot.y;
  for (const Dot& dot : GetParam().notRed) {
    EXPECT_NE(At(image, dot.x, dot.y), "red") << dot.x << "," << dot.y;
  }
}

// X and Y are value * 88 / 32768 with the fraction dropped, and a stroke covers row 100 - Y and
// the row above it. At N = 12.5 the input 16384 gives X = 44, and its output 2048 gives 5.5, so Y
// = 5: column 144, rows 95 and 94. The negative input lands in column 56, rows 105 and 104; there
// too the second pixel is the one above.
INSTANTIATE_TEST_SUITE_P(
    Laws, CurveDotsTest,
    testing::Values(
        // The diagonal: i = 8192 at X = Y = 22, i = 32704 at X = Y = 87.
        CurveCase{100,
                  {{122, 77},
                   {122, 78},
                   {78, 121},
                   {78, 122},
                   {187, 12},
                   {187, 13},
                   {13, 186},
                   {13, 187},
                   {100, 99},
                   {100, 100}},
                  {{187, 11}, {13, 188}}},
        // The knee i = 8192 at X = 22, Y = 44; i = 16384 at X = 44, Y = 68.
        CurveCase{200,
                  {{122, 55},
                   {122, 56},
                   {78, 143},
                   {78, 144},
                   {144, 31},
                   {144, 32},
                   {56, 167},
                   {56, 168},
                   {187, 12},
                   {187, 13}},
                  {{122, 53}, {78, 146}}},
        // Steep: i = 64 at X = 0, Y = 5; the knee i = 512 at X = 1, Y = 44; i = 8192 at Y = 77.
        CurveCase{3200,
                  {{100, 94},
                   {100, 95},
                   {100, 104},
                   {100, 105},
                   {101, 55},
                   {101, 56},
                   {122, 22},
                   {122, 23}},
                  {{122, 21}, {122, 24}}},
        // Flat: i = 16384 gives 2048 at X = 44, Y = 5.
        CurveCase{12.5, {{144, 94}, {144, 95}, {56, 104}, {56, 105}}, {{144, 93}, {144, 96}}}));

TEST(TransferCurve, GridAndAxesFollowTheCanvasRules) {
  const QImage image = Curve(200);
  EXPECT_EQ(At(image, 23, 30), "aqua") << "fine vertical line";
  EXPECT_EQ(At(image, 30, 23), "aqua") << "fine horizontal line";
  // Row and column 56 are also places of the fine grid, 12 + 4 * 11, so blue here depends on the
  // coarse lines being drawn after the fine ones.
  EXPECT_EQ(At(image, 56, 30), "blue") << "coarse lines cover the fine ones";
  EXPECT_EQ(At(image, 30, 56), "blue");
  EXPECT_EQ(At(image, 12, 150), "blue") << "outer line at -88";
  EXPECT_EQ(At(image, 188, 12), "blue") << "outer line at +88, its first pixel";
  EXPECT_EQ(At(image, 188, 188), "white") << "both outer lines leave out their end pixel";
  EXPECT_EQ(At(image, 11, 30), "white");
  EXPECT_EQ(At(image, 0, 100), "black");
  EXPECT_EQ(At(image, 200, 100), "black") << "the axis runs to the image's edge";
  EXPECT_EQ(At(image, 100, 0), "black");
  EXPECT_EQ(At(image, 100, 200), "black");
  // The grid has a line at 100 too, so the axis has to be drawn after it.
  EXPECT_EQ(At(image, 100, 150), "black") << "the axis covers the grid";
  EXPECT_EQ(At(image, 195, 195), "white") << "the ground is wiped";
}

TEST(TransferCurve, ArrowheadsMeetAtTheAxisEnds) {
  const QImage image = Curve(100);
  // These pixels lie one step to either side of the axis, so the axis line alone cannot make them
  // black.
  EXPECT_EQ(At(image, 199, 99), "black");
  EXPECT_EQ(At(image, 199, 101), "black");
  EXPECT_EQ(At(image, 99, 2), "black");
  EXPECT_EQ(At(image, 101, 2), "black");
}

TEST(TransferCurve, AxisLabelsAreWritten) {
  const QImage image = Curve(200);
  // The rectangles keep clear of row 100 and column 100, since the black of an axis would count as
  // ink. The blue and aqua grid and the red curve do not, as each has a bright channel.
  EXPECT_TRUE(HasInk(image, 92, 103, 100, 115)) << "0";
  EXPECT_TRUE(HasInk(image, 67, 12, 95, 24)) << "32767 on top";
  EXPECT_TRUE(HasInk(image, 62, 176, 95, 188)) << "-32768 below";
  EXPECT_TRUE(HasInk(image, 0, 103, 30, 115)) << "-32768 on the left";
  EXPECT_TRUE(HasInk(image, 171, 103, 201, 115)) << "32767 on the right";
  EXPECT_TRUE(HasInk(image, 151, 85, 199, 97)) << "source data";
  EXPECT_TRUE(HasInk(image, 105, 0, 160, 12)) << "converted data";
  // The outer grid line runs along row 12 and would leave this pixel blue, so white shows that the
  // label's cell was filled over the grid.
  EXPECT_EQ(At(image, 67, 12), "white") << "labels are written on the white brush";
}

// The captions of N, a, b and c in the preview window.
struct LabelCase {
  GainLaw law;
  LawLabels expected;
};

void PrintTo(const LabelCase& row, std::ostream* out) {
  *out << row.expected.n;
}

// Sets the coefficients directly, so the formatting can be tested with values that no N would
// yield.
GainLaw With(double n, double a, double b, double c) {
  return {32768.0, n, a, b, c};
}

class LawLabelsTest : public testing::TestWithParam<LabelCase> {};

TEST_P(LawLabelsTest, AreFormattedForTheWindow) {
  const LawLabels labels = FormatLawLabels(GetParam().law);
  EXPECT_EQ(labels.n, GetParam().expected.n);
  EXPECT_EQ(labels.a, GetParam().expected.a);
  EXPECT_EQ(labels.b, GetParam().expected.b);
  EXPECT_EQ(labels.c, GetParam().expected.c);
}

// N gets three decimals, so 150.0625 becomes 150.063. The coefficients get eight significant
// digits: -99999999.5 rounds up to nine digits and turns into -1E8, while 99999999.4 rounds down
// and stays plain. Negative zero loses its sign. The made-up coefficients go with an N above 100,
// because the laws at 100 and 12.5 show "none".
INSTANTIATE_TEST_SUITE_P(
    Values, LawLabelsTest,
    testing::Values(LabelCase{LawAt(200), {"200.000", "3889.058", "-55621.899", "8605.8841"}},
                    LabelCase{LawAt(400), {"400.000", "2788.3203", "-21151.689", "5230.7189"}},
                    LabelCase{LawAt(100.001), {"100.001", "-12344432", "-2.0183827E8", "12360940"}},
                    LabelCase{LawAt(100), {"100.000", "none", "none", "none"}},
                    LabelCase{LawAt(12.5), {"12.500", "none", "none", "none"}},
                    LabelCase{LawAt(3200), {"3200.000", "425.58634", "4053.4041", "2765.2372"}},
                    // Rounding at the 8th significant digit, half away from zero, and the
                    // switch to scientific notation at 10^8 and below 0.0001.
                    LabelCase{With(150.0625, 12345678.5, -99999999.5, 99999999.4),
                              {"150.063", "12345679", "-1E8", "99999999"}},
                    LabelCase{With(101, 0.0001, 0.00001, -0.000123456789),
                              {"101.000", "0.0001", "1E-5", "-0.00012345679"}},
                    LabelCase{With(101, 1.5, -0.0, 123456789012.0),
                              {"101.000", "1.5", "0", "1.2345679E11"}}));

}  // namespace
}  // namespace tarnwell
