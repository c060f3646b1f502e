#include "app/ProjectorView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstring>

#include "app/Widgets.h"
#include "layout/SwitchTable.h"

namespace quavomat::app {

// The smaller of the view's width and 4/3 of its height decides the size: 1920x1080 gives
// 1440x1080 at x = 240, 1000x1000 gives 1000x750 at y = 125. Grid sizes are raised to at least 1
// because cell() divides by them.
ProjectorGeometry ProjectorGeometry::of(QSize view, int32_t gridW, int32_t gridH) {
  ProjectorGeometry g;
  g.gridW = std::max(gridW, 1);
  g.gridH = std::max(gridH, 1);
  // Whole pixels per cell would leave up to a cell's width unused; the picture is 4:3 instead.
  const int width = std::min(view.width(), view.height() * 4 / 3);
  const int height = width * 3 / 4;
  g.picture = QRect((view.width() - width) / 2, (view.height() - height) / 2, width, height);
  return g;
}

// Both edges are scaled from the picture's origin and rounded down, so a cell ends exactly where
// the next begins and no rounding error adds up. With 32 columns over 1000 pixels, the first four
// cells are 31, 31, 31 and 32 wide.
QRect ProjectorGeometry::cell(int32_t column, int32_t row) const {
  const int left = picture.x() + column * picture.width() / gridW;
  const int right = picture.x() + (column + 1) * picture.width() / gridW;
  const int top = picture.y() + row * picture.height() / gridH;
  const int bottom = picture.y() + (row + 1) * picture.height() / gridH;
  return QRect(left, top, right - left, bottom - top);
}

ProjectorView::ProjectorView(QWidget* parent) : QWidget(parent, Qt::Window), picture_(ViewWidth, ViewHeight, QImage::Format_RGB32) {
  setObjectName("ProjectorView");
  setWindowTitle(QCoreApplication::translate("quavomat::app::ProjectorView", "Quavomat - プロジェクター"));
  // Qt then skips clearing the background, so paintInto() has to cover every pixel of the widget,
  // bars included.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // A new QImage holds undefined pixels; black is what shows until the first frame arrives.
  picture_.fill(Qt::black);
  resize(960, 720);
}

void ProjectorView::showFrame(const FrameView& picture, const SwitchModel& model, const LevelGrid& levels,
                              TColor colour) {
  // Mirrored as the analysis sees it, so the grid lies on what each cell compares.
  const int32_t width = std::min(picture.width, ViewWidth);
  const int32_t height = std::min(picture.height, ViewHeight);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = picture.row(y);
    auto* out = reinterpret_cast<QRgb*>(picture_.scanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = in + (width - 1 - x) * 3;
      out[x] = qRgb(p[2], p[1], p[0]);
    }
    // Cells that never play are dimmed as in the window's views.
    if (model.AnyMuted && model.CellSize > 0 && y / model.CellSize < MaxGridRows)
      for (int32_t x = 0; x < width; ++x)
        if (x / model.CellSize < MaxGridCols && model.Muted[y / model.CellSize][x / model.CellSize])
          out[x] = theme_ == Theme::Contrast ? ContrastColours::Muted : dimmedColour(out[x]);
  }
  gridW_ = model.GridW;
  gridH_ = model.GridH;
  colour_ = theme_ == Theme::Contrast ? QColor(ContrastColours::Trail)
                                      : QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
  cellCount_ = 0;
  for (int32_t row = 0; row < model.GridH; ++row)
    for (int32_t col = 0; col < model.GridW; ++col) {
      const int32_t n = model.CellMap[row][col];
      if (n <= 0 || n > SwitchCount) continue;
      Cell& c = cells_[cellCount_++];
      c.column = col;
      c.row = row;
      c.level = levels[row][col];
      c.selected = n - 1 == model.SelSwitch;
      c.note = model.Switches[n - 1].Note;
    }
  update();
}

void ProjectorView::setTheme(Theme theme) {
  theme_ = theme;
  update();
}

void ProjectorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintInto(painter, size());
}

