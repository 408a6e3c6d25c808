#include "cli/pictures.h"

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <memory>

#include "core/any_format_levels.h"
#include "preview/canvas.h"
#include "preview/level_chart.h"
#include "preview/transfer_curve.h"

namespace tarnwell::cli {
namespace {

constexpr int kCurveSide = 201;

// Qt's own notes (a missing runtime folder and the like) are no business of
// the command's output; only its failures are.
void KeepQtQuiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    std::fprintf(stderr, "tarnwell-cli: %s\n", message.toLocal8Bit().constData());
  }
}

// Text needs a GUI application for its fonts; the offscreen platform gives
// one without any display.
class OffscreenGui {
 public:
  OffscreenGui() {
    if (QGuiApplication::instance()) return;
    qInstallMessageHandler(KeepQtQuiet);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }

 private:
  int argc_ = 1;
  char name_[13] = "tarnwell-cli";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

bool Save(const QImage& image, const std::string& path) {
  if (image.save(QString::fromStdString(path), "PNG")) return true;
  std::fprintf(stderr, "tarnwell-cli: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

bool WriteCurvePicture(const GainLaw& law, const std::string& path) {
  OffscreenGui gui;
  QImage image(kCurveSide, kCurveSide, QImage::Format_RGB32);
  Canvas canvas(image);
  DrawTransferCurve(canvas, law);
  return Save(image, path);
}

ScanOutcome WriteLevelPicture(const std::string& source, const GainLaw& law, RunHost& host,
                              const std::string& path, std::string* anyFormatRefusal) {
  OffscreenGui gui;
  QImage image(kLevelChartWidth, kLevelChartHeight, QImage::Format_RGB32);
  Canvas canvas(image);
  CanvasLevelPlotter plotter(canvas);
  const ScanOutcome outcome =
      anyFormatRefusal ? ScanLevelsAnyFormat(source, law, host, plotter, *anyFormatRefusal)
                       : ScanLevels(source, law, host, plotter);
  if (outcome == ScanOutcome::kFailed) return outcome;
  return Save(image, path) ? outcome : ScanOutcome::kFailed;
}

}  // namespace tarnwell::cli
