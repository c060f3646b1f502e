#pragma once
// Where the outputs' own remarks and the audio and MIDI libraries' logs go: standard error
// unless the program gives a handler (the window may show them in a log view).

#include <functional>
#include <string>
#include <string_view>

namespace quavomat::midi::outputs {

using DiagnosticsHandler = std::function<void(std::string_view line)>;

// Replaces the handler; an empty one restores standard error. Call before opening outputs.
void setDiagnosticsHandler(DiagnosticsHandler handler);

// Any thread: the synthesiser's audio thread and JACK's threads log through here too.
void diagnose(std::string_view line);

// Our own word to the player about an output (messages dropped, the last ones perhaps lost, a
// recording that could not be completed): standard error always, whatever the handler above
// does with the libraries' chatter. Any thread.
void remark(std::string_view line);

// While one of these lives, FluidSynth's log goes to diagnose(); the last one to go restores
// FluidSynth's own logging. The JACK one does the same for libjack's error and info output.
class FluidLogHook {
 public:
  FluidLogHook();
  ~FluidLogHook();
  FluidLogHook(const FluidLogHook&) = delete;
  FluidLogHook& operator=(const FluidLogHook&) = delete;
};

class JackLogHook {
 public:
  JackLogHook();
  ~JackLogHook();
  JackLogHook(const JackLogHook&) = delete;
  JackLogHook& operator=(const JackLogHook&) = delete;
};

// On the calling thread, collects FluidSynth's error lines while it lives (as well as passing
// them on), so that an open can say why a driver or soundfont failed.
class FluidErrorCapture {
 public:
  FluidErrorCapture();
  ~FluidErrorCapture();
  FluidErrorCapture(const FluidErrorCapture&) = delete;
  FluidErrorCapture& operator=(const FluidErrorCapture&) = delete;
  const std::string& text() const { return text_; }

 private:
  friend void appendFluidError(std::string_view line);
  std::string text_;
  FluidErrorCapture* previous_;
};

}  // namespace quavomat::midi::outputs
