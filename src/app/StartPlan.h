#pragma once
// What a run starts from: the command line read and checked, with the instrument and the MIDI
// map it names, before anything opens.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/CommandLine.h"
#include "app/InstrumentStart.h"
#include "app/OutputPaths.h"
#include "engine/Engine.h"
#include "engine/MidiMap.h"
#include "engine/MidiRemote.h"
#include "engine/OscControl.h"

namespace quavomat::app {

// Says the message on standard error; status 1.
int fail(const std::string& message);
// Says the message with a pointer to --help; status 2 (a usage error).
int refuse(const std::string& message);

// A video file or an image sequence (looped, pulled, waited for as a FIFO).
bool isFileSource(const std::string& source);

// What a window run takes from the set-up it ended with last time.
struct Remembered {
  bool source = false;
  bool output = false;
  bool audioDriver = false;
};

// The command line as checked, with the instrument and the MIDI map it names read. Built in place
// (the claims hold sockets); the lambdas of a run refer to it.
struct Plan {
  Options options;
  bool headless = false;
  bool platformChosen = false;
  std::optional<StartInstrument> startInstrument;
  bool instrumentInput = false;
  std::string midiMapFile;
  engine::MidiMap midiMap = engine::defaultMidiMap();
  Remembered remembered;
  OutputClaims claims;
  // Only an instrument that was played is saved: without its start values applied (a headless
  // run whose source did not start, a run stopped while its source started) the engine holds
  // the defaults, and the saved file stays as it was, as the recordings do.
  bool instrumentPlayed = false;

  // The start values (the instrument's, else the options'), applied at the start.
  void startValues(engine::Engine& performance);
  // Saves the instrument played, when asked to; the status, or 1 when it cannot be saved.
  int saveInstrument(const engine::Engine& performance, const engine::MidiRemote* remote, int status) const;
  // The inputs of --midi-in, each said as the outputs are; false when one cannot be opened.
  std::pair<std::unique_ptr<engine::MidiRemote>, bool> openRemote(engine::Engine& performance) const;
  // Remote control's settings with the folder of --osc-in-files.
  engine::OscControlSettings remoteSettings(engine::OscControlSettings settings) const;
};

// The command line read and checked, and everything it names that can be checked before anything
// opens; an exit status when the program ends here (help, a list, a usage error, a bad file).
// plan.headless and plan.platformChosen are given.
std::optional<int> readPlan(int argc, char** argv, Plan& plan);

}  // namespace quavomat::app
