#include "progress/calc_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>

#include "core/messages.h"
#include "progress/window_look.h"

TCalcForm* CalcForm = nullptr;

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TCalcForm::TCalcForm(QWidget* parent) : QDialog(parent) {
  SetupWindow();
  SetupControls();
}

void TCalcForm::SetupWindow() {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("処理中"));
  tarnwell::ui::ApplyFormLook(*this);
  setFixedSize(332, 120);
  move(262, 188);
}

void TCalcForm::SetupControls() {
  using tarnwell::ui::PlaceButton;
  using tarnwell::ui::PlaceLabel;
  Button1 = PlaceButton(*this, QStringLiteral("キャンセル"), QRect(120, 88, 97, 25));
  Label1 = PlaceLabel(*this, QStringLiteral("ステータス："), 16, 8);
  Label2 = PlaceLabel(*this, QStringLiteral("　　"), 80, 8);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(16, 48, 257, 25);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  // The percentage has a label of its own.
  ProgressBar1->setTextVisible(false);
  Label3 = new QLabel(this);
  Label3->setFont(tarnwell::ui::FormFont(19));
  Label3->move(280, 48);
  tarnwell::ui::SetCaption(*Label3, QStringLiteral("0%"));
  connect(Button1, &QPushButton::clicked, this, &TCalcForm::Button1Click);
}

void TCalcForm::Button1Click() {
  cancelRequested_ = true;
  tarnwell::ui::SetCaption(*Label2, QString::fromUtf8(tarnwell::text::kStatusCancelling));
}

void TCalcForm::EndOperation() {
  busy_ = false;
  emit OperationEnded();
}

void TCalcForm::ShowProgress() {
  StayAboveActiveWindow();
  show();
  raise();
  Button1->setFocus();
  // A window not yet on the screen is activated by the toolkit once it gets
  // there, even when it has been hidden again in between, as after a run of
  // a few milliseconds: the hidden dialog would then keep the keyboard. So
  // it is activated here only once it is on the screen, and still shown.
  if (windowHandle()->isExposed()) {
    activateWindow();
  } else {
    activationPending_ = true;
    windowHandle()->installEventFilter(this);
  }
}

bool TCalcForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && activationPending_ && watched == windowHandle() &&
      windowHandle()->isExposed()) {
    activationPending_ = false;
    if (isVisible()) activateWindow();
  }
  return QDialog::eventFilter(watched, event);
}

// A window shown while another is modal is blocked unless it belongs to the
// modal one: the level overview runs under the modal preview window, and its
// Cancel button must still answer.
void TCalcForm::StayAboveActiveWindow() {
  QWidget* owner = QApplication::activeModalWidget();
  if (owner == nullptr) owner = QApplication::activeWindow();
  if (owner == nullptr || owner == this) return;
  winId();
  windowHandle()->setTransientParent(owner->window()->windowHandle());
}

void TCalcForm::SetStatusText(std::string_view text) {
  tarnwell::ui::SetCaption(*Label2, FromUtf8(text));
}

void TCalcForm::SetBarPosition(int position) {
  ProgressBar1->setValue(position);
}

int TCalcForm::BarPosition() const {
  return ProgressBar1->value();
}

void TCalcForm::SetPercentText(std::string_view text) {
  tarnwell::ui::SetCaption(*Label3, FromUtf8(text));
}

void TCalcForm::RefreshBar() {
  ProgressBar1->repaint();
}

void TCalcForm::RefreshStatus() {
  Label2->repaint();
}

void TCalcForm::CloseProgress() {
  activationPending_ = false;
  hide();
}

void TCalcForm::closeEvent(QCloseEvent* event) {
  event->accept();
}
