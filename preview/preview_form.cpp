#include "preview/preview_form.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "core/jobs/levels.h"
#include "preview/bitmap_view.h"
#include "preview/canvas.h"
#include "preview/level_chart.h"
#include "progress/calc_form.h"
#include "progress/run_host.h"
#include "progress/window_look.h"

TPreviewForm* PreviewForm = nullptr;

namespace {

QString FromUtf8(const std::string& text) {
  return QString::fromStdString(text);
}

// The rooms of the row "増幅率[N]　　：", N, "[%]": each label ends a blank
// pixel before the next begins.
constexpr int kRateX = 16;   // Label3
constexpr int kValueX = 96;  // Label4, N
constexpr int kUnitX = 128;  // Label5, "[%]"
constexpr int kRateRoom = kValueX - kRateX - 1;
constexpr int kValueRoom = kUnitX - kValueX - 1;

struct LabelPlace {
  QLabel* TPreviewForm::*label;
  const char* caption;
  int x;
  int y;
};

constexpr LabelPlace kLabels[] = {
    {&TPreviewForm::Label1, "初期条件", 8, 8},
    {&TPreviewForm::Label2, "フルスケール：32768", 16, 24},
    {&TPreviewForm::Label3, "増幅率[N]　　：", kRateX, 40},
    {&TPreviewForm::Label4, "100", kValueX, 40},
    {&TPreviewForm::Label5, "[%]", kUnitX, 40},
    {&TPreviewForm::Label6, "適用関数", 8, 64},
    {&TPreviewForm::Label7, "OutputData = c*ln(InputData - a) + b", 24, 136},
    {&TPreviewForm::Label8, "a = ", 32, 152},
    {&TPreviewForm::Label9, "b = ", 32, 168},
    {&TPreviewForm::Label10, "c = ", 32, 184},
    {&TPreviewForm::Label11, "none", 64, 152},
    {&TPreviewForm::Label12, "none", 64, 168},
    {&TPreviewForm::Label13, "none", 64, 184},
    {&TPreviewForm::Label14, "線形部分", 16, 80},
    {&TPreviewForm::Label15, "OutputData = N * InputData", 24, 96},
    {&TPreviewForm::Label16, "非線形部分", 16, 120},
    {&TPreviewForm::Label17, "関数概観", 360, 216},
    {&TPreviewForm::Label18, "波形概観", 248, 400},
};

// The progress dialog's host that also shows the chart as it grows: the
// chart is repainted with the dialog, once per block.
class ChartRunHost : public tarnwell::ui::DialogRunHost {
 public:
  ChartRunHost(TCalcForm& dialog, tarnwell::MessageBoxes& boxes, QWidget& chart)
      : DialogRunHost(dialog, boxes), chart_(chart) {}
  void ProcessMessages() override {
    chart_.update();
    DialogRunHost::ProcessMessages();
  }

 private:
  QWidget& chart_;
};

// Shows the wiped chart at once: a warning that comes before any curve (a
// source that cannot be opened) must not stand over the last overview.
class WindowLevelPlotter : public tarnwell::CanvasLevelPlotter {
 public:
  WindowLevelPlotter(tarnwell::Canvas& canvas, QWidget& chart)
      : CanvasLevelPlotter(canvas), chart_(chart) {}
  void ClearChart() override {
    CanvasLevelPlotter::ClearChart();
    chart_.update();
  }

 private:
  QWidget& chart_;
};

}  // namespace

TPreviewForm::TPreviewForm(QWidget* parent) : QDialog(parent) {
  SetupWindow();
  SetupLabels();
  SetupImagesAndButtons();
  DrawLevelGrid();
}

void TPreviewForm::SetupWindow() {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("関数プレビュー"));
  tarnwell::ui::ApplyFormLook(*this);
  setFixedSize(547, 415);
  connect(&settleCheck_, &QTimer::timeout, this, &TPreviewForm::CheckCentred);
}

void TPreviewForm::SetupLabels() {
  for (const LabelPlace& place : kLabels) {
    this->*place.label =
        tarnwell::ui::PlaceLabel(*this, QString::fromUtf8(place.caption), place.x, place.y);
  }
  // This face's full-width characters are wider than the designed face's.
  tarnwell::ui::FitCaption(*Label3, Label3->text(), kRateRoom);
  tarnwell::ui::FitCaption(*Label4, Label4->text(), kValueRoom);
}

void TPreviewForm::SetupImagesAndButtons() {
  using tarnwell::ui::PlaceButton;
  Image2 = new TBitmapView(QRect(8, 240, 529, 153), this);
  Button1 = PlaceButton(*this, QStringLiteral("波形プレビュー"), QRect(48, 208, 89, 25));
  Button2 = PlaceButton(*this, QStringLiteral("閉じる"), QRect(152, 208, 89, 25));
  Image1 = new TBitmapView(QRect(280, 8, 201, 201), this);
  setTabOrder(Button1, Button2);
  connect(Button1, &QPushButton::clicked, this, &TPreviewForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TPreviewForm::Button2Click);
}

