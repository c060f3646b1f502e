#pragma once
// Renders the embedded synthesiser's sound of a whole run into a 16-bit stereo WAV file, in step
// with the session's clock: each message is applied after the audio up to its time has been
// rendered. No audio device is used, so a recorded video can be turned into a music track
// offline, faster than real time. Written as "<path>.part" until finish(). UI thread only.

#include <memory>
#include <optional>
#include <string>

#include "midi/MidiOut.h"
#include "midi/outputs/OutputError.h"

namespace quavomat::midi::outputs {

struct WavOptions {
  double sampleRateHz = 48000;
  int tailMs = 2000;  // rendered after the last message so that releases and reverb die away
};

class WavRenderer final : public MidiSink {
 public:
  // Time zero is clockMs() at the open. Refuses a path that cannot be created (naming it) and a
  // soundfont that cannot be loaded; an empty soundfont means findSoundfont().
  static Result<std::unique_ptr<WavRenderer>> open(const std::string& path, const std::string& soundfont,
                                                   ClockMs clockMs, WavOptions options = {});
  // Finishes the file if finish() was not called.
  ~WavRenderer() override;

  void send(ShortMessage message) override;

  // Renders up to the clock's present time and the tail, completes the header and gives the
  // file its name. Later calls do nothing. Returns the first write error, if any.
  std::optional<OutputError> finish();

  // Frames rendered so far, at the sample rate.
  long long framesRendered() const;

 private:
  struct State;
  explicit WavRenderer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quavomat::midi::outputs
