#pragma once
// Choosing where MIDI goes: any of the embedded synthesiser, Quavomat's virtual port and system
// ports by part of their name, at once, or nowhere; and the recorders of a run.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiOut.h"
#include "midi/outputs/FanOut.h"
#include "midi/outputs/Gain.h"

namespace quavomat {
struct SwitchModel;
}

namespace quavomat::engine {

struct OutputSettings {
  std::string soundfont;       // empty: the first General MIDI soundfont installed
  int audioPeriodFrames = 128;
  double gain = midi::outputs::DefaultGain;
  std::string name = "Quavomat";  // the MIDI client, the virtual port and the audio client
  std::string audioDriver;        // FluidSynth's name of one; empty: the first that opens
};

// What opening the outputs gave: the fan-out (never null; without outputs when there are none),
// and what the player should be told, one line per output that needs it.
struct OpenedOutput {
  std::unique_ptr<midi::MidiSink> sink;
  midi::outputs::FanOutSink* fanOut = nullptr;  // the sink, or what it wraps
  std::string label;                  // the outputs' labels joined by commas, or "none"
  std::vector<std::string> warnings;  // e.g. no audio device: playing on without sound
  std::vector<std::string> errors;    // outputs that could not be opened at all
  bool silent = false;  // nothing in it can sound: no output opened, or only a synthesiser without audio
};

// choices: "synth", "virtual", "none" or part of a port's name, comma-separated (as --midi takes
// them). Each output is opened before it is added; one that fails leaves the others playing.
// An output's label is "synth", "virtual" or the port's full name.
OpenedOutput openOutput(const std::string& choices, const OutputSettings& settings);

// One output by its choice, or why it cannot be had; warning: it opened, but cannot sound.
// Runs on any thread (the output opener's).
midi::outputs::Result<midi::outputs::FanOutSink::Output> openOneOutput(const std::string& choice,
                                                                       const OutputSettings& settings,
                                                                       std::string& warning);

// The outputs' labels joined by commas, or "none".
std::string labelOf(const midi::outputs::FanOutSink& fanOut);

// The greeting a late listener gets: the three slots' programs on their channels now.
midi::outputs::Greeting slotGreeting(const SwitchModel& model);

// The system ports there are now, as "backend: name".
struct PortEntry {
  std::string backend;
  std::string name;
};
std::vector<PortEntry> systemPorts(std::vector<std::string>* remarks = nullptr);

}  // namespace quavomat::engine
