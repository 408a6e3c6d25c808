/*
 * Exercises the preview dialog as a live widget: its fixed layout, the bitmaps drawn into it, its
 * modal life and the fit of its labels. The fixture owns both forms and points the globals
 * PreviewForm and CalcForm at them while a test runs. Tests that need an open window pass a
 * callback to ShowModalAnd, and that callback has to close the form for the call to return. The
 * amplification test feeds values through ShowLawLabels, then measures both widget boxes and
 * rendered pixels.
 */
#include "preview/preview_form.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/law/labels.h"
#include "gui_helpers.h"
#include "preview/bitmap_view.h"
#include "progress/calc_form.h"
#include "progress/run_host.h"
#include "wave_fixture.h"

namespace {

using tarnwell::testing_support::ScriptedBoxes;
using tarnwell::testing_support::TabStops;

class PreviewFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals point at fixture members, so TearDown clears them before the forms are destroyed
    // and no dangling pointer is left for the next test.
    PreviewForm = &form;
    CalcForm = &calc;
  }
  void TearDown() override {
    PreviewForm = nullptr;
    CalcForm = nullptr;
  }

  // Opens the window modally and runs `inside` from within that showing.
  int ShowModalAnd(const std::function<void()>& inside) {
    // Queued before ShowModal blocks, the zero timer fires once the modal event loop runs.
    // Callbacks may capture the caller's locals by reference, because this call returns after the
    // showing has ended.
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
  // The amplification's row fits its face and size to its rooms (see below).
  const std::vector<QLabel*> fitted = {form.Label3, form.Label4};
  // Places are top-left corners in the form's own coordinates, the same ones QWidget::pos()
  // reports.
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
    // Label3 and Label4 may shrink or change face to fit, so their pixel size is left open. Label5
    // shares their row but must still be 12 pixels.
    if (std::find(fitted.begin(), fitted.end(), row.label) == fitted.end()) {
      EXPECT_EQ(row.label->font().pixelSize(), 12);
    }
  }
}

