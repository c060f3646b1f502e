#pragma once
// Small widgets of the main window: a drawing surface that shows an image over the
// engine's own buffers.

#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "layout/SwitchModel.h"


namespace quavomat::app {

// How a cell that never plays is shown: a quarter of its colour over a dark grey, so an empty
// cell shows grey and a switch dull red.
inline QRgb dimmedColour(QRgb colour) { return 0xff000000u | (((colour >> 2) & 0x3f3f3fu) + 0x303030u); }

// A plain drawing surface: shows the image last given, stretched to its size without
// smoothing. The image wraps buffers the window owns, so nothing is copied per frame.
// The view is opaque: its repaints never reach the widgets beneath it.
// A horizontal scroll bar that the keyboard reaches: it takes focus (Tab, a click) and its
// arrow keys move it towards the side they point to. The style draws no focus on a scroll
// bar, so it draws a dotted frame itself while it has the focus.
class FocusScrollBar final : public QScrollBar {
 public:
  explicit FocusScrollBar(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A frame around the widget that has the keyboard focus, drawn over the window by a child of
// its own (the contrast theme's, wider than any style's focus rectangle). Transparent to the
// mouse; follows the widget as it moves or resizes.
class FocusRing final : public QWidget {
 public:
  FocusRing(QWidget* window, QColor colour, int width);
  // The widget to frame; nullptr or one in another window hides the frame.
  void follow(QWidget* target);
  QWidget* target() const { return target_; }
  int frameWidth() const { return width_; }
  void setFrameWidth(int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QColor colour_;
  int width_;
  QWidget* target_ = nullptr;
};

class ViewBox final : public QWidget {
 public:
  explicit ViewBox(QWidget* parent);
  void showImage(const QImage& image);
  // Shows pixels that stay where they are between frames: the wrapper is made again only
  // when the buffer, its shape or the colours change, so a frame costs no allocation.
  // colours: the colour table of an indexed image, with a number that changes with it.
  void showBuffer(const uint8_t* pixels, int width, int height, qsizetype stride, QImage::Format format,
                  const QList<QRgb>* colours = nullptr, uint64_t coloursVersion = 0);
  // Cells shown dimmed (those that never play): mask[row][column] != 0, each cell cellPixels
  // square in the image, its columns counted from the image's right edge when mirrored (the
  // camera's own picture, which the switch map shows mirrored). nullptr: none.
  void setDimmedCells(const CellMask* mask, int cellPixels, int gridW, bool mirrored);
  // Those cells in one plain colour instead of dimmed (the contrast theme's); nothing: dimmed.
  void setMutedColour(std::optional<QRgb> colour);
  const QImage& image() const { return image_; }
  // What the view shows: the image scaled to the view in device pixels.
  const QImage& shown() const { return shown_; }

  std::function<void(Qt::MouseButton, QPoint)> mouseDown;
  std::function<void(Qt::MouseButtons, QPoint)> mouseMove;
  std::function<void(Qt::MouseButton, QPoint)> mouseDoubleClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool renderShown();  // true when what is shown changed

  QImage image_;
  QImage shown_;  // RGB32 at the view's device size: painting it is a plain copy
  std::vector<int> columns_;  // the source column of each shown column
  int columnsFrom_ = 0;       // the source width they were made for
  struct Shape {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    qsizetype stride = 0;
    QImage::Format format = QImage::Format_Invalid;
    uint64_t coloursVersion = 0;
    bool operator==(const Shape&) const = default;
  } shape_;
  struct Dimmed {
    CellMask mask{};
    int cellPixels = 1;
    int gridW = 0;
    bool mirrored = false;
    bool operator==(const Dimmed&) const = default;
  };
  std::optional<Dimmed> dimmed_;
  std::optional<QRgb> mutedColour_;
  std::vector<QRgb> dimmedRow_;  // a row before it is dimmed
};


}  // namespace quavomat::app
