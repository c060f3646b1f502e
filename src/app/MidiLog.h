#pragma once
// A text monitor of every MIDI message: "<k> <bytes>" per line, k the number of frames
// whose analysis has begun (0 for start-up). Written as the messages go, so a killed run
// leaves every line up to that point. UI thread only.
//
// Nothing is opened until begin(), which the program calls once the source has started: the
// lines sent before it are kept and written then, so a run that fails at start-up leaves an
// existing log as it was. A FIFO or a terminal is written through (never replaced); opening a
// FIFO waits for its reader, and a write to a reader that is slow to read waits for it, but
// both waits end at a signal. The first failed write (a full disk, a reader gone) ends the log:
// it is reported at once, with its cause, and the run goes on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "midi/MidiOut.h"

namespace quavomat::app {

class MidiLog final : public midi::MidiSink {
 public:
  explicit MidiLog(std::string path) : path_(std::move(path)) {}
  ~MidiLog() override;
  MidiLog(const MidiLog&) = delete;
  MidiLog& operator=(const MidiLog&) = delete;

  // Opens the file and writes what was sent so far. An error names the path and the cause.
  // onWaiting is called once if the open has to wait (for a FIFO's reader).
  std::optional<std::string> begin(const std::function<void(const std::string&)>& onWaiting = {});

  void setFrameCounter(std::function<int64_t()> counter) { counter_ = std::move(counter); }
  // Called once, at the first failed write, with a message naming the path and the cause.
  void setProblemHandler(std::function<void(const std::string&)> handler) { onProblem_ = std::move(handler); }
  void send(midi::ShortMessage message) override;
  // False once a write has failed.
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  void writeOut(const std::string& text);
  void fail(const std::string& cause);

  std::string path_;
  int fd_ = -1;
  bool through_ = false;  // a FIFO or device: written without blocking, waits end at a signal
  std::string pending_;   // lines sent before begin()
  std::function<int64_t()> counter_;
  std::function<void(const std::string&)> onProblem_;
  bool ok_ = true;
};

}  // namespace quavomat::app