TEST_F(PreviewFormTest, ImagesAndButtonsStandWhereTheyWereDesigned) {
  EXPECT_EQ(form.Image1->geometry(), QRect(280, 8, 201, 201));
  // The bitmap has the same size as its widget, so a pixel drawn at (x, y) shows at (280 + x, 8 +
  // y) in the window.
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
  // Equal minimum and maximum sizes are what stop the user from resizing the dialog.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // The mask joins two hints, so the check fails if either button is present.
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

// What is drawn into a bitmap shows in the window, and is still there after
// the window has been closed and opened again.
TEST_F(PreviewFormTest, DrawingsShowAndStayAcrossShowings) {
  // The temporary painter is destroyed at the end of the statement, which finishes the painting
  // before the bitmap is shown.
  QPainter(&form.Image1Bitmap()).fillRect(QRect(10, 20, 5, 5), Qt::red);
  QPainter(&form.Image2Bitmap()).fillRect(QRect(500, 140, 5, 5), Qt::blue);
  form.Image1->update();
  form.Image2->update();
  // Nothing is redrawn between the two rounds, so the second can pass only if the bitmaps kept
  // their content.
  for (int showing = 1; showing <= 2; ++showing) {
    QImage shown;
    ShowModalAnd([&] {
      shown = form.grab().toImage();
      form.Button2Click();
    });
    SCOPED_TRACE(showing);
    // The red square covers columns 10 to 14 and rows 20 to 24 of Image1, so (12, 22) is its
    // centre, while column 16 lies just outside and must still be white.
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
    // Starts false so that a callback that never ran fails the check. It is read before the row's
    // close action, which would hide the window.
    bool wasModal = false;
    const int result = ShowModalAnd([&] {
      wasModal = form.isModal() && form.isVisible();
      row.close(form);
    });
    EXPECT_TRUE(wasModal) << row.how;
    EXPECT_EQ(result, QDialog::Rejected) << row.how;
    EXPECT_FALSE(form.isVisible()) << row.how;
  }
}

TEST_F(PreviewFormTest, OpensInTheMiddleOfTheScreen) {
  // Starting in the corner shows that opening the window moves it, not that it happened to be
  // centred already.
  form.move(0, 0);
  QPoint centre;
  ShowModalAnd([&] {
    centre = form.frameGeometry().center();
    form.close();
  });
  const QPoint screenCentre = form.screen()->availableGeometry().center();
  // Integer centres can round differently, so one pixel off on both axes, a distance of 2, still
  // passes.
  EXPECT_LE((centre - screenCentre).manhattanLength(), 2);
}

// Closing while a long operation runs from the window waits for its end.
TEST_F(PreviewFormTest, ClosingWaitsForTheRunningOperation) {
  ScriptedBoxes boxes;
  // Both flags start at the opposite of the expected value, so a callback that never ran cannot
  // pass.
  bool visibleDuringRun = false;
  bool visibleAfterRun = true;
  const int result = ShowModalAnd([&] {
    {
      // The inner block is the length of the run. Both close requests arrive while the host lives
      // and must leave the window visible; after its destructor the window must be hidden with no
      // further request.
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

TEST_F(PreviewFormTest, LawLabelsFillTheirPlaces) {
  // The strings go, in order, to the amplification and then to the values beside a, b and c.
  form.ShowLawLabels({"200.000", "3889.058", "-55621.899", "8605.8841"});
  EXPECT_EQ(form.Label4->text(), QStringLiteral("200.000"));
  EXPECT_EQ(form.Label11->text(), QStringLiteral("3889.058"));
  EXPECT_EQ(form.Label12->text(), QStringLiteral("-55621.899"));
  EXPECT_EQ(form.Label13->text(), QStringLiteral("8605.8841"));
  for (QLabel* label : {form.Label4, form.Label11, form.Label12, form.Label13}) {
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
  }
}

// The first and last columns of `label`'s ink, in the window's coordinates.
std::pair<int, int> InkColumns(QLabel& label) {
  const QImage image = label.grab().toImage();
  const QRgb background = label.palette().color(label.backgroundRole()).rgb();
  int first = -1;
  int last = -1;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      // The mask drops the alpha byte, so only the colour decides what counts as ink.
      if ((image.pixel(x, y) & 0xFFFFFF) == (background & 0xFFFFFF)) continue;
      if (first < 0) first = x;
      last = x;
    }
  }
  // A label without ink leaves both at -1 and gives its x minus 1 twice, so callers need labels
  // with visible text.
  return {label.x() + first, label.x() + last};
}

// No label's box meets another control's, nor comes nearer than a blank
// column to another label's; none reaches out of the window.
void ExpectEveryLabelApart() {
  // Direct children share the form's coordinates, so their geometries can be compared without
  // mapping.
  const QList<QWidget*> controls = PreviewForm->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* control : controls) {
    auto* label = qobject_cast<QLabel*>(control);
    if (label == nullptr) continue;
    EXPECT_TRUE(PreviewForm->rect().contains(label->geometry())) << label->text().toStdString();
    for (QWidget* other : controls) {
      if (other == label) continue;
      // A label ending at column 95 is widened to 96 and meets a label starting there; one ending
      // at 94 passes.
      const int gap = qobject_cast<QLabel*>(other) != nullptr ? 1 : 0;
      EXPECT_FALSE(label->geometry().adjusted(-gap, 0, gap, 0).intersects(other->geometry()))
          << label->text().toStdString() << " meets " << other->metaObject()->className() << " at "
          << other->x() << "," << other->y();
    }
  }
}

// "増幅率[N]　　：", N and "[%]" stand at their designed places for every N
// the law takes: each whole, with a blank column between their inks, on one
// baseline.
TEST_F(PreviewFormTest, AmplificationRowStandsWholeAndApartForEveryN) {
  std::vector<double> amplifications = {12.5,    50,      99.999, 100,      100.001,
                                        123.456, 999.999, 1000,   1888.888, 3200};
  // The sweep ends near 3199.5, and the list above supplies 3200 itself along with values around
  // the points where the digit count changes.
  for (double n = 12.5; n < 3200; n += 31.87) amplifications.push_back(n);
  QLabel* const row[] = {form.Label3, form.Label4, form.Label5};
  // Label5 serves as the reference since its text and place stay the same for each N.
  const int baseline =
      form.Label5->y() + form.Label5->contentsMargins().top() + form.Label5->fontMetrics().ascent();
  for (const double n : amplifications) {
    form.ShowLawLabels(tarnwell::FormatLawLabels(tarnwell::testing_support::LawAt(n)));
    SCOPED_TRACE(form.Label4->text().toStdString());
    EXPECT_EQ(form.Label3->pos(), QPoint(16, 40));
    EXPECT_EQ(form.Label4->pos(), QPoint(96, 40));
    EXPECT_EQ(form.Label5->pos(), QPoint(128, 40));
    for (size_t i = 0; i < std::size(row); ++i) {
      QLabel& label = *row[i];
      EXPECT_GE(label.width(), label.fontMetrics().horizontalAdvance(label.text()))
          << label.text().toStdString() << " is cut";
      EXPECT_EQ(label.y() + label.contentsMargins().top() + label.fontMetrics().ascent(), baseline);
      if (i == 0) continue;
      QLabel& before = *row[i - 1];
      EXPECT_LT(before.geometry().right(), label.x()) << "the labels overlap";
      // Ink ending at column 94 and starting again at 96 passes, as 95 < 96; ink in adjacent
      // columns fails.
      EXPECT_LT(InkColumns(before).second + 1, InkColumns(label).first)
          << "no blank column between " << before.text().toStdString() << " and "
          << label.text().toStdString();
    }
    // Checked again for each N because the a, b and c values change their text as well.
    ExpectEveryLabelApart();
  }
}

}  // namespace
