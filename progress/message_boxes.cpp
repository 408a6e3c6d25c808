#include "progress/message_boxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <initializer_list>

#include "progress/calc_form.h"

namespace tarnwell::ui {
namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Room beside the title in the window manager's title bar for its icon and
// buttons.
constexpr int kTitleBarButtonsRoom = 120;

// A short text makes a narrow box, whose title bar would cut its title
// ("Tar…ell"): the box is made wide enough for the whole title.
void MakeRoomForTitle(QMessageBox& box, const QString& title) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  QFont titleFont = box.font();
  titleFont.setBold(true);
  const int width = QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarButtonsRoom;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

void Prepare(QMessageBox& box, QMessageBox::Icon icon, const QString& title,
             std::string_view text) {
  box.setIcon(icon);
  box.setWindowTitle(title);
  MakeRoomForTitle(box, title);
  // The texts are plain; a '<' must not turn them into markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(FromUtf8(text));
}

}  // namespace

void QtMessageBoxes::ShowWarning(std::string_view text) {
  QMessageBox box(Parent());
  Prepare(box, QMessageBox::Warning, QStringLiteral("警告"), text);
  QPushButton* yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
  box.setEscapeButton(yes);
  box.exec();
}

bool QtMessageBoxes::AskOkCancel(std::string_view text) {
  QMessageBox box(Parent());
  Prepare(box, QMessageBox::Warning, QStringLiteral("警告"), text);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == ok;
}

void QtMessageBoxes::ShowMessage(std::string_view text) {
  QMessageBox box(Parent());
  Prepare(box, QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), text);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setEscapeButton(ok);
  box.exec();
}

QWidget* QtMessageBoxes::Parent() const {
  // The progress dialog, once shown, is the window the user works with, even
  // before the window manager has made it active: a box during a run stands
  // over it and gives the keyboard back to it, to Cancel.
  if (CalcForm != nullptr && CalcForm->isVisible()) return CalcForm;
  // A window just hidden may still count as active until its events are in.
  for (QWidget* candidate : {QApplication::activeModalWidget(), QApplication::activeWindow()}) {
    if (candidate != nullptr && candidate->isVisible()) return candidate;
  }
  return fallbackParent_;
}

}  // namespace tarnwell::ui
