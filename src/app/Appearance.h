#pragma once
// How the window looks on a stage: its zoom (geometry, fonts and views scaled alike) and its
// theme. Both are kept in the user's settings for the next start; the light theme at zoom 1
// is the window as it always was. UI thread only.

#include <QColor>
#include <QList>
#include <QPalette>
#include <QRgb>

class QStyle;

#include <array>
#include <optional>
#include <string>

#include "analysis/Palette.h"
#include "app/AppearanceChoices.h"

namespace quavomat::app {

QString zoomText(double zoom);  // "125 %"

// The zoom and the theme chosen last (with the options or the menu); 1 and light if none was.
double savedZoom();
void saveZoom(double zoom);
Theme savedTheme();
void saveTheme(Theme theme);

// The window's colours in a theme other than light (light keeps the style's own palette).
QPalette themePalette(Theme theme);

// The colours the contrast theme shows for what the switch map and the projector tell apart:
// chosen to stay apart for red–green colour blindness, and all bright on black.
struct ContrastColours {
  static constexpr QRgb Switch = 0xff0072ffu;    // a switch at rest
  static constexpr QRgb Pressed = 0xffffffffu;   // a switch at its highest level
  static constexpr QRgb Selected = 0xffffc800u;  // the selected switch at rest
  static constexpr QRgb SelectedPressed = 0xfffff0a0u;
  static constexpr QRgb Trail = 0xff00c8ffu;     // the afterimage at its highest level
  static constexpr QRgb Muted = 0xff6e3c6eu;     // a cell that never plays
  static constexpr QRgb Focus = 0xffffc800u;     // the keyboard focus frame
};
// The width of the contrast theme's focus frame, in pixels at zoom 1.
inline constexpr int ContrastFocusWidth = 3;

// The application's style for a zoom other than 1 or the contrast theme: its own sizes (check
// boxes, scroll bar buttons) scaled by the zoom, and in contrast check boxes and scroll bars
// drawn white on black (styles draw their edges a shade darker than the window, which on black
// is nothing). Owned by the caller; set on every widget of the window.
QStyle* newWindowStyle(double zoom, Theme theme);

// The switch map's colours as the theme shows them: the engine's palette in light and dark,
// the contrast colours (levels fading to black, or from rest to pressed) in contrast.
QList<QRgb> mapColours(Theme theme, const MapPalette& palette);

}  // namespace quavomat::app
