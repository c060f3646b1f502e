#pragma once
// The set-up a window run ends with, kept in the user's settings and offered at the next start:
// the instruments opened or saved last, the source, the MIDI output and the synthesiser's audio
// driver. A command-line option always wins over what is kept, and headless runs neither read
// nor write any of it. UI thread only.

#include <QString>
#include <QStringList>

#include <string>

namespace quavomat::app {

inline constexpr int RecentInstrumentCount = 5;

// Newest first, at most RecentInstrumentCount, each once.
QStringList recentInstruments();
void addRecentInstrument(const QString& path);
void forgetRecentInstrument(const QString& path);

// What --source, --midi and --audio-driver would say; empty: nothing kept.
std::string lastSource();
void saveLastSource(const std::string& source);
std::string lastOutput();
void saveLastOutput(const std::string& output);
std::string lastAudioDriver();
void saveLastAudioDriver(const std::string& driver);

}  // namespace quavomat::app
