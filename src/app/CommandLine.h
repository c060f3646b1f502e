#pragma once
// The command line: where frames come from, where MIDI goes, headless runs, and start
// values for the controls (applied after start-up as if the player set them).

#include <QStringList>

#include "layout/CellAreas.h"
#include "midi/outputs/Gain.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quavomat::app {

struct Options {
  bool headless = false;
  std::string source = "camera";
  std::string midi;  // synth, virtual, none or part of a port name, comma-separated; empty: the default
  std::string name = "Quavomat";  // the MIDI client, the virtual port and the audio client
  double gain = midi::outputs::DefaultGain;  // the synthesiser's and the WAV renderer's
  std::vector<std::string> osc;              // HOST:PORT targets of the motion as OSC
  bool oscBundles = false;                   // a frame's OSC messages in one bundle
  bool oscFloatCells = false;                // /quavomat/cells as floats 0..1 instead of a blob
  std::optional<int32_t> oscIn;              // the UDP port remote control listens on
  std::string oscInFiles;                    // the folder /quavomat/instrument may open files in
  std::vector<std::string> midiIn;           // virtual or parts of port names: remote control by MIDI
  std::string midiMap;                       // empty: an instrument's map, or the default one
  std::string midiLog;
  std::string soundfont;
  std::string record;  // a Standard MIDI File of the run
  std::string wav;     // the synthesiser's sound of the run
  int32_t audioPeriodFrames = 128;
  int32_t framesPerSecond = 15;  // of the camera; 30 and 60 compare frames one 66 ms step back
  bool listMidi = false;
  bool listSources = false;
  bool stats = false;
  bool verbose = false;  // the audio and MIDI libraries' own messages on standard error
  std::optional<int64_t> frames;  // stop after this many analysed frames
  std::optional<uint32_t> seed;
  std::string language;  // "en" or "ja"; empty: the one chosen last
  std::string zoom;      // one of Zooms as text; empty: the one chosen last
  std::string theme;     // "light", "dark" or "contrast"; empty: the one chosen last
  std::string audioDriver;  // the synthesiser's; empty: the first of audioDriverPreference() that opens

  bool largeSwitches = false;
  std::optional<int32_t> chord;
  std::optional<int32_t> pattern;
  std::array<std::optional<int32_t>, 3> programs;
  std::optional<int32_t> threshold;
  std::optional<int32_t> length;
  bool velocity = false;
  bool randomChord = false;
  bool randomInstruments = false;
  std::optional<int32_t> switchTime;

  // Guards against the room's light; both off unless asked for.
  bool sceneGuard = false;
  std::optional<int32_t> sceneShare;      // percent of the cells in use
  std::optional<int32_t> calibrateSeconds;
  bool slideCatch = false;
  std::optional<int32_t> slideSteps;      // 66 ms steps back
  // Cells that never play; given: they replace an instrument's (an empty list: none).
  std::optional<std::vector<CellArea>> mutedCells;
  // The room's measures and the room set; all off unless asked for.
  bool lightMatch = false;
  bool motionModel = false;
  bool rearm = false;
  bool sizeRule = false;
  bool presence = false;
  bool room = false;
  bool sourceGiven = false;     // --source was given (an instrument's input does not override it)
  std::string instrument;       // loaded at start; the start values above override its fields
  std::string saveInstrument;   // written at the end of the run
  std::string recordVideo;      // the frames as analysed: FILE.mkv or an image pattern ending in .png
  bool loop = false;            // a file or sequence plays again from its start
  bool projector = false;       // the projector view opens with the window
};

struct ParsedCommandLine {
  enum class Outcome { Run, Exit, UsageError };
  Outcome outcome = Outcome::Run;
  Options options;
  std::string text;  // help or version text for Exit, the message for UsageError
};

// args includes the program name first, as QCoreApplication::arguments() or
// argumentsAsGiven() gives it.
ParsedCommandLine parseCommandLine(const QStringList& args);

// Why --mute-cells does not fit the grid of the switch size given (the command line's or an
// instrument's); empty when it does.
std::string mutedCellsProblem(const Options& options, bool smallSwitches);
// The cells --mute-cells marks.
CellMask mutedCellsOf(const std::vector<CellArea>& areas);

// One option as the parser knows it, for what is made from the option table at build time
// (shell completion).
struct OptionDescription {
  std::string name;
  std::string shortName;  // empty: none
  std::string valueName;  // empty: a switch without a value
  std::string help;
  bool number = false;           // a whole number from minimum to maximum
  int64_t minimum = 0;
  int64_t maximum = 0;
  std::vector<std::string> names;  // the values also taken by name, in the order of their numbers
};

// Every option of the table that --help and the parser are made from.
std::vector<OptionDescription> describeOptions();
// The arguments as the program got them. Bytes that are not UTF-8 (a Shift-JIS name from an old
// Windows disk) become lone surrogates U+DC80..U+DCFF, which fileName() turns back into the same
// bytes; everything else decodes as UTF-8.
QStringList argumentsAsGiven(int argc, char** argv);
std::string fileName(const QString& argument);

}  // namespace quavomat::app
