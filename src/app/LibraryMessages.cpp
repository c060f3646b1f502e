#include "app/LibraryMessages.h"

#include <QtGlobal>

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "midi/outputs/Diagnostics.h"

namespace quavomat::app {
namespace {

QtMessageHandler previousQtHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool platformProbe = context.category && std::strncmp(context.category, "qt.qpa.", 7) == 0;
  if (platformProbe && type != QtFatalMsg) return;
  if (previousQtHandler) previousQtHandler(type, context, message);
}

// One line, whatever the library put in its message.
std::string oneLine(std::string_view text) {
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

// Fatal messages end the program: they are the last word it says. Critical ones are let through
// too, except a library's check of its own arguments ("assertion '...' failed"), which it
// survives, and whose cause our own message names (a soundfont that is not one).
bool letThrough(GLogLevelFlags level, const gchar* message) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) return true;
  if (!(level & G_LOG_LEVEL_CRITICAL)) return false;
  return !(message && std::strstr(message, "assertion '") && std::strstr(message, "' failed"));
}

void onGLibMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (!letThrough(level, message)) return;
  std::fprintf(stderr, "quavomat: %s%s%s\n", domain ? domain : "", domain ? ": " : "",
               oneLine(message ? message : "").c_str());
  std::fflush(stderr);
}

}  // namespace

void quietPlatformProbe() { previousQtHandler = qInstallMessageHandler(onQtMessage); }

void endPlatformProbe() { qInstallMessageHandler(previousQtHandler); }

void quietLibraries() {
  midi::outputs::setDiagnosticsHandler([](std::string_view) {});
  // libjack's threads may still speak after the last output that hooked them has closed (a
  // server that stopped under the synthesiser): for the whole run they speak into the diagnostics.
  static const midi::outputs::JackLogHook jackLines;
  g_log_set_default_handler(onGLibMessage, nullptr);
}

}  // namespace quavomat::app