QImage& TPreviewForm::Image1Bitmap() {
  return Image1->Bitmap();
}

QImage& TPreviewForm::Image2Bitmap() {
  return Image2->Bitmap();
}

void TPreviewForm::ShowLawLabels(const tarnwell::LawLabels& labels) {
  // N ("3200.000") is far wider than the "100" its place was made for.
  tarnwell::ui::FitCaption(*Label4, FromUtf8(labels.n), kValueRoom);
  tarnwell::ui::SetCaption(*Label11, FromUtf8(labels.a));
  tarnwell::ui::SetCaption(*Label12, FromUtf8(labels.b));
  tarnwell::ui::SetCaption(*Label13, FromUtf8(labels.c));
}

void TPreviewForm::SetScanInput(std::string source, const tarnwell::GainLaw& law,
                                tarnwell::MessageBoxes& boxes) {
  scanSource_ = std::move(source);
  scanLaw_ = law;
  scanBoxes_ = &boxes;
}

void TPreviewForm::Button1Click() {
  // One long operation at a time: a press during a scan or a conversion is
  // ignored; so is one before any function preview has opened the window.
  if (CalcForm == nullptr || CalcForm->Busy() || scanBoxes_ == nullptr) return;
  ChartRunHost host(*CalcForm, *scanBoxes_, *Image2);
  tarnwell::Canvas canvas(Image2Bitmap());
  WindowLevelPlotter plotter(canvas, *Image2);
  // The overview refuses what the conversion would refuse: 8- or 24-bit
  // data drawn as 16-bit samples would look like full-scale noise.
  tarnwell::ScanLevels(scanSource_, scanLaw_, host, plotter, tarnwell::LevelRules::kWindow);
  Image2->update();
}

void TPreviewForm::DrawLevelGrid() {
  tarnwell::Canvas canvas(Image2Bitmap());
  tarnwell::DrawLevelGrid(canvas);
  Image2->update();
}

void TPreviewForm::setVisible(bool visible) {
  if (visible && !isVisible()) {
    // Placed before the showing with the frame of the last showing, or at
    // first with that of another window the window manager has framed: it
    // then puts the window in the middle at once, mostly.
    setGeometry(
        QRect(CentredPosition(knownFrame_.isNull() ? FrameOfShownWindow() : knownFrame_), size()));
    KeepCentredWhileSettling();
  }
  if (!visible) settleCheck_.stop();
  QDialog::setVisible(visible);
}

QMargins TPreviewForm::FrameOfShownWindow() const {
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    const QWindow* handle = window->windowHandle();
    if (window != this && window->isVisible() && handle != nullptr &&
        !handle->frameMargins().isNull())
      return handle->frameMargins();
  }
  return {};
}

// A parentless dialog would open over the focused window; this one opens in
// the middle of the screen, frame and title bar included.
QPoint TPreviewForm::CentredPosition(const QMargins& margins) const {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return pos();
  QRect frame = QRect(QPoint(), size()).marginsAdded(margins);
  frame.moveCenter(screen->availableGeometry().center());
  return frame.topLeft() + QPoint(margins.left(), margins.top());
}

void TPreviewForm::KeepCentredWhileSettling() {
  constexpr int kIntervalMs = 25;
  constexpr int kLongestMs = 5000;
  checksLeft_ = kLongestMs / kIntervalMs;
  centredChecks_ = 0;
  settleCheck_.start(kIntervalMs);
}

// The frame is known only once the window manager has framed the window, and
// it may place the window after the showing, or again later: the window is
// moved back to the middle until it has stood there for half a second.
void TPreviewForm::CheckCentred() {
  constexpr int kSettledChecks = 20;
  if (--checksLeft_ <= 0) {
    settleCheck_.stop();
    return;
  }
  // The first showing sends the placing's events before the window is
  // visible: the checks begin once it is.
  const QWindow* window = windowHandle();
  if (window == nullptr || !isVisible()) return;
  const QMargins frame = window->frameMargins();
  if (frame.isNull()) return;  // not framed yet
  knownFrame_ = frame;
  const QPoint centred = CentredPosition(frame);
  if (geometry().topLeft() == centred) {
    if (++centredChecks_ >= kSettledChecks) settleCheck_.stop();
    return;
  }
  centredChecks_ = 0;
  windowHandle()->setFramePosition(centred - QPoint(frame.left(), frame.top()));
}

bool TPreviewForm::event(QEvent* event) {
  const QEvent::Type type = event->type();
  const bool placed = type == QEvent::Move || type == QEvent::Show || type == QEvent::Resize;
  const bool handled = QDialog::event(event);
  if (placed && settleCheck_.isActive()) CheckCentred();
  return handled;
}

void TPreviewForm::reject() {
  if (CalcForm != nullptr && CalcForm->Busy()) {
    if (!closePending_) {
      closePending_ = true;
      connect(CalcForm, &TCalcForm::OperationEnded, this, &TPreviewForm::reject,
              Qt::SingleShotConnection);
    }
    return;
  }
  closePending_ = false;
  QDialog::reject();
}
