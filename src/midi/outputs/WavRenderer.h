#pragma once
// Renders the embedded synthesiser's sound of a whole run, through the live output's peak limiter,
// into a 16-bit stereo WAV file, in step with the session's clock: each message is applied after
// the audio up to its time has been rendered. No audio device is used, so a recorded video can be
// turned into a music track offline, faster than real time. Past 4 GiB the file becomes RF64.
// Written under a temporary name until finish().
//
// send() only notes the message and its time; a thread of the renderer's own renders the audio,
// so a long quiet stretch never stalls the sender (and the recorders after it). Only a sender
// far ahead of the renderer (a file read faster than real time) waits for it to catch up. send(), finish()
// and discard() are for one thread (the UI thread); the clock is read only there.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "midi/MidiOut.h"
#include "midi/outputs/Gain.h"
#include "midi/outputs/OutputError.h"

namespace quavomat::midi::outputs {

struct WavOptions {
  double sampleRateHz = 48000;
  int tailMs = 2000;  // rendered after the last message so that releases and reverb die away
  // For tests: runs on the rendering thread before each block of audio is rendered.
  std::function<void()> beforeEachBlock{};
  double gain = DefaultGain;  // MinGain .. MaxGain, as the live synthesiser's
};

class WavRenderer final : public MidiSink {
 public:
  // Time zero is clockMs() at the open. Refuses a path that cannot be created (naming it) and a
  // soundfont that cannot be loaded; an empty soundfont means findSoundfont().
  static Result<std::unique_ptr<WavRenderer>> open(const std::string& path, const std::string& soundfont,
                                                   ClockMs clockMs, WavOptions options = {});
  // Finishes the file if neither finish() nor discard() was called.
  ~WavRenderer() override;

  void send(ShortMessage message) override;

  // Renders up to the clock's present time and the tail, completes the header and gives the
  // file its name. Later calls do nothing. Returns the first write error, if any.
  std::optional<OutputError> finish();
  // Stops rendering and removes the temporary file; the path is never touched.
  void discard();

  // Frames rendered so far, at the sample rate (any thread).
  long long framesRendered() const;

 private:
  struct State;
  explicit WavRenderer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quavomat::midi::outputs
