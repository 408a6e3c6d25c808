#include "progress/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <initializer_list>

namespace tarnwell::ui {
namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void Prepare(QMessageBox& box, QMessageBox::Icon icon, const QString& title,
             std::string_view text) {
  box.setIcon(icon);
  box.setWindowTitle(title);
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
  // A window just hidden may still count as active until its events are in.
  for (QWidget* candidate : {QApplication::activeModalWidget(), QApplication::activeWindow()}) {
    if (candidate != nullptr && candidate->isVisible()) return candidate;
  }
  return fallbackParent_;
}

}  // namespace tarnwell::ui
