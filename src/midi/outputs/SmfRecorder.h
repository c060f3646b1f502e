#pragma once
// Records every message into a Standard MIDI File (format 0, one track), timed by the session's
// clock at 1 tick = 1 ms (500 ticks per quarter note at 120 beats per minute). The file is
// written under a temporary name while recording and gets its name only at finish(). UI thread
// only.

#include <memory>
#include <optional>
#include <string>

#include "midi/MidiOut.h"
#include "midi/outputs/OutputError.h"
#include "core/RecordFile.h"

namespace quavomat::midi::outputs {

class SmfRecorder final : public MidiSink {
 public:
  // Time zero is clockMs() at the open. Refuses a path that cannot be created, naming it.
  static Result<std::unique_ptr<SmfRecorder>> open(const std::string& path, ClockMs clockMs);

  // Finishes the file if finish() was not called: a normal shutdown always leaves a whole file.
  ~SmfRecorder() override;

  void send(ShortMessage message) override;

  // Ends the track at the clock's present time and gives the file its name. Later calls, and
  // messages sent after it, do nothing. Returns the first write error, if any.
  std::optional<OutputError> finish();
  // Stops recording and removes the temporary file; the path is never touched.
  void discard();

 private:
  SmfRecorder(RecordFile file, ClockMs clockMs);
  void writeDelta();

  RecordFile file_;
  ClockMs clockMs_;
  long long startMs_;
  long long lastMs_ = 0;
  bool finished_ = false;
};

}  // namespace quavomat::midi::outputs
