#pragma once
// A text monitor of every MIDI message: "<k> <bytes>" per line, k the number of frames
// whose analysis has begun (0 for start-up). Written as the messages go, so a killed run
// leaves every line up to that point. UI thread only.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "midi/MidiOut.h"

namespace quavomat::app {

class MidiLog final : public midi::MidiSink {
 public:
  // nullptr and a message naming the path when the file cannot be created.
  static std::unique_ptr<MidiLog> open(const std::string& path, std::string& error);
  ~MidiLog() override;

  void setFrameCounter(std::function<int64_t()> counter) { counter_ = std::move(counter); }
  void send(midi::ShortMessage message) override;
  // False once a write has failed; the error names the path.
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  MidiLog(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_;
  std::string path_;
  std::function<int64_t()> counter_;
  bool ok_ = true;
};

}  // namespace quavomat::app
