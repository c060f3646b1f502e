#include "app/Widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace quavomat::app {

FocusScrollBar::FocusScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
  // Scroll bars take no focus by default, so Tab would skip them and the arrow keys never
  // reach them; the threshold should be settable without a mouse.
  setFocusPolicy(Qt::StrongFocus);
  // A scroll bar inverts its keys for vertical use, where Up goes towards the minimum; this
  // one is horizontal, so Right and Up move towards the maximum as the thumb does.
  setInvertedControls(false);
}

void FocusScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  if (!hasFocus()) return;
  QPainter p(this);
  QPen pen(palette().color(QPalette::Highlight), 1, Qt::DotLine);
  p.setPen(pen);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

FocusRing::FocusRing(QWidget* window, QColor colour, int width) : QWidget(window), colour_(colour), width_(width) {
  setObjectName("FocusRing");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

void FocusRing::follow(QWidget* target) {
  if (target_) target_->removeEventFilter(this);
  target_ = target && target != this && target->window() == parentWidget()->window() ? target : nullptr;
  if (target_) target_->installEventFilter(this);
  place();
}

void FocusRing::setFrameWidth(int width) {
  width_ = width;
  place();
}

void FocusRing::place() {
  if (!target_ || !target_->isVisible()) {
    hide();
    return;
  }
  const QRect frame = QRect(target_->mapTo(parentWidget(), QPoint(0, 0)), target_->size())
                          .adjusted(-width_, -width_, width_, width_);
  setGeometry(frame);
  // Only the ring is this widget's: the framed control stays visible and clickable inside it.
  const QRect all(QPoint(0, 0), frame.size());
  setMask(QRegion(all).subtracted(QRegion(all.adjusted(width_, width_, -width_, -width_))));
  raise();
  show();
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colour_);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) place();
    if (type == QEvent::Destroy) {
      target_ = nullptr;
      hide();
    }
  }
  return QWidget::eventFilter(watched, event);
}

ViewBox::ViewBox(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted, so Qt need not repaint the styled group box beneath on each frame.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
}

void ViewBox::setMutedColour(std::optional<QRgb> colour) {
  if (colour == mutedColour_) return;
  mutedColour_ = colour;
  renderShown();
  update();
}

void ViewBox::showImage(const QImage& image) {
  image_ = image;
  shape_ = {};
  renderShown();
  update();
}

void ViewBox::showBuffer(const uint8_t* pixels, int width, int height, qsizetype stride, QImage::Format format,
                         const QList<QRgb>* colours, uint64_t coloursVersion) {
  const Shape shape{pixels, width, height, stride, format, coloursVersion};
  const bool reshaped = !(shape == shape_) || image_.isNull();
  if (reshaped) {
    // A writable wrapper: a read-only one would copy the pixels when given a colour table.
    // The view only reads them.
    image_ = QImage(const_cast<uint8_t*>(pixels), width, height, stride, format);
    if (colours) image_.setColorTable(*colours);
    shape_ = shape;
  }
  // A picture that looks as it did (a map with nothing fading, a still scene) costs no repaint.
  if (renderShown() || reshaped) update();
}

void ViewBox::setDimmedCells(const CellMask* mask, int cellPixels, int gridW, bool mirrored) {
  std::optional<Dimmed> next;
  if (mask) next = Dimmed{*mask, std::max(cellPixels, 1), gridW, mirrored};
  if (next == dimmed_) return;
  dimmed_ = std::move(next);
  renderShown();
  update();
}

