#pragma once
// Every fixed text of the window, with the tooltips: Japanese in the source, in the
// current translator's language on the screen. UI thread only.

#include <QString>
#include <vector>

class QWidget;

namespace quavomat::app {

// The translation context of every window text.
inline constexpr const char* TextContext = "quavomat::app::TForm1";

struct WindowText {
  const char* objectName;
  const char* text;     // the caption, title or menu text; nullptr where a handler writes it
  const char* toolTip;  // Japanese with an English gloss; nullptr for none
};

const std::vector<WindowText>& windowTexts();

// Sets each named object's text and tooltip under root (the window, its About box, its
// menus) in the current language. Labels keep sizing themselves to their text.
void applyWindowTexts(QWidget& root);

}  // namespace quavomat::app
