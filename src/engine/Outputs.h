#pragma once
// Choosing where MIDI goes: the embedded synthesiser, Quavomat's virtual port, a system
// port by part of its name, or nowhere; and the recorders of a run.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiOut.h"

namespace quavomat::midi::outputs {
class PortSink;
}

namespace quavomat::engine {

struct OutputSettings {
  std::string soundfont;       // empty: the first General MIDI soundfont installed
  int audioPeriodFrames = 128;
  // Once, on the UI thread: the JACK server under the synthesiser stopped.
  std::function<void(const std::string&)> onSynthLost{};
};

// What opening an output gave: the sink (never null: the null sink when there is no
// output), the port behind it if it is one, and what the player should be told.
struct OpenedOutput {
  std::unique_ptr<midi::MidiSink> sink;
  midi::outputs::PortSink* port = nullptr;
  std::string label;    // how the menu and messages name it
  std::string warning;  // e.g. no audio device: playing on without sound
  std::string error;    // the output could not be opened at all
  bool silent = false;  // the sink stands in for an output that could not sound (no audio device)
};

// choice: "synth", "virtual", "none" or part of a port's name.
OpenedOutput openOutput(const std::string& choice, const OutputSettings& settings);

// The system ports there are now, as "backend: name".
struct PortEntry {
  std::string backend;
  std::string name;
};
std::vector<PortEntry> systemPorts(std::vector<std::string>* problems = nullptr);

}  // namespace quavomat::engine
