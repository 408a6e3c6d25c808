// Every label of the two drawings fits the room its place was laid out for
// (6 pixels for each half-width character, 12 for each full-width one, 12
// rows), and no frame, axis or grid pixel outside those rooms is wiped.
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "pixels.h"
#include "preview/canvas.h"
#include "preview/level_chart.h"
#include "preview/transfer_curve.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using testing_support::At;
using testing_support::HasInk;

// `x` and `y` give the top left corner of the text's cell, not its baseline. `text` is UTF-8.
struct Label {
  const char* text;
  int x;
  int y;
};

// Six half-width characters make "-32768" 36 pixels wide, four full-width ones make "元データ" 48. So
// "32767" at x = 171 takes columns 171 to 200 and ends on the last column of the 201 pixel image.
QRect Room(const Label& label) {
  int width = 0;
  for (const QChar c : QString::fromUtf8(label.text)) width += c.unicode() < 0x80 ? 6 : 12;
  return QRect(label.x, label.y, width, 12);
}

// No room here touches row 100 or column 100, so the check of the lines passes over no axis pixel.
// A label moved onto an axis would hide the pixels it wipes from that check.
const std::vector<Label> kCurveLabels = {
    {"0", 92, 103},      {"32767", 67, 12},     {"-32768", 62, 176},    {"-32768", 0, 103},
    {"32767", 171, 103}, {"元データ", 151, 85}, {"変換データ", 105, 0},
};

// The level labels are three characters wide and end at column 17, short of the frame at 22. The
// percent labels start at row 137, below the frame's bottom at 135. So each pixel of the frame and
// grid gets checked.
const std::vector<Label> kChartLabels = {
    {"0dB", 0, 3},   {"-12", 0, 17},  {"-24", 0, 33},     {"-36", 0, 49},
    {"-48", 0, 65},  {"-60", 0, 81},  {"-72", 0, 97},     {"-84", 0, 113},
    {"-96", 0, 129}, {"0%", 20, 137}, {"100%", 500, 137},
};

bool InSomeRoom(const std::vector<Label>& labels, int x, int y) {
  for (const Label& label : labels) {
    if (Room(label).contains(x, y)) return true;
  }
  return false;
}

// QFontInfo tells which font was really matched, so a substitute for a missing face shows up here
// and not only as wrong widths below.
TEST(LabelRooms, CanvasWritesInTheChosenFace) {
  EXPECT_EQ(QFontInfo(CanvasFont()).family(), QStringLiteral("IPAGothic"))
      << "fonts-ipafont-gothic is installed by scripts/install-deps.sh";
}

// The cell the canvas fills, and the ink in it, stay inside the room.
TEST(LabelRooms, EveryLabelIsWholeInsideItsRoom) {
  const QFontMetrics metrics(CanvasFont());
  std::vector<Label> all = kCurveLabels;
  all.insert(all.end(), kChartLabels.begin(), kChartLabels.end());
  for (const Label& label : all) {
    const QString text = QString::fromUtf8(label.text);
    const QRect room = Room(label);
    SCOPED_TRACE(label.text);
    EXPECT_LE(metrics.horizontalAdvance(text), room.width());
    EXPECT_LE(metrics.height(), room.height());
    // boundingRect is relative to the baseline, while the label's y is the top of its cell; adding
    // the ascent brings the ink into image coordinates.
    const QRect ink = metrics.boundingRect(text).translated(label.x, label.y + metrics.ascent());
    EXPECT_TRUE(room.contains(ink))
        << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
  }
}

// Each pixel of a line that lies outside every room keeps its line's colour.
void ExpectLinesOutsideRoomsIntact(const QImage& image, const std::vector<Label>& labels,
                                   const std::vector<QRect>& lines) {
  for (const QRect& line : lines) {
    for (int y = line.top(); y <= line.bottom(); ++y) {
      for (int x = line.left(); x <= line.right(); ++x) {
        if (InSomeRoom(labels, x, y)) continue;
        // Only white counts as wiped, since crossing lines may differ in colour. A failed ASSERT
        // leaves this helper, and the calling test goes on.
        ASSERT_NE(At(image, x, y), "white") << "wiped at " << x << "," << y;
      }
    }
  }
}

TEST(LabelRooms, TransferCurveKeepsItsAxesAndGrid) {
  QImage image(201, 201, QImage::Format_RGB32);
  Canvas canvas(image);
  DrawTransferCurve(canvas, testing_support::LawAt(200));
  std::vector<QRect> lines = {QRect(0, 100, 201, 1), QRect(100, 0, 1, 201)};
  // Seventeen lines each way, from 12 to 188, with the middle one on the axis at 100.
  for (int at = 12; at <= 188; at += 11) {
    lines.push_back(QRect(12, at, 176, 1));  // each line leaves out its end pixel
    lines.push_back(QRect(at, 12, 1, 176));
  }
  ExpectLinesOutsideRoomsIntact(image, kCurveLabels, lines);
  for (const Label& label : kCurveLabels) {
    const QRect room = Room(label);
    // HasInk leaves out its right and bottom bounds, but QRect::right() and bottom() name the last
    // pixel inside, hence the + 1.
    EXPECT_TRUE(HasInk(image, room.left(), room.top(), room.right() + 1, room.bottom() + 1))
        << label.text;
  }
}

TEST(LabelRooms, LevelChartKeepsItsFrameAndGrid) {
  QImage image(kLevelChartWidth, kLevelChartHeight, QImage::Format_RGB32);
  Canvas canvas(image);
  DrawLevelGrid(canvas);
  std::vector<QRect> lines;
  // Nine rows, 7 to 135, each over columns 22 to 521; the columns below stop at row 134.
  for (int y = 7; y <= 135; y += 16) lines.push_back(QRect(22, y, 500, 1));
  for (int x = 22; x <= 522; x += 50) lines.push_back(QRect(x, 7, 1, 128));
  ExpectLinesOutsideRoomsIntact(image, kChartLabels, lines);
  for (const Label& label : kChartLabels) {
    const QRect room = Room(label);
    EXPECT_TRUE(HasInk(image, room.left(), room.top(), room.right() + 1, room.bottom() + 1))
        << label.text;
  }
}

}  // namespace
}  // namespace tarnwell
