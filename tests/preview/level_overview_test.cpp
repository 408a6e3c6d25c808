// "波形プレビュー" in the preview window: the level chart of the source,
// through the progress dialog, one long operation at a time.
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/jobs/levels.h"
#include "core/messages.h"
#include "gui_helpers.h"
#include "platform/files.h"
#include "preview/bitmap_view.h"
#include "preview/canvas.h"
#include "preview/level_chart.h"
#include "preview/preview_form.h"
#include "progress/calc_form.h"
#include "wave_fixture.h"

namespace {

using namespace tarnwell::testing_support;
using tarnwell::LevelOf;

constexpr int kChartX = 8;  // Image2's place in the window
constexpr int kChartY = 240;

std::string Steady(size_t windows, int left, int right) {
  const std::string frame = Samples({left, right});
  std::string bytes;
  for (size_t i = 0; i < windows * 441; ++i) bytes += frame;
  return bytes;
}

QImage EmptyChart() {
  QImage image(tarnwell::kLevelChartWidth, tarnwell::kLevelChartHeight, QImage::Format_RGB32);
  tarnwell::Canvas canvas(image);
  tarnwell::DrawLevelGrid(canvas);
  return image;
}

QColor At(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

class LevelOverviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PreviewForm = &form;
    CalcForm = &calc;
  }
  void TearDown() override {
    PreviewForm = nullptr;
    CalcForm = nullptr;
    EXPECT_EQ(tarnwell::platform::OpenHandleCount(), 0) << "the source is closed on every path";
    EXPECT_FALSE(calc.isVisible()) << "the progress dialog is closed on every path";
    EXPECT_FALSE(calc.Busy());
  }

  // A source for the overview, as the function preview hands it over.
  void ScanInput(const std::string& bytes, double n) {
    WriteFileBytes(dir.Path("in.wav"), bytes);
    form.SetScanInput(dir.Path("in.wav"), LawAt(n), boxes);
  }

  // Opens the window modally and runs `inside` from within that showing.
  int ShowModalAnd(const std::function<void()>& inside) {
    QTimer::singleShot(0, &form, inside);
    return form.ShowModal();
  }

  // Presses "波形プレビュー" inside a showing and closes the window after it.
  void ScanInWindow() {
    ShowModalAnd([&] {
      QTest::mouseClick(form.Button1, Qt::LeftButton);
      shown = form.grab().toImage();
      form.Button2Click();
    });
  }

  ScratchDir dir;
  ScriptedBoxes boxes;
  TCalcForm calc;
  TPreviewForm form;
  QImage shown;
};

TEST_F(LevelOverviewTest, EmptyChartShowsFromTheFirstOpening) {
  EXPECT_TRUE(form.Image2Bitmap() == EmptyChart());
  ShowModalAnd([&] {
    shown = form.grab().toImage();
    form.Button2Click();
  });
  EXPECT_EQ(At(shown, kChartX + 22, kChartY + 50), QColor(Qt::black)) << "the frame";
  EXPECT_EQ(At(shown, kChartX + 100, kChartY + 23), QColor(Qt::cyan)) << "the grid";
}

// 100 windows at N = 50: the loud left channel maps to 16384 (level 120), the
// quiet right one to 0.
TEST_F(LevelOverviewTest, DrawsTheSourceWithTheLawItWasGiven) {
  ScanInput(Riff(Chunk("fmt ", FmtBody()) + Chunk("data", Steady(100, -32768, 1))), 50);
  ScanInWindow();
  const QImage& chart = form.Image2Bitmap();
  EXPECT_EQ(At(chart, 273, 16), QColor(Qt::blue));
  EXPECT_EQ(At(chart, 273, 135), QColor(Qt::red));
  EXPECT_EQ(At(shown, kChartX + 273, kChartY + 16), QColor(Qt::blue)) << "the window shows it";
  EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(LevelOverviewTest, ChartStaysUntilTheNextScanWipesIt) {
  ScanInput(Riff(Chunk("fmt ", FmtBody()) + Chunk("data", Steady(100, -32768, 1))), 50);
  ScanInWindow();
  const QImage first = form.Image2Bitmap();
  EXPECT_FALSE(first == EmptyChart());
  ShowModalAnd([&] { form.Button2Click(); });
  EXPECT_TRUE(form.Image2Bitmap() == first) << "kept across showings";
  form.SetScanInput(dir.Path("missing.wav"), LawAt(50), boxes);
  ScanInWindow();
  EXPECT_TRUE(form.Image2Bitmap() == EmptyChart());
}

TEST_F(LevelOverviewTest, BoxesComeAfterTheProgressDialogHasClosed) {
  struct Row {
    std::string file;  // empty: no file
    const char* message;
  };
  const Row rows[] = {{"", tarnwell::text::kSourceOpenFailed},
                      {"RIFF", tarnwell::text::kRiffNotFound},
                      {"not a wave file", tarnwell::text::kBadFileSize}};
  for (const Row& row : rows) {
    boxes.calls.clear();
    if (row.file.empty()) {
      form.SetScanInput(dir.Path("missing.wav"), LawAt(100), boxes);
    } else {
      ScanInput(row.file, 100);
    }
    ScanInWindow();
    EXPECT_EQ(boxes.calls, (std::vector<BoxCall>{{BoxKind::kWarning, row.message, false}}));
  }
}

// What the chart showed on the screen when the warning came: the bitmap as
// the control last painted it.
class ChartAtWarning : public QObject, public ScriptedBoxes {
 public:
  explicit ChartAtWarning(TPreviewForm& form) : form_(form) {
    form_.Image2->installEventFilter(this);
  }
  void ShowWarning(std::string_view text) override {
    QCoreApplication::processEvents();  // as the box's own loop does while it is up
    shownAtWarning = lastPainted_;
    ScriptedBoxes::ShowWarning(text);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) lastPainted_ = form_.Image2Bitmap().copy();
    return false;
  }
  QImage shownAtWarning;

 private:
  TPreviewForm& form_;
  QImage lastPainted_;
};

