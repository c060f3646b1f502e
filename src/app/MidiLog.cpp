#include "app/MidiLog.h"

#include <cerrno>
#include <cstring>

namespace quavomat::app {

std::unique_ptr<MidiLog> MidiLog::open(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = "cannot create MIDI log '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<MidiLog>(new MidiLog(file, path));
}

MidiLog::~MidiLog() { std::fclose(file_); }

void MidiLog::send(midi::ShortMessage message) {
  const long long k = counter_ ? static_cast<long long>(counter_()) : 0;
  // Flushed per line: a monitor should show what went out, and a crash must not lose it.
  if (std::fprintf(file_, "%lld %s\n", k, midi::hexText(message).c_str()) < 0 || std::fflush(file_) != 0)
    ok_ = false;
}

}  // namespace quavomat::app
