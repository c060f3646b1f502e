/*
 * Switches the program's texts by installing and removing Qt translators, and stores the choice as
 * a short code in the settings. The two are separate: useLanguage changes only the running
 * program, saveLanguage only the stored value, so a caller wanting both calls both. The
 * translators and the current language are state shared by the functions here.
 */
#include "app/Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <memory>

namespace quavomat::app {

namespace {

constexpr const char* SettingsKey = "window/language";

Language current = Language::Japanese;
// Qt does not take ownership of an installed translator, so these two keep them alive while in
// use.
std::unique_ptr<QTranslator> ours;
std::unique_ptr<QTranslator> qts;
QStringList extraFolders;

QSettings settings() { return QSettings("quavomat", "quavomat"); }

// Relative to the program, installed or in the build tree, so that no path of the machine it was
// built on is part of it.
QStringList translationFolders() {
  return QStringList{QDir(QCoreApplication::applicationDirPath()).filePath("../share/quavomat/translations")} +
         extraFolders;
}

void remove(std::unique_ptr<QTranslator>& translator) {
  if (!translator) return;
  QCoreApplication::removeTranslator(translator.get());
  translator.reset();
}

}  // namespace

std::optional<Language> parseLanguage(const std::string& code) {
  if (code == "ja") return Language::Japanese;
  if (code == "en") return Language::English;
  return std::nullopt;
}

const char* languageCode(Language language) { return language == Language::English ? "en" : "ja"; }

Language savedLanguage() {
  // A missing key reads as an empty string, which parses to nothing and falls back to Japanese, as
  // an unknown code does.
  return parseLanguage(settings().value(SettingsKey).toString().toStdString()).value_or(Language::Japanese);
}

void saveLanguage(Language language) {
  QSettings s = settings();
  s.setValue(SettingsKey, languageCode(language));
  s.sync();
}

std::string useLanguage(Language language) {
  remove(ours);
  remove(qts);
  // Set before any loading, so a failed English load leaves Japanese as the current language.
  current = Language::Japanese;
  const QLocale locale(language == Language::English ? QLocale::English : QLocale::Japanese);
  // Qt's own texts are English already; in Japanese they come from Qt's translation.
  if (language == Language::Japanese) {
    qts = std::make_unique<QTranslator>();
    if (qts->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(qts.get());
    else
      qts.reset();
    // Reached even without Qt's translation: its absence is not reported.
    return {};
  }
  ours = std::make_unique<QTranslator>();
  for (const QString& folder : translationFolders()) {
    // The first folder with a loadable translation wins; added folders are tried after the
    // program's own.
    if (!ours->load(locale, "quavomat", "_", folder)) continue;
    QCoreApplication::installTranslator(ours.get());
    current = language;
    return {};
  }
  ours.reset();
  return "the English texts (quavomat_en.qm) are not installed; the window stays in Japanese";
}

Language currentLanguage() { return current; }

void addTranslationFolder(const QString& folder) { extraFolders.append(folder); }

}  // namespace quavomat::app
