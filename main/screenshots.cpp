#include "main/screenshots.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "core/messages.h"
#include "main/main_form.h"
#include "preview/preview_form.h"
#include "progress/calc_form.h"

namespace tarnwell::ui {
namespace {

void Save(QWidget& window, const QString& path) {
  if (!window.grab().save(path))
    std::fprintf(stderr, "tarnwell: cannot write %s\n", qPrintable(path));
}

void ShootProgressDialog(const QString& dir) {
  CalcForm->SetStatusText(text::kStatusConverting);
  CalcForm->SetBarPosition(37);
  CalcForm->SetPercentText("37%");
  CalcForm->ShowProgress();
  Save(*CalcForm, dir + QStringLiteral("/progress-dialog.png"));
  CalcForm->CloseProgress();
}

// The preview opens modally, so it is taken from inside its own showing.
void ShootPreviewWindow(const QString& dir) {
  MainForm1->Edit3->setText(QStringLiteral("200"));
  QTimer::singleShot(0, PreviewForm, [dir] {
    Save(*PreviewForm, dir + QStringLiteral("/preview-window.png"));
    PreviewForm->Button2Click();
  });
  MainForm1->Button3Click();
}

void ShootAll(const QString& dir) {
  MainForm1->Edit1->setText(QStringLiteral("/home/pelko/録音/live-take1.wav"));
  MainForm1->Edit2->setText(QStringLiteral("/home/pelko/録音/live-take1-loud.wav"));
  MainForm1->Edit3->setText(QStringLiteral("200"));
  Save(*MainForm1, dir + QStringLiteral("/main-window.png"));
  ShootProgressDialog(dir);
  ShootPreviewWindow(dir);
  QCoreApplication::quit();
}

}  // namespace

void ScheduleScreenshots(const QString& dir) {
  QTimer::singleShot(0, MainForm1, [dir] { ShootAll(dir); });
}

}  // namespace tarnwell::ui
