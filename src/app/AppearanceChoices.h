#pragma once
// The zooms and themes a user may choose, by the names the command line and the settings use.
// Apart from the rest of the appearance so that reading a command line needs no GUI library.

#include <array>
#include <optional>
#include <string>

namespace quavomat::app {

inline constexpr std::array<double, 4> Zooms = {1.0, 1.25, 1.5, 2.0};
// "1", "1.25", "1.5" or "2"; nothing for anything else.
std::optional<double> parseZoom(const std::string& text);

enum class Theme { Light, Dark, Contrast };
inline constexpr std::array<Theme, 3> Themes = {Theme::Light, Theme::Dark, Theme::Contrast};
// "light", "dark" or "contrast"; nothing for anything else.
std::optional<Theme> parseTheme(const std::string& code);
const char* themeCode(Theme theme);

}  // namespace quavomat::app
