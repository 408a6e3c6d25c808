/*
 * Paints into the caller's image by two routes: fills and lines write pixels straight into its
 * scan lines, while text goes through a QPainter. Both colours and the pen position persist
 * between calls and apply to what is drawn next. The direct writes are clipped to the image here,
 * since scan lines have no bounds check of their own.
 */
#include "preview/canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace tarnwell {

QFont CanvasFont() {
  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPixelSize(12);
  return font;
}

Canvas::Canvas(QImage& image) : image_(image) {
  // The pixel writes treat a scan line as an array of QRgb, which needs a 32-bit format; the
  // converted image replaces the caller's own.
  if (image_.format() != QImage::Format_RGB32)
    image_ = image_.convertToFormat(QImage::Format_RGB32);
}

void Canvas::FillRect(int left, int top, int right, int bottom) {
  for (int y = std::max(top, 0); y < std::min(bottom, Height()); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
    for (int x = std::max(left, 0); x < std::min(right, Width()); ++x) line[x] = brush_;
  }
}

void Canvas::MoveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void Canvas::LineTo(int x, int y) {
  ForEachLinePixel(penX_, penY_, x, y, [this](int px, int py) { Plot(px, py); });
  MoveTo(x, y);
}

void Canvas::TextOut(int x, int y, std::string_view text) {
  const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QFont font = CanvasFont();
  const QFontMetrics metrics(font);
  FillRect(x, y, x + metrics.horizontalAdvance(line), y + metrics.height());
  QPainter painter(&image_);
  painter.setFont(font);
  painter.setPen(QColor::fromRgb(colour::kBlack));
  // drawText places the baseline, so the ascent is added to keep `y` the top of the cell.
  painter.drawText(x, y + metrics.ascent(), line);
}

void Canvas::Plot(int x, int y) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  reinterpret_cast<QRgb*>(image_.scanLine(y))[x] = pen_;
}

}  // namespace tarnwell
