#pragma once
// The window's language: Japanese (the texts in the source) or English (a Qt translation).
// The choice is kept in the user's settings for the next start. UI thread only.

#include <QString>
#include <optional>
#include <string>

namespace quavomat::app {

enum class Language { Japanese, English };

// "ja" or "en"; nothing for anything else.
std::optional<Language> parseLanguage(const std::string& code);
const char* languageCode(Language language);

// The language chosen last (with --language or the menu), Japanese if none was.
Language savedLanguage();
void saveLanguage(Language language);

// Installs the translators of the language: ours and Qt's own dialogs' (the colour dialog's
// buttons). Replaces those of the language before. Returns what could not be loaded (the
// window then stays in Japanese), or an empty string.
std::string useLanguage(Language language);
Language currentLanguage();

// Another folder to look for our translation in, after ../share/quavomat/translations beside the
// program: for the tests and tools, which run from other folders of the build tree.
void addTranslationFolder(const QString& folder);

}  // namespace quavomat::app
