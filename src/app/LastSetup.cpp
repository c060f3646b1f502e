/*
 * Reads and writes the last set-up through QSettings, opening the store for each access and
 * keeping no copy in memory. Single values go through text and save; the recent list is cleaned
 * whenever it is read, and adding or forgetting a path starts from that cleaned list.
 */
#include "app/LastSetup.h"

#include <QSettings>

namespace quavomat::app {

namespace {

constexpr const char* RecentKey = "setup/recentInstruments";
constexpr const char* SourceKey = "setup/source";
constexpr const char* OutputKey = "setup/output";
constexpr const char* AudioDriverKey = "setup/audioDriver";

QSettings settings() { return QSettings("quavomat", "quavomat"); }

std::string text(const char* key) { return settings().value(key).toString().toStdString(); }

void save(const char* key, const QVariant& value) {
  QSettings s = settings();
  s.setValue(key, value);
  s.sync();
}

}  // namespace

QStringList recentInstruments() {
  QStringList kept = settings().value(RecentKey).toStringList();
  kept.removeAll(QString());
  kept.removeDuplicates();
  return kept.mid(0, RecentInstrumentCount);
}

// Removing the path before prepending it moves a known one to the front: with a, b, c kept, adding
// c gives c, a, b. A sixth distinct path pushes out the oldest.
void addRecentInstrument(const QString& path) {
  QStringList kept = recentInstruments();
  kept.removeAll(path);
  kept.prepend(path);
  save(RecentKey, kept.mid(0, RecentInstrumentCount));
}

// Paths are compared as text, so the path must be spelled as it was stored.
void forgetRecentInstrument(const QString& path) {
  QStringList kept = recentInstruments();
  kept.removeAll(path);
  save(RecentKey, kept);
}

std::string lastSource() { return text(SourceKey); }
void saveLastSource(const std::string& source) { save(SourceKey, QString::fromStdString(source)); }
std::string lastOutput() { return text(OutputKey); }
void saveLastOutput(const std::string& output) { save(OutputKey, QString::fromStdString(output)); }
std::string lastAudioDriver() { return text(AudioDriverKey); }
void saveLastAudioDriver(const std::string& driver) { save(AudioDriverKey, QString::fromStdString(driver)); }

}  // namespace quavomat::app
