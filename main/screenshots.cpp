/*
 * Drives the running program's own windows through their fields and button handlers and saves a
 * grab of each as a PNG. A zero timer starts the run once the event loop turns; a single pass then
 * fills the main form, shows the progress window, opens the preview twice and quits. The forms are
 * reached through global pointers, so they must exist before the run is scheduled.
 */
#include "main/screenshots.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/messages.h"
#include "main/main_form.h"
#include "preview/preview_form.h"
#include "progress/calc_form.h"

namespace tarnwell::ui {
namespace {

void Save(QWidget& window, const QString& path) {
  // A failed save is only reported, so the remaining pictures are still taken.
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
  // Queued before Button3Click, because that call does not return while the preview is open; its
  // nested event loop runs the lambda.
  QTimer::singleShot(0, PreviewForm, [dir] {
    Save(*PreviewForm, dir + QStringLiteral("/preview-window.png"));
    Save(*PreviewForm, dir + QStringLiteral("/preview-curve.png"));
    PreviewForm->Button2Click();
  });
  MainForm1->Button3Click();
}

// Lowest byte first on any host: 0x1234 in 2 bytes goes out as 34 12.
void PutLe(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// 12 s of a recording for the level overview: a loud left channel that swells
// and fades, a quieter right one that does the opposite, a second of silence.
void WriteDemoWave(const std::string& path) {
  constexpr uint32_t kRate = 44100;
  constexpr uint32_t kFrames = 12 * kRate;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  // The 36 covers "WAVE" (4), the whole format chunk (24) and the data chunk's header (8); 529200
  // frames of 4 bytes bring the field to 2116836.
  PutLe(out, 36 + kFrames * 4, 4);
  out.write("WAVEfmt ", 8);
  // Pairs of 16-bit fields share a word, the first in the low half: PCM with 2 channels, then 4
  // bytes a frame with 16 bits a sample.
  for (uint32_t v : {16u, 1u | 2u << 16, kRate, kRate * 4, 4u | 16u << 16}) PutLe(out, v, 4);
  out.write("data", 4);
  PutLe(out, kFrames * 4, 4);
  const double pi = std::acos(-1.0);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // Runs between 0 and 1 every 6 s: 1 at 1.5 s, 0 at 4.5 s.
    const double swell = 0.5 + 0.5 * std::sin(2 * pi * t / 6);
    const bool silent = t >= 4 && t < 5;
    const double left = silent ? 0 : 20000 * swell * std::sin(2 * pi * 220 * t);
    const double right = silent ? 0 : 8000 * (1 - swell) * std::sin(2 * pi * 330 * t);
    // Going through int16_t keeps the sign bits: -2 becomes 0xFFFE.
    PutLe(out, static_cast<uint16_t>(static_cast<int16_t>(left)), 2);
    PutLe(out, static_cast<uint16_t>(static_cast<int16_t>(right)), 2);
  }
}

// The level overview of a generated recording at N = 200.
void ShootLevelOverview(const QString& dir) {
  // The folder goes when this function returns, which is after the modal preview has closed.
  QTemporaryDir scratch;
  if (!scratch.isValid()) return;
  const QString wave = scratch.filePath(QStringLiteral("demo.wav"));
  WriteDemoWave(QFile::encodeName(wave).toStdString());
  MainForm1->Edit1->setText(wave);
  MainForm1->Edit3->setText(QStringLiteral("200"));
  QTimer::singleShot(0, PreviewForm, [dir] {
    PreviewForm->Button1Click();
    Save(*PreviewForm, dir + QStringLiteral("/preview-levels.png"));
    PreviewForm->Button2Click();
  });
  MainForm1->Button3Click();
}

void ShootAll(const QString& dir) {
  MainForm1->Edit1->setText(QStringLiteral("/home/pelko/録音/live-take1.wav"));
  MainForm1->Edit2->setText(QStringLiteral("/home/pelko/録音/live-take1-loud.wav"));
  MainForm1->Edit3->setText(QStringLiteral("200"));
  // Taken first, since the later shots change the fields.
  Save(*MainForm1, dir + QStringLiteral("/main-window.png"));
  ShootProgressDialog(dir);
  ShootPreviewWindow(dir);
  ShootLevelOverview(dir);
  QCoreApplication::quit();
}

}  // namespace

void ScheduleScreenshots(const QString& dir) {
  // The folder name is copied, as the timer fires after this function has returned.
  QTimer::singleShot(0, MainForm1, [dir] { ShootAll(dir); });
}

}  // namespace tarnwell::ui
