#include "app/Widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace quavomat::app {

void ViewBox::showImage(const QImage& image) {
  image_ = image;
  update();
}

void ViewBox::showBuffer(uint8_t* pixels, int width, int height, qsizetype stride, QImage::Format format,
                         const QList<QRgb>* colours, uint64_t coloursVersion) {
  const Shape shape{pixels, width, height, stride, format, coloursVersion};
  if (!(shape == shape_) || image_.isNull()) {
    // A writable wrapper: a read-only one would copy the pixels when given a colour table.
    image_ = QImage(pixels, width, height, stride, format);
    if (colours) image_.setColorTable(*colours);
    shape_ = shape;
  }
  update();
}

void ViewBox::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(rect(), image_);
}

void ViewBox::mousePressEvent(QMouseEvent* event) {
  if (mouseDown) mouseDown(event->button(), event->position().toPoint());
}

void ViewBox::mouseMoveEvent(QMouseEvent* event) {
  if (mouseMove) mouseMove(event->buttons(), event->position().toPoint());
}


}  // namespace quavomat::app
