// What "関数プレビュー" draws, and what it hands over to "波形プレビュー":
// the source named in the main window and the law it has just read.
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>

#include "core/messages.h"
#include "main_fixture.h"
#include "preview/bitmap_view.h"
#include "wave_fixture.h"

namespace tarnwell::testing_support {
namespace {

// Adds one way to open the preview, act inside it and close it again.
class PreviewDrawingsTest : public MainWindowFixture {
 protected:
  // Presses "関数プレビュー" with `amp` and runs `inside` in the preview's showing.
  void FunctionPreview(
      const char* amp, const std::function<void()>& inside = [] {}) {
    main().Edit3->setText(QString::fromUtf8(amp));
    // Posted before the click, which returns only after the preview has closed. `inside` is still
    // alive when this runs, as it runs within that click.
    QTimer::singleShot(0, &preview(), [&] {
      inside();
      preview().Button2Click();
    });
    QTest::mouseClick(main().Button3, Qt::LeftButton);
  }
};

TEST_F(PreviewDrawingsTest, FunctionPreviewDrawsTheCurveOfItsN) {
  FunctionPreview("200");
  // A reference to the preview's own image, so the second preview's drawing is seen through it as
  // well. Both knees lie at column 100 + X: 122 for X = 22 and 101 for X = 1.
  const QImage& curve = preview().Image1Bitmap();
  EXPECT_EQ(curve.pixelColor(122, 55), QColor(Qt::red)) << "the knee at X = 22, Y = 44";
  EXPECT_EQ(curve.pixelColor(187, 12), QColor(Qt::red));
  EXPECT_EQ(curve.pixelColor(0, 100), QColor(Qt::black));
  EXPECT_EQ(curve.pixelColor(56, 30), QColor(Qt::blue));
  FunctionPreview("3200");
  EXPECT_EQ(curve.pixelColor(122, 55), QColor(Qt::cyan)) << "each preview redraws it all";
  EXPECT_EQ(curve.pixelColor(101, 55), QColor(Qt::red)) << "the knee at X = 1, Y = 44";
}

TEST_F(PreviewDrawingsTest, RefusedAmplificationDrawsNothing) {
  FunctionPreview("200");
  // Kept by value; a reference would compare the image with itself.
  const QImage before = preview().Image1Bitmap();
  main().Edit3->setText(QStringLiteral("5000"));
  // A refused value opens no modal window, so a plain click returns by itself.
  QTest::mouseClick(main().Button3, Qt::LeftButton);
  EXPECT_TRUE(preview().Image1Bitmap() == before);
  EXPECT_EQ(boxes_.calls, (std::vector<BoxCall>{{BoxKind::kMessage, text::kOutOfRange, false}}));
}

TEST_F(PreviewDrawingsTest, LevelOverviewScansTheSourceWithThePreviewsLaw) {
  ScratchDir dir;
  std::string body;
  // 100 * 441 = 44100 sample pairs, each with the lowest 16-bit value first, so that one side of
  // the chart is at full scale.
  for (int i = 0; i < 100 * 441; ++i) body += Samples({-32768, 1});
  WriteFileBytes(dir.Path("take.wav"), Riff(Chunk("fmt ", FmtBody()) + Chunk("data", body)));
  main().Edit1->setText(QString::fromStdString(dir.Path("take.wav")));
  // Button1 is pressed while the preview is open, after it has read the law for 50 percent.
  FunctionPreview("50", [&] { QTest::mouseClick(preview().Button1, Qt::LeftButton); });
  const QImage& chart = preview().Image2Bitmap();
  EXPECT_EQ(chart.pixelColor(273, 16), QColor(Qt::blue)) << "full scale at N = 50: level 120";
  EXPECT_EQ(chart.pixelColor(273, 135), QColor(Qt::red));
  EXPECT_TRUE(boxes_.calls.empty());
}

TEST_F(PreviewDrawingsTest, LevelOverviewBoxesGoThroughTheMainWindow) {
  main().Edit1->setText(QStringLiteral(""));
  FunctionPreview("100", [&] { QTest::mouseClick(preview().Button1, Qt::LeftButton); });
  // The fixture gives boxes_ to the main window alone, so a warning raised from the preview and
  // recorded here went through that window.
  EXPECT_EQ(boxes_.calls,
            (std::vector<BoxCall>{{BoxKind::kWarning, text::kSourceOpenFailed, false}}));
}

}  // namespace
}  // namespace tarnwell::testing_support
