// The drawing module: the preview window's two pictures as PNG files, drawn
// without a display.
#include "cli/picture_module.h"

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <memory>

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

bool WriteCurve(const GainLaw& law, const std::string& path) {
  OffscreenGui gui;
  QImage image(kCurveSide, kCurveSide, QImage::Format_RGB32);
  Canvas canvas(image);
  DrawTransferCurve(canvas, law);
  return Save(image, path);
}

LevelPicture* StartLevels();
bool FinishLevels(LevelPicture* picture, const LevelCurves& curves, const std::string& path);
void DropLevels(LevelPicture* picture);

}  // namespace

class LevelPicture {
 public:
  LevelPicture() : image_(kLevelChartWidth, kLevelChartHeight, QImage::Format_RGB32) {
    Canvas canvas(image_);
    DrawLevelGrid(canvas);
  }
  bool Finish(const LevelCurves& curves, const std::string& path) {
    LayLevelCurves(curves, image_);
    return Save(image_, path);
  }

 private:
  OffscreenGui gui_;  // first: the image and its fonts need it
  QImage image_;
};

namespace {

LevelPicture* StartLevels() {
  return new LevelPicture;
}

bool FinishLevels(LevelPicture* picture, const LevelCurves& curves, const std::string& path) {
  const std::unique_ptr<LevelPicture> owned(picture);
  return owned->Finish(curves, path);
}

void DropLevels(LevelPicture* picture) {
  delete picture;
}

constexpr PictureModule kModule = {TARNWELL_VERSION, WriteCurve, StartLevels, FinishLevels,
                                   DropLevels};

}  // namespace
}  // namespace tarnwell::cli

extern "C" [[gnu::visibility("default")]] const tarnwell::cli::PictureModule*
TarnwellPictureModule() {
  return &tarnwell::cli::kModule;
}
