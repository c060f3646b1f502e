#pragma once
// The projector view: a second window for the stage. It draws the mirrored camera picture as
// large as the window allows (4:3, centred) with the switch grid laid over it: every switch's
// cell outlined in the afterimage colour and filled with it as the cell's level rises, the
// selected switch framed twice in yellow (a shape, not only a colour), and each switch's note
// name in white with a dark outline, so that it reads over any picture, large enough to read
// from a few metres at any size of the view. F11 toggles full screen; Escape leaves it, unless the window gave the view its
// panic action, whose key Escape is. UI thread only.

#include <QImage>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>

#include "core/Frame.h"
#include "analysis/MotionAnalyser.h"
#include "analysis/Palette.h"
#include "app/Appearance.h"
#include "layout/SwitchModel.h"

namespace quavomat::app {

// Where the picture and each cell land in a view of a given size.
struct ProjectorGeometry {
  QRect picture;  // the 4:3 picture, centred, as large as fits
  int32_t gridW = 0;
  int32_t gridH = 0;
  // Cell (column, row) of the grid: column 0 at the left of the mirrored picture.
  QRect cell(int32_t column, int32_t row) const;
  static ProjectorGeometry of(QSize view, int32_t gridW, int32_t gridH);
};

class ProjectorView final : public QWidget {
 public:
  explicit ProjectorView(QWidget* parent = nullptr);

  // Takes what the next drawing shows: the newest frame (mirrored into the view's own copy),
  // the switches on the map with their levels, the selection, the muted cells (dimmed) and the colour. Copies all of
  // it, so the engine's buffers are never read while painting; schedules one repaint.
  void showFrame(const FrameView& picture, const SwitchModel& model, const LevelGrid& levels, TColor colour);

  // The contrast theme draws in its own colours; the others as the light one.
  void setTheme(Theme theme);

  ProjectorGeometry geometryNow() const { return ProjectorGeometry::of(size(), gridW_, gridH_); }

  // What paintEvent draws, into any painter (the benchmark draws into an image).
  void paintInto(QPainter& painter, QSize size);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Cell {
    int32_t column = 0;
    int32_t row = 0;
    uint8_t level = 0;
    bool selected = false;
    int32_t note = -1;
    int32_t labelNote = -1;  // what the label below was drawn for
    int labelPixelSize = 0;
    QImage label;           // the name, white on a dark shadow, drawn once and blitted per frame
  };

  QImage picture_;  // mirrored copy of the newest frame, in the format the raster engine scales fastest
  std::array<Cell, SwitchCount> cells_;
  int32_t cellCount_ = 0;
  int32_t gridW_ = 32;
  int32_t gridH_ = 24;
  QColor colour_;
  Theme theme_ = Theme::Light;
  static QImage drawLabel(int32_t note, const QFont& font);
};

}  // namespace quavomat::app
