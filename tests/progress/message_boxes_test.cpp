#include "progress/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

#include "progress/calc_form.h"

namespace {

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  Qt::TextFormat format = Qt::AutoText;
  QWidget* parent = nullptr;
  int width = 0;
};

QMessageBox* OpenBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

// Runs `show` and, from inside the box's own showing, notes what the box
// holds and presses the button captioned `press`.
SeenBox Answer(const std::function<void()>& show, const QString& press) {
  SeenBox seen;
  QTimer::singleShot(0, [&] {
    QMessageBox* box = OpenBox();
    ASSERT_NE(box, nullptr);
    seen = {box->windowTitle(), box->text(),         box->icon(), {},
            box->textFormat(),  box->parentWidget(), box->width()};
    QAbstractButton* toPress = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      seen.buttons << button->text();
      if (button->text() == press) toPress = button;
    }
    if (toPress != nullptr) {
      toPress->click();
    } else {
      box->reject();
    }
  });
  show();
  return seen;
}

const QString kWarningTitle = QStringLiteral("警告");

TEST(QtMessageBoxesTest, WarningHasTheWarningTitleIconAndYesButton) {
  tarnwell::ui::QtMessageBoxes boxes;
  const SeenBox seen = Answer([&] { boxes.ShowWarning("ファイルサイズ異常\n<b>x</b>"); },
                              QStringLiteral("はい(&Y)"));
  EXPECT_EQ(seen.title, kWarningTitle);
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
  EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("はい(&Y)")});
  EXPECT_EQ(seen.text, QStringLiteral("ファイルサイズ異常\n<b>x</b>"));
  EXPECT_EQ(seen.format, Qt::PlainText);
}

TEST(QtMessageBoxesTest, QuestionIsTrueOnlyForOk) {
  struct Row {
    QString press;
    bool expected;
  };
  for (const Row& row :
       {Row{QStringLiteral("OK"), true}, Row{QStringLiteral("キャンセル"), false}}) {
    tarnwell::ui::QtMessageBoxes boxes;
    bool answer = !row.expected;
    const SeenBox seen = Answer([&] { answer = boxes.AskOkCancel("上書きしますか？"); }, row.press);
    EXPECT_EQ(answer, row.expected) << row.press.toStdString();
    EXPECT_EQ(seen.title, kWarningTitle);
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("キャンセル")}));
  }
}

TEST(QtMessageBoxesTest, PlainMessageCarriesTheApplicationTitle) {
  tarnwell::ui::QtMessageBoxes boxes;
  const SeenBox seen =
      Answer([&] { boxes.ShowMessage("not standard format\n "); }, QStringLiteral("OK"));
  EXPECT_EQ(seen.title, QStringLiteral("Tarnwell"));
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
  EXPECT_EQ(seen.text, QStringLiteral("not standard format\n "));
}

// The window manager writes the title beside its own icon and buttons: a
// box of a short text is still wide enough for the whole title, in the
// title bar's bold face with room for them.
TEST(QtMessageBoxesTest, ShortTextStillLeavesRoomForTheWholeTitle) {
  tarnwell::ui::QtMessageBoxes boxes;
  const SeenBox seen =
      Answer([&] { boxes.ShowMessage("not standard format\n "); }, QStringLiteral("OK"));
  QFont bold = QApplication::font();
  bold.setBold(true);
  const int titleWidth = QFontMetrics(bold).horizontalAdvance(QStringLiteral("Tarnwell"));
  EXPECT_GE(seen.width, titleWidth + 3 * 24 + 40) << "an icon, three buttons and margins";
  EXPECT_EQ(seen.text, QStringLiteral("not standard format\n ")) << "the text as designed";
}

// The progress dialog, once shown, is the window the user works with even
// before the window manager has activated it: a box during a run stands over
// it, and gives the keyboard back to it as it closes.
TEST(QtMessageBoxesTest, BoxDuringARunStandsOverTheProgressDialog) {
  QWidget mainWindow;
  mainWindow.show();
  mainWindow.activateWindow();
  TCalcForm calc;
  CalcForm = &calc;
  tarnwell::ui::QtMessageBoxes boxes(&mainWindow);
  for (const bool running : {true, false}) {
    if (running) calc.ShowProgress();
    const SeenBox seen =
        Answer([&] { boxes.AskOkCancel("上書きしますか？"); }, QStringLiteral("OK"));
    EXPECT_EQ(seen.parent, running ? static_cast<QWidget*>(&calc) : &mainWindow)
        << (running ? "during a run" : "after it");
    calc.CloseProgress();
  }
  CalcForm = nullptr;
}

}  // namespace
