// The drawing module: the preview window's two pictures as PNG files, drawn
// without a display.
#include "cli/picture_module.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "platform/quoting.h"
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

// The pictures hold a few dozen colours (their inks and the shades of the
// text): as an indexed image with exactly those colours the PNG is written
// several times faster, every pixel the same. A picture of more than 256
// colours stays as it is.
QImage WithExactPalette(const QImage& image) {
  QImage indexed(image.size(), QImage::Format_Indexed8);
  QList<QRgb> colours;
  std::unordered_map<QRgb, uchar> indexOf;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* from = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uchar* to = indexed.scanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      // Most pixels repeat the one before.
      if (x > 0 && from[x] == from[x - 1]) {
        to[x] = to[x - 1];
        continue;
      }
      const auto [at, added] = indexOf.try_emplace(from[x], static_cast<uchar>(colours.size()));
      if (added) {
        if (colours.size() == 256) return image;
        colours.append(from[x]);
      }
      to[x] = at->second;
    }
  }
  indexed.setColorTable(colours);
  return indexed;
}

// Loads the image writers and the PNG code into memory with a picture that
// goes nowhere, so that this happens while the file is scanned and the
// chart's own writing takes only its own time.
void PrepareWriter() {
  QBuffer nowhere;
  WithExactPalette(QImage(1, 1, QImage::Format_RGB32)).save(&nowhere, "PNG");
}

// Encoded in memory, so that the program writes the file itself and can say
// why a write failed; a picture that cannot be encoded is never handed on,
// which the program tells from a refusal of its own.
bool Save(const QImage& image, PngSink sink) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !WithExactPalette(image).save(&buffer, "PNG")) {
    return false;
  }
  return sink.take(sink.context, reinterpret_cast<const unsigned char*>(bytes.constData()),
                   static_cast<long>(bytes.size()));
}

bool WriteCurve(const GainLaw& law, PngSink sink) {
  OffscreenGui gui;
  QImage image(kCurveSide, kCurveSide, QImage::Format_RGB32);
  Canvas canvas(image);
  DrawTransferCurve(canvas, law);
  return Save(image, sink);
}

LevelPicture* StartLevels();
bool FinishLevels(LevelPicture* picture, const LevelCurves& curves, PngSink sink);
void DropLevels(LevelPicture* picture);

}  // namespace

class LevelPicture {
 public:
  LevelPicture() : image_(kLevelChartWidth, kLevelChartHeight, QImage::Format_RGB32) {
    Canvas canvas(image_);
    DrawLevelGrid(canvas);
    PrepareWriter();
  }
  bool Finish(const LevelCurves& curves, PngSink sink) {
    LayLevelCurves(curves, image_);
    return Save(image_, sink);
  }

 private:
  OffscreenGui gui_;  // first: the image and its fonts need it
  QImage image_;
};

namespace {

LevelPicture* StartLevels() {
  return new LevelPicture;
}

bool FinishLevels(LevelPicture* picture, const LevelCurves& curves, PngSink sink) {
  const std::unique_ptr<LevelPicture> owned(picture);
  return owned->Finish(curves, sink);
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
