/*
 * Checks the preview window in three respects: its fixed layout, the bitmaps it keeps between
 * showings, and the ways its modal showing ends. The fixture publishes its two forms through the
 * global pointers before each test and clears them afterwards. Tests that need the window open
 * pass a lambda to ShowModalAnd, which runs it inside the modal event loop. Such a lambda has to
 * close the window itself, or the test hangs; what it saw is carried out in captured locals and
 * checked after the loop has ended.
 */
#include "preview/preview_form.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>

#include <gtest/gtest.h>

#include "gui_helpers.h"
#include "preview/bitmap_view.h"
#include "progress/calc_form.h"
#include "progress/run_host.h"

namespace {

using tarnwell::testing_support::ScriptedBoxes;
using tarnwell::testing_support::TabStops;

class PreviewFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PreviewForm = &form;
    CalcForm = &calc;
  }
  void TearDown() override {
    PreviewForm = nullptr;
    CalcForm = nullptr;
  }

  // Opens the window modally and runs `inside` from within that showing.
  int ShowModalAnd(const std::function<void()>& inside) {
    // The timer cannot fire before an event loop turns, so `inside` starts only once ShowModal is
    // running its own. The value returned is the dialog's result code.
    QTimer::singleShot(0, &form, inside);
    return form.ShowModal();
  }

  TCalcForm calc;
  TPreviewForm form;
};

TEST_F(PreviewFormTest, LabelsStandWhereTheyWereDesigned) {
  struct Row {
    QLabel* label;
    QPoint place;
    const char* caption;
  };
  const Row rows[] = {
      {form.Label1, {8, 8}, "初期条件"},
      {form.Label2, {16, 24}, "フルスケール：32768"},
      {form.Label3, {16, 40}, "増幅率[N]　　："},
      {form.Label4, {96, 40}, "100"},
      {form.Label5, {128, 40}, "[%]"},
      {form.Label6, {8, 64}, "適用関数"},
      {form.Label7, {24, 136}, "OutputData = c*ln(InputData - a) + b"},
      {form.Label8, {32, 152}, "a = "},
      {form.Label9, {32, 168}, "b = "},
      {form.Label10, {32, 184}, "c = "},
      {form.Label11, {64, 152}, "none"},
      {form.Label12, {64, 168}, "none"},
      {form.Label13, {64, 184}, "none"},
      {form.Label14, {16, 80}, "線形部分"},
      {form.Label15, {24, 96}, "OutputData = N * InputData"},
      {form.Label16, {16, 120}, "非線形部分"},
      {form.Label17, {360, 216}, "関数概観"},
      {form.Label18, {248, 400}, "波形概観"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption);
    EXPECT_EQ(row.label->pos(), row.place);
    EXPECT_EQ(row.label->text(), QString::fromUtf8(row.caption));
    EXPECT_EQ(row.label->font().pixelSize(), 12);
  }
}

TEST_F(PreviewFormTest, ImagesAndButtonsStandWhereTheyWereDesigned) {
  EXPECT_EQ(form.Image1->geometry(), QRect(280, 8, 201, 201));
  // The bitmap is exactly as large as its control, so a bitmap pixel plus the control's corner
  // gives the window pixel. The drawing test below relies on this.
  EXPECT_EQ(form.Image1Bitmap().size(), QSize(201, 201));
  EXPECT_EQ(form.Image2->geometry(), QRect(8, 240, 529, 153));
  EXPECT_EQ(form.Image2Bitmap().size(), QSize(529, 153));
  EXPECT_EQ(form.Button1->geometry(), QRect(48, 208, 89, 25));
  EXPECT_EQ(form.Button1->text(), QStringLiteral("波形プレビュー"));
  EXPECT_EQ(form.Button2->geometry(), QRect(152, 208, 89, 25));
  EXPECT_EQ(form.Button2->text(), QStringLiteral("閉じる"));
  EXPECT_EQ(TabStops(form.Button1), (std::vector<QWidget*>{form.Button1, form.Button2}));
}