void ProjectorView::paintInto(QPainter& painter, QSize size) {
  const ProjectorGeometry g = ProjectorGeometry::of(size, gridW_, gridH_);
  // Only the bars beside the picture: filling the whole screen first costs a frame's worth
  // of memory traffic for nothing.
  const QRect all(QPoint(0, 0), size);
  painter.fillRect(QRect(all.topLeft(), QPoint(g.picture.left() - 1, all.bottom())), Qt::black);
  painter.fillRect(QRect(QPoint(g.picture.right() + 1, 0), all.bottomRight()), Qt::black);
  painter.fillRect(QRect(QPoint(g.picture.left(), 0), QPoint(g.picture.right(), g.picture.top() - 1)), Qt::black);
  painter.fillRect(QRect(QPoint(g.picture.left(), g.picture.bottom() + 1), QPoint(g.picture.right(), all.bottom())), Qt::black);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(g.picture, picture_);

  const QRect first = g.cell(0, 0);
  const int cellPixels = std::min(first.width(), first.height());
  const int outline = std::max(2, cellPixels / 16);
  const int pixelSize = std::max(8, cellPixels * 2 / 5);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(pixelSize);

  QColor fill = colour_;
  for (int32_t i = 0; i < cellCount_; ++i) {
    const Cell& c = cells_[i];
    const QRect r = g.cell(c.column, c.row);
    if (c.level > 0) {
      fill.setAlpha(c.level * 255 / FullLevel);
      painter.fillRect(r, fill);
    }
    // Outlines inside the cell, so neighbouring cells never cover each other's. The selected
    // switch has a second frame inside the first, which tells it apart without its colour.
    const QColor edge = !c.selected ? colour_ : theme_ == Theme::Contrast ? QColor(ContrastColours::Selected) : QColor(255, 255, 0);
    const auto frame = [&painter, &edge](const QRect& f, int w) {
      painter.fillRect(QRect(f.left(), f.top(), f.width(), w), edge);
      painter.fillRect(QRect(f.left(), f.bottom() - w + 1, f.width(), w), edge);
      painter.fillRect(QRect(f.left(), f.top() + w, w, f.height() - 2 * w), edge);
      painter.fillRect(QRect(f.right() - w + 1, f.top() + w, w, f.height() - 2 * w), edge);
    };
    frame(r, c.selected ? outline * 2 : outline);
    if (c.selected) frame(r.adjusted(3 * outline, 3 * outline, -3 * outline, -3 * outline), outline);
  }
  // Labels last. Text is the dearest part of a frame, so each is drawn once, when its note or
  // the cell size changes, and blitted afterwards.
  for (int32_t i = 0; i < cellCount_; ++i) {
    Cell& c = cells_[i];
    if (c.label.isNull() || c.labelPixelSize != pixelSize || c.labelNote != c.note) {
      c.label = drawLabel(c.note, font);
      c.labelPixelSize = pixelSize;
      c.labelNote = c.note;
    }
    const QRect r = g.cell(c.column, c.row);
    painter.drawImage(QPoint(r.center().x() - c.label.width() / 2 + 1, r.center().y() - c.label.height() / 2 + 1),
                      c.label);
  }
}

QImage ProjectorView::drawLabel(int32_t note, const QFont& font) {
  const QString text = QString::fromStdString(NoteName(note));
  const QFontMetrics metrics(font);
  // A dark outline all round every letter, a ninth of the letters' height wide: white on it
  // reads over a white wall as over a black one.
  const int edge = std::max(2, font.pixelSize() / 9);
  QImage image(metrics.horizontalAdvance(text) + 2 * edge, metrics.height() + 2 * edge,
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainterPath path;
  path.addText(QPointF(edge, edge + metrics.ascent()), font, text);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 2.0 * edge, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawPath(path);
  return image;
}

void ProjectorView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F11) {
    if (isFullScreen())
      showNormal();
    else
      showFullScreen();
    return;
  }
  // Outside full screen, Escape falls through to QWidget like any other key.
  if (event->key() == Qt::Key_Escape && isFullScreen()) {
    showNormal();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quavomat::app