TEST_F(LevelOverviewTest, WarningComesOverTheEmptyChartNotTheLastOverview) {
  ChartAtWarning watch(form);
  ScanInput(Riff(Chunk("fmt ", FmtBody()) + Chunk("data", Steady(100, -32768, 1))), 50);
  form.SetScanInput(dir.Path("in.wav"), LawAt(50), watch);
  ScanInWindow();
  ASSERT_FALSE(form.Image2Bitmap() == EmptyChart());
  form.SetScanInput(dir.Path("missing.wav"), LawAt(50), watch);
  ScanInWindow();
  ASSERT_EQ(watch.calls.size(), 1u);
  EXPECT_TRUE(watch.shownAtWarning == EmptyChart());
}

// Enough blocks for several passes through the message loop.
std::string LongSource() {
  return Riff(Chunk("fmt ", FmtBody()) + Chunk("data", Steady(370, 20000, 20000)));
}

// The last window of LongSource, at t = 498, lies a pixel below its level.
void ExpectWholeChart(const QImage& chart) {
  const int y = 135 - LevelOf(20000) + 1;
  EXPECT_EQ(At(chart, 22 + 497, y), QColor(Qt::blue)) << "the chart is drawn to its end";
}

TEST_F(LevelOverviewTest, SecondPressDuringAScanDoesNothing) {
  ScanInput(LongSource(), 100);
  ShowModalAnd([&] {
    PostClick(*form.Button1);  // waits for the scan's first pass through the loop
    form.Button1Click();
    form.Button2Click();
  });
  EXPECT_TRUE(boxes.calls.empty()) << "a second scan would have found the source held";
  ExpectWholeChart(form.Image2Bitmap());
}

TEST_F(LevelOverviewTest, ClosingDuringAScanLetsItFinishThenCloses) {
  ScanInput(LongSource(), 100);
  bool visibleAfterScan = true;
  const int result = ShowModalAnd([&] {
    PostClick(*form.Button2);
    form.Button1Click();
    visibleAfterScan = form.isVisible();
  });
  EXPECT_FALSE(visibleAfterScan);
  EXPECT_EQ(result, QDialog::Rejected);
  ExpectWholeChart(form.Image2Bitmap());
}

// The format chunk is read without a pass through the loop: the first comes
// after the first block of 37 windows, whose last segment ends at t = 48.
TEST_F(LevelOverviewTest, CancelStopsAfterTheBlockInHand) {
  ScanInput(LongSource(), 100);
  ShowModalAnd([&] {
    PostClick(*calc.Button1);
    form.Button1Click();
    form.Button2Click();
  });
  const QImage& chart = form.Image2Bitmap();
  const int y = 135 - LevelOf(20000) + 1;
  EXPECT_EQ(At(chart, 22 + 47, y), QColor(Qt::blue));
  EXPECT_EQ(At(chart, 22 + 60, y), QColor(Qt::white)) << "nothing after the first block";
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_TRUE(calc.CancelRequested());
}

// The overview refuses what the conversion refuses for its format, with the
// same box over the empty chart: 8- or 24-bit data would otherwise be drawn
// as full-scale noise. The first format chunk rules.
TEST_F(LevelOverviewTest, RefusesWhatTheConversionRefusesForItsFormat) {
  const std::string data = Chunk("data", Steady(100, -32768, 1));
  struct Row {
    const char* what;
    std::string file;
    bool refused;
  };
  const Row rows[] = {
      {"24-bit samples", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 24)) + data), true},
      {"8-bit samples", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 8)) + data), true},
      {"block align 2", Riff(Chunk("fmt ", FmtBody().substr(0, 12) + Le16(2) + Le16(16)) + data),
       true},
      {"mono", Riff(Chunk("fmt ", FmtBody(1, 1)) + data), true},
      {"48 kHz", Riff(Chunk("fmt ", FmtBody(1, 2, 48000)) + data), true},
      {"format chunk of 4 bytes", Riff(Chunk("fmt ", "abcd") + data), true},
      {"data before any format chunk", Riff(data + Chunk("fmt ", FmtBody())), true},
      {"no format chunk", Riff(data), true},
      {"a 24-bit second format chunk",
       Riff(Chunk("fmt ", FmtBody()) + data + Chunk("fmt ", FmtBody(1, 2, 44100, 24)) + data),
       false},
      {"format chunk of 12 bytes", Riff(Chunk("fmt ", FmtBody().substr(0, 12)) + data), false},
      {"16-bit stereo 44.1 kHz", Riff(Chunk("fmt ", FmtBody()) + data), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    boxes.calls.clear();
    ScanInput(row.file, 50);
    ScanInWindow();
    if (row.refused) {
      EXPECT_EQ(
          boxes.calls,
          (std::vector<BoxCall>{{BoxKind::kMessage, tarnwell::text::kNotStandardFormat, true}}));
      EXPECT_TRUE(form.Image2Bitmap() == EmptyChart());
    } else {
      EXPECT_TRUE(boxes.calls.empty());
      EXPECT_EQ(At(form.Image2Bitmap(), 273, 16), QColor(Qt::blue)) << "drawn as 16-bit frames";
    }
  }
}

}  // namespace
