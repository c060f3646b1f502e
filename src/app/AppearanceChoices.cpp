/*
 * Turns the texts for zoom and theme into values and back, accepting only listed choices.
 */
#include "app/AppearanceChoices.h"

#include <QString>

namespace quavomat::app {

namespace {
struct ThemeName {
  Theme theme;
  const char* code;
};
constexpr ThemeName ThemeNames[] = {{Theme::Light, "light"}, {Theme::Dark, "dark"}, {Theme::Contrast, "contrast"}};
}  // namespace

// Exact comparison works because the listed zooms are exact in binary; "1.250" passes too.
std::optional<double> parseZoom(const std::string& text) {
  bool ok = false;
  const double value = QString::fromStdString(text).toDouble(&ok);
  for (const double zoom : Zooms)
    if (ok && value == zoom) return zoom;
  return std::nullopt;
}

std::optional<Theme> parseTheme(const std::string& code) {
  for (const ThemeName& t : ThemeNames)
    if (code == t.code) return t.theme;
  return std::nullopt;
}

// The inverse of parseTheme, so a saved theme reads back unchanged.
const char* themeCode(Theme theme) {
  for (const ThemeName& t : ThemeNames)
    if (t.theme == theme) return t.code;
  return "light";
}

}  // namespace quavomat::app
