#include "app/Widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace quavomat::app {

ViewBox::ViewBox(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted, so Qt need not repaint the styled group box beneath on each frame.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
}

void ViewBox::showImage(const QImage& image) {
  image_ = image;
  stale_ = true;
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
  stale_ = true;
  update();
}

// Scales and converts here rather than in QPainter: Qt's raster engine spreads the rows of
// any converting or scaling draw over its thread pool, which for a picture this small costs
// far more in wake-ups than the pixels do. What is left for the painter is a same-format copy.
void ViewBox::renderShown() {
  const qreal ratio = devicePixelRatioF();
  const QSize size = (QSizeF(this->size()) * ratio).toSize();
  if (shown_.size() != size) {
    shown_ = QImage(size, QImage::Format_RGB32);
    shown_.setDevicePixelRatio(ratio);
  }
  stale_ = false;
  if (size.isEmpty()) return;
  const int w = image_.width(), h = image_.height(), dw = size.width(), dh = size.height();
  if (columns_.size() != static_cast<size_t>(dw) || columnsFrom_ != w) {
    // Nearest pixel by centre, as the unsmoothed painter samples.
    columns_.resize(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) columns_[static_cast<size_t>(x)] = static_cast<int>((2LL * x + 1) * w / (2LL * dw));
    columnsFrom_ = w;
  }
  const std::vector<int>& columns = columns_;
  const QList<QRgb> table = image_.colorTable();
  const bool indexed = image_.format() == QImage::Format_Indexed8;
  const bool bgr = image_.format() == QImage::Format_BGR888;
  const QImage other = indexed || bgr ? QImage() : image_.convertToFormat(QImage::Format_RGB32);
  int lastRow = -1;
  for (int y = 0; y < dh; ++y) {
    auto* out = reinterpret_cast<QRgb*>(shown_.scanLine(y));
    const int sy = static_cast<int>((2LL * y + 1) * h / (2LL * dh));
    if (sy == lastRow) {
      std::copy_n(reinterpret_cast<const QRgb*>(shown_.constScanLine(y - 1)), dw, out);
      continue;
    }
    lastRow = sy;
    if (indexed) {
      const uchar* in = image_.constScanLine(sy);
      for (int x = 0; x < dw; ++x) {
        const uchar index = in[columns[static_cast<size_t>(x)]];
        out[x] = index < table.size() ? (table[index] | 0xff000000u) : 0xff000000u;
      }
    } else if (bgr && w == dw) {
      const uchar* in = image_.constScanLine(sy);
      for (int x = 0; x < dw; ++x, in += 3) out[x] = qRgb(in[2], in[1], in[0]);
    } else if (bgr) {
      const uchar* in = image_.constScanLine(sy);
      for (int x = 0; x < dw; ++x) {
        const uchar* p = in + 3 * columns[static_cast<size_t>(x)];
        out[x] = qRgb(p[2], p[1], p[0]);
      }
    } else {
      const auto* in = reinterpret_cast<const QRgb*>(other.constScanLine(sy));
      for (int x = 0; x < dw; ++x) out[x] = in[columns[static_cast<size_t>(x)]] | 0xff000000u;
    }
  }
}

void ViewBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (image_.isNull()) {
    // Opaque even before the first frame.
    painter.fillRect(rect(), palette().window());
    return;
  }
  if (stale_ || shown_.size() != (QSizeF(size()) * devicePixelRatioF()).toSize()) renderShown();
  painter.drawImage(QPoint(0, 0), shown_);
}

void ViewBox::mousePressEvent(QMouseEvent* event) {
  if (mouseDown) mouseDown(event->button(), event->position().toPoint());
}

void ViewBox::mouseMoveEvent(QMouseEvent* event) {
  if (mouseMove) mouseMove(event->buttons(), event->position().toPoint());
}


}  // namespace quavomat::app