// Scales and converts here rather than in QPainter: Qt's raster engine spreads the rows of
// any converting or scaling draw over its thread pool, which for a picture this small costs
// far more in wake-ups than the pixels do. What is left for the painter is a same-format copy.
bool ViewBox::renderShown() {
  const qreal ratio = devicePixelRatioF();
  const QSize size = (QSizeF(this->size()) * ratio).toSize();
  bool changed = false;
  if (shown_.size() != size) {
    shown_ = QImage(size, QImage::Format_RGB32);
    shown_.setDevicePixelRatio(ratio);
    changed = true;
  }
  if (size.isEmpty() || image_.isNull()) return changed;
  const int w = image_.width(), h = image_.height(), dw = size.width(), dh = size.height();
  if (columns_.size() != static_cast<size_t>(dw) || columnsFrom_ != w) {
    // Nearest pixel by centre, as the unsmoothed painter samples.
    columns_.resize(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) columns_[static_cast<size_t>(x)] = static_cast<int>((2LL * x + 1) * w / (2LL * dw));
    columnsFrom_ = w;
  }
  const int* columns = columns_.data();
  const QImage::Format format = image_.format();
  const QImage other = format == QImage::Format_Indexed8 || format == QImage::Format_BGR888
                           ? QImage()
                           : image_.convertToFormat(QImage::Format_RGB32);
  const QList<QRgb> table = image_.colorTable();
  QRgb differs = 0;
  int lastRow = -1;
  if (dimmed_) dimmedRow_.resize(static_cast<size_t>(dw));
  for (int y = 0; y < dh; ++y) {
    auto* const shownRow = reinterpret_cast<QRgb*>(shown_.scanLine(y));
    const int sy = static_cast<int>((2LL * y + 1) * h / (2LL * dh));
    if (sy == lastRow) {
      // Shown the same way before, so this row changed exactly when the one above did.
      std::copy_n(shownRow - shown_.bytesPerLine() / 4, dw, shownRow);
      continue;
    }
    lastRow = sy;
    // With cells dimmed the row is made aside first, and compared with what is shown once dimmed.
    QRgb* const out = dimmed_ ? dimmedRow_.data() : shownRow;
    const QRgb differsBefore = differs;
    const uchar* in = image_.constScanLine(sy);
    if (format == QImage::Format_Indexed8) {
      int lastColumn = -1;
      QRgb colour = 0;
      for (int x = 0; x < dw; ++x) {
        if (columns[x] != lastColumn) {
          lastColumn = columns[x];
          const uchar index = in[lastColumn];
          colour = index < table.size() ? (table[index] | 0xff000000u) : 0xff000000u;
        }
        differs |= out[x] ^ colour;
        out[x] = colour;
      }
    } else if (format == QImage::Format_BGR888 && w == dw) {
      for (int x = 0; x < dw; ++x, in += 3) {
        const QRgb colour = 0xff000000u | (QRgb(in[2]) << 16) | (QRgb(in[1]) << 8) | in[0];
        differs |= out[x] ^ colour;
        out[x] = colour;
      }
    } else if (format == QImage::Format_BGR888) {
      for (int x = 0; x < dw; ++x) {
        const uchar* p = in + 3 * columns[x];
        const QRgb colour = 0xff000000u | (QRgb(p[2]) << 16) | (QRgb(p[1]) << 8) | p[0];
        differs |= out[x] ^ colour;
        out[x] = colour;
      }
    } else {
      const auto* row = reinterpret_cast<const QRgb*>(other.constScanLine(sy));
      for (int x = 0; x < dw; ++x) {
        const QRgb colour = row[columns[x]] | 0xff000000u;
        differs |= out[x] ^ colour;
        out[x] = colour;
      }
    }
    if (dimmed_) {
      differs = differsBefore;
      const Dimmed& d = *dimmed_;
      const int cellRow = sy / d.cellPixels;
      for (int x = 0; x < dw; ++x) {
        int cellColumn = columns[x] / d.cellPixels;
        if (d.mirrored) cellColumn = d.gridW - 1 - cellColumn;
        QRgb colour = out[x];
        if (cellRow < MaxGridRows && cellColumn >= 0 && cellColumn < MaxGridCols && d.mask[cellRow][cellColumn])
          colour = mutedColour_ ? *mutedColour_ : dimmedColour(colour);
        differs |= shownRow[x] ^ colour;
        shownRow[x] = colour;
      }
    }
  }
  return changed || differs != 0;
}

void ViewBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (image_.isNull()) {
    // Opaque even before the first frame.
    painter.fillRect(rect(), palette().window());
    return;
  }
  if (shown_.size() != (QSizeF(size()) * devicePixelRatioF()).toSize()) renderShown();
  painter.drawImage(QPoint(0, 0), shown_);
}

void ViewBox::mousePressEvent(QMouseEvent* event) {
  if (mouseDown) mouseDown(event->button(), event->position().toPoint());
}

void ViewBox::mouseMoveEvent(QMouseEvent* event) {
  if (mouseMove) mouseMove(event->buttons(), event->position().toPoint());
}

void ViewBox::mouseDoubleClickEvent(QMouseEvent* event) {
  // The press before it has already been handled; the double click adds to it.
  if (mouseDoubleClick) mouseDoubleClick(event->button(), event->position().toPoint());
}


}  // namespace quavomat::app
