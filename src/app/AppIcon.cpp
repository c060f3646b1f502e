/*
 * Draws the program's icon in code at two sizes and supplies the font for dialogs. Both need a
 * running QGuiApplication, as pixmaps do.
 */
#include "app/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace quavomat::app {

namespace {

QPixmap drawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(QColor(0, 0, 0));
  QPainter p(&pixmap);
  const int cells = 4;
  // Size 32 gives cells of 8 with squares of 6, size 16 cells of 4 with squares of 2; the black
  // fill shows as the gaps.
  const int cell = size / cells;
  for (int r = 0; r < cells; ++r) {
    for (int c = 0; c < cells; ++c) {
      // The switch-map colours: a lit switch, quiet switches and an afterimage.
      QColor colour = (r + c) % 2 == 0 ? QColor(255, 0, 0) : QColor(64, 64, 128);
      if (r == 1 && c == 2) colour = QColor(255, 255, 200);
      p.fillRect(c * cell + 1, r * cell + 1, cell - 2, cell - 2, colour);
    }
  }
  return pixmap;
}

}  // namespace

QFont dialogFont() {
  // The static initialiser registers the substitutes once, however often the font is asked for.
  static const bool substituted = [] {
    QFont::insertSubstitutions("ＭＳ Ｐゴシック", {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP"});
    return true;
  }();
  (void)substituted;
  QFont font("ＭＳ Ｐゴシック");
  font.setPixelSize(12);
  return font;
}

QIcon appIcon() {
  QIcon icon;
  icon.addPixmap(drawIcon(32));
  icon.addPixmap(drawIcon(16));
  return icon;
}

}  // namespace quavomat::app
