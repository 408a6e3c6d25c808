// An image control: a bitmap of the control's own size that the drawings
// paint into, and that the control shows until it is drawn over.
#pragma once

#include <QImage>
#include <QWidget>

class TBitmapView : public QWidget {
  Q_OBJECT

 public:
  // Places the control at `geometry` with a white bitmap of its size.
  TBitmapView(const QRect& geometry, QWidget* parent);

  // Draw here, then update() or repaint() the control to show it.
  QImage& Bitmap() { return bitmap_; }
  const QImage& Bitmap() const { return bitmap_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage bitmap_;
};
