#include "preview/bitmap_view.h"

#include <QPaintEvent>
#include <QPainter>

TBitmapView::TBitmapView(const QRect& geometry, QWidget* parent)
    : QWidget(parent), bitmap_(geometry.size(), QImage::Format_RGB32) {
  bitmap_.fill(Qt::white);
  setGeometry(geometry);
  // The bitmap covers the whole control; nothing behind it needs painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TBitmapView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.drawImage(event->rect(), bitmap_, event->rect());
}
