/*
 * Checks the progress dialog by itself, beside a modal window, and in the hands of DialogRunHost.
 * Cancel does not stop or hide anything: it raises a flag and changes the status text, and the
 * flag stays up until ClearCancel. A host marks the dialog busy from its construction to its
 * destruction, which emits OperationEnded. Clicks waiting in the event queue reach the dialog only
 * when the host pumps messages.
 */
#include "progress/calc_form.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "gui_helpers.h"
#include "progress/run_host.h"

namespace {

using tarnwell::testing_support::PostClick;
using tarnwell::testing_support::ScriptedBoxes;

class CalcFormTest : public ::testing::Test {
 protected:
  TCalcForm form;
};

TEST_F(CalcFormTest, ControlsStandWhereTheyWereDesigned) {
  struct Row {
    QWidget* control;
    QRect geometry;  // labels: only the top-left corner counts
    QString caption;
    int fontPixels;
  };
  const Row rows[] = {
      {form.Label1, QRect(16, 8, 0, 0), QStringLiteral("ステータス："), 12},
      {form.Label2, QRect(80, 8, 0, 0), QStringLiteral("　　"), 12},
      {form.Label3, QRect(280, 48, 0, 0), QStringLiteral("0%"), 19},
      {form.ProgressBar1, QRect(16, 48, 257, 25), QString(), 12},
      {form.Button1, QRect(120, 88, 97, 25), QStringLiteral("キャンセル"), 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption.toStdString());
    // Labels take their size from their text, so only the corner is compared; the other controls
    // must match the whole rectangle.
    if (auto* label = qobject_cast<QLabel*>(row.control)) {
      EXPECT_EQ(label->pos(), row.geometry.topLeft());
      EXPECT_EQ(label->text(), row.caption);
    } else {
      EXPECT_EQ(row.control->geometry(), row.geometry);
    }
    if (auto* button = qobject_cast<QPushButton*>(row.control)) {
      EXPECT_EQ(button->text(), row.caption);
    }
    EXPECT_EQ(row.control->font().pixelSize(), row.fontPixels);
  }
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 100);
}

TEST_F(CalcFormTest, IsAFixedDialogAtItsDesignedPlace) {
  // The place is read from the frame, so the dialog is shown first.
  form.ShowProgress();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("処理中"));
  EXPECT_EQ(form.size(), QSize(332, 120));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(262, 188));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

TEST_F(CalcFormTest, ShowIsModelessWithTheFocusOnCancel) {
  form.ShowProgress();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.isModal());
  // focusWidget() names the child that holds the focus within this window even while the window is
  // inactive, so the check does not depend on activation.
  EXPECT_EQ(form.focusWidget(), form.Button1);
}

TEST_F(CalcFormTest, CancelRaisesTheFlagAndSaysSoButLeavesTheRestAlone) {
  form.SetStatusText("データ変換中");
  form.SetBarPosition(40);
  form.SetPercentText("40%");
  form.ShowProgress();
  // The second press finds the flag already up and must change nothing further.
  for (int press = 1; press <= 2; ++press) {
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(form.CancelRequested()) << "press " << press;
    EXPECT_EQ(form.Label2->text(), QStringLiteral("中断処理中"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.BarPosition(), 40);
    EXPECT_EQ(form.Label3->text(), QStringLiteral("40%"));
  }
  form.ClearCancel();
  EXPECT_FALSE(form.CancelRequested());
}

TEST_F(CalcFormTest, CloseBoxOnlyHidesAndEscapeDoesNothing) {
  form.ShowProgress();
  // A plain QDialog would hide on Escape; this one has to stay up.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  // close() returns true because the dialog accepts it, yet closing is not a cancel: the flag
  // stays down.
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.CancelRequested());
}

TEST_F(CalcFormTest, LabelsGrowWithTheirText) {
  form.SetStatusText("fmt structure found");
  form.SetPercentText("100%");
  for (QLabel* label : {form.Label2, form.Label3}) {
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
        << label->text().toStdString();
  }
}

// The level overview shows the dialog while the modal preview window is up;
// its Cancel button must still take a click that comes from the window system.
TEST_F(CalcFormTest, CancelAnswersWhileAnotherWindowIsModal) {
  QDialog modal;
  bool clicked = false;
  // Fires once modal.exec() is running, so the progress dialog is shown while the other window
  // already blocks input.
  QTimer::singleShot(0, &modal, [&] {
    form.ShowProgress();
    const QPoint onButton = form.Button1->mapTo(&form, form.Button1->rect().center());
    // Sent to the native window, the click passes through Qt's modal blocking, which a click sent
    // straight to the button widget would skip. The handle exists only after the dialog has been
    // shown, and the position must be in window coordinates.
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, Qt::NoModifier, onButton);
    clicked = form.CancelRequested();
    // Ends exec(); without it the test would never return.
    modal.done(0);
  });
  modal.exec();
  EXPECT_TRUE(clicked);
}

TEST_F(CalcFormTest, RunHostHoldsTheDialogForItsLifetime) {
  // Connected before the host exists, so the count would also catch a signal sent too early.
  QSignalSpy ended(&form, &TCalcForm::OperationEnded);
  ScriptedBoxes boxes;
  EXPECT_FALSE(form.Busy());
  {
    tarnwell::ui::DialogRunHost host(form, boxes);
    EXPECT_TRUE(form.Busy());
    EXPECT_EQ(ended.count(), 0);
  }
  EXPECT_FALSE(form.Busy());
  EXPECT_EQ(ended.count(), 1);
}

TEST_F(CalcFormTest, RunHostPumpDeliversTheCancelClick) {
  ScriptedBoxes boxes;
  tarnwell::ui::DialogRunHost host(form, boxes);
  // Raises the flag first, so that ClearCancel has something to clear.
  form.Button1Click();
  host.ClearCancel();
  EXPECT_FALSE(host.CancelRequested());
  host.ShowProgress();
  // The click is only queued here: the flag must still be down on the next line and go up once
  // ProcessMessages delivers it.
  PostClick(*form.Button1);
  EXPECT_FALSE(host.CancelRequested());
  host.ProcessMessages();
  EXPECT_TRUE(host.CancelRequested());
  EXPECT_EQ(form.Label2->text(), QStringLiteral("中断処理中"));
}

}  // namespace
