#pragma once

#include <QFont>
#include <QIcon>

namespace quavomat::app {

// The program's icon, 32 x 32 and 16 x 16: a grid of switches with one lit.
QIcon appIcon();

// The dialog font, "ＭＳ Ｐゴシック" at 12 pixels, substituted by an installed Japanese font.
QFont dialogFont();

}  // namespace quavomat::app