TEST_F(PreviewFormTest, IsAFixedDialogWithOnlyACloseBox) {
  EXPECT_EQ(form.windowTitle(), QStringLiteral("関数プレビュー"));
  EXPECT_EQ(form.size(), QSize(547, 415));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // The masked value is zero only if both hints are clear, so either button alone fails this.
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

// What is drawn into a bitmap shows in the window, and is still there after
// the window has been closed and opened again.
TEST_F(PreviewFormTest, DrawingsShowAndStayAcrossShowings) {
  // The temporary painter is destroyed at the end of the statement, so it has let go of the bitmap
  // before anything reads it.
  QPainter(&form.Image1Bitmap()).fillRect(QRect(10, 20, 5, 5), Qt::red);
  QPainter(&form.Image2Bitmap()).fillRect(QRect(500, 140, 5, 5), Qt::blue);
  // Painting into the bitmap does not tell the control that it changed; update() asks for the
  // repaint.
  form.Image1->update();
  form.Image2->update();
  for (int showing = 1; showing <= 2; ++showing) {
    QImage shown;
    ShowModalAnd([&] {
      shown = form.grab().toImage();
      form.Button2Click();
    });
    SCOPED_TRACE(showing);
    // Image1 starts at (280, 8) and the red square covers x 10 to 14 and y 20 to 24, so bitmap
    // pixel (12, 22) is inside it and (16, 22) just past its right edge. In the same way (502,
    // 142) falls inside the blue square of Image2, which starts at (8, 240).
    EXPECT_EQ(shown.pixelColor(280 + 12, 8 + 22), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(280 + 16, 8 + 22), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(8 + 502, 240 + 142), QColor(Qt::blue));
  }
}

TEST_F(PreviewFormTest, EveryWayOfClosingEndsTheModalShowing) {
  struct Row {
    const char* how;
    std::function<void(TPreviewForm&)> close;
  };
  const Row rows[] = {
      {"閉じる", [](TPreviewForm& f) { QTest::mouseClick(f.Button2, Qt::LeftButton); }},
      {"close box", [](TPreviewForm& f) { f.close(); }},
      {"Escape", [](TPreviewForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
  };
  for (const Row& row : rows) {
    bool wasModal = false;
    const int result = ShowModalAnd([&] {
      // Read before closing, since the window is no longer visible afterwards.
      wasModal = form.isModal() && form.isVisible();
      row.close(form);
    });
    EXPECT_TRUE(wasModal) << row.how;
    EXPECT_EQ(result, QDialog::Rejected) << row.how;
    EXPECT_FALSE(form.isVisible()) << row.how;
  }
}

TEST_F(PreviewFormTest, OpensInTheMiddleOfTheScreen) {
  // Starting in the corner means a pass cannot come from a position the window already had.
  form.move(0, 0);
  QPoint centre;
  ShowModalAnd([&] {
    centre = form.frameGeometry().center();
    form.close();
  });
  const QPoint screenCentre = form.screen()->availableGeometry().center();
  // Centres are whole pixels, so halving odd sizes can round each axis off by one; 1 + 1 gives the
  // allowed 2.
  EXPECT_LE((centre - screenCentre).manhattanLength(), 2);
}

// Closing while a long operation runs from the window waits for its end.
TEST_F(PreviewFormTest, ClosingWaitsForTheRunningOperation) {
  ScriptedBoxes boxes;
  // Both flags start at the value that fails the test, so a lambda that never ran cannot pass.
  bool visibleDuringRun = false;
  bool visibleAfterRun = true;
  const int result = ShowModalAnd([&] {
    {
      // The host stands for the running operation. Its inner block ends it before the second
      // reading, which must then find the window closed without another request.
      tarnwell::ui::DialogRunHost operation(calc, boxes);
      QTest::mouseClick(form.Button2, Qt::LeftButton);
      form.close();
      visibleDuringRun = form.isVisible();
    }
    visibleAfterRun = form.isVisible();
  });
  EXPECT_TRUE(visibleDuringRun);
  EXPECT_FALSE(visibleAfterRun);
  EXPECT_EQ(result, QDialog::Rejected);
}

TEST_F(PreviewFormTest, LawLabelsFillTheirPlacesAndTheUnitMakesRoom) {
  form.ShowLawLabels({"200.000", "3889.058", "-55621.899", "8605.8841"});
  EXPECT_EQ(form.Label4->text(), QStringLiteral("200.000"));
  EXPECT_EQ(form.Label11->text(), QStringLiteral("3889.058"));
  EXPECT_EQ(form.Label12->text(), QStringLiteral("-55621.899"));
  EXPECT_EQ(form.Label13->text(), QStringLiteral("8605.8841"));
  for (QLabel* label : {form.Label4, form.Label11, form.Label12, form.Label13}) {
    // A label narrower than its text would cut the number off.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
  }
  // Label4 starts at x 96 and the unit was designed at 128, which leaves only 32 pixels for the
  // value. The unit has to move right for longer text.
  EXPECT_GT(form.Label5->x(), form.Label4->geometry().right());

  // A second call checks that the unit is placed properly again and that only its x changes: y
  // stays at the designed 40.
  form.ShowLawLabels({"100.000", "none", "none", "none"});
  EXPECT_GT(form.Label5->x(), form.Label4->geometry().right());
  EXPECT_EQ(form.Label5->y(), 40);
}

}  // namespace
