#pragma once
// The files a run writes: the MIDI file, the WAV and the video (each under a temporary name until
// the end) and the MIDI log. Nothing goes under a final name before begin(), which the program calls once
// the source has started; a run that does not get that far discards everything and leaves the
// files that were there as they were. UI thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MidiLog.h"
#include "capture/VideoRecorder.h"
#include "midi/MidiOut.h"
#include "midi/outputs/OutputError.h"

namespace quavomat::midi::outputs {
class SmfRecorder;
class WavRenderer;
}  // namespace quavomat::midi::outputs

namespace quavomat::app {

class Recordings {
 public:
  // Creates the temporaries, loads the WAV's soundfont and starts the video's encoder; the error
  // names the file and why.
  static std::unique_ptr<Recordings> open(const Options& options, midi::outputs::ClockMs sessionMs,
                                          capture::RecordingPace videoPace, std::string& error);
  ~Recordings();

  // Every recorder, in the order they get the messages: the log, the MIDI file, the WAV.
  std::vector<midi::MidiSink*> sinks() const;
  MidiLog* log() const { return log_.get(); }
  // Gets every analysed frame; null without --record-video.
  capture::VideoRecorder* video() const { return video_.get(); }

  // The source has started: opens the log. An error (the log cannot be opened) names it.
  std::optional<std::string> begin();
  // Completes the recordings (or, before begin(), discards them). Returns false when a file
  // failed (the log's begin() included), each failure reported on standard error once.
  bool finish();

 private:
  Recordings() = default;
  void discard();
  std::unique_ptr<MidiLog> log_;
  std::unique_ptr<midi::outputs::SmfRecorder> smf_;
  std::unique_ptr<midi::outputs::WavRenderer> wav_;
  std::unique_ptr<capture::VideoRecorder> video_;
  bool begun_ = false;
  bool beginFailed_ = false;
};

}  // namespace quavomat::app
