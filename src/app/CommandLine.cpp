/*
 * Turns the command line into an Options value, or into a text to print and an outcome that says
 * why the run does not start. One table describes the options, and the parser, the help text and
 * describeOptions all read it, so a new row reaches all three. argumentsAsGiven first turns argv
 * into strings that keep undecodable bytes as escapes, and fileName later turns a text value back
 * into the bytes typed. parseCommandLine runs the syntax check, then help and version, then each
 * given row's setter, and last the rules between options. The first problem found ends it.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include "analysis/MotionAnalyser.h"
#include "layout/Chords.h"
#include "layout/Patterns.h"
#include "midi/outputs/FanOut.h"
#include "midi/outputs/Gain.h"
#include "osc/OscSender.h"

#include "app/AppearanceChoices.h"
#include "app/Version.h"

#include <algorithm>
#include <cstring>

namespace quavomat::app {

namespace {

// The values index GroupTitles and set the order of the sections in the help, because helpText
// counts through the titles and compares each row's group with that count.
enum class Group { Sources, Outputs, Recording, StartValues, Running, Diagnostics };

// One title per value of Group, in the same order. A group without a title here would have its
// options left out of the help, since helpText loops over this array and not over the enum.
constexpr const char* GroupTitles[] = {"Sources", "Outputs", "Recording", "Start values", "Running", "Diagnostics"};

// A named value of a numbered option (--chord Am, --pattern drums): the name of number i.
using NameOf = const char* (*)(int64_t i);

// The longest noise calibration (the analysis keeps every sum of it).
constexpr int64_t NoiseCalibrationMaxSeconds = 60;

// Every option, in the order --help lists it. An option takes one of three shapes: a switch
// (setFlag), a whole number within [minimum, maximum], or given by name (setNumber, nameOf),
// or a text (setText, which returns the problem or an empty string). To add an option, add a
// row and, if it needs one, a field of Options.
struct OptionEntry {
  Group group = Group::Running;
  const char* name = nullptr;
  const char* shortName = nullptr;    // nullptr: none
  // toQt also reads this to decide whether the option takes a value at all, so a row with
  // setNumber or setText needs it. Without it the parser would treat the option as a switch and
  // the setter would get an empty text.
  const char* valueName = nullptr;    // nullptr: a switch without a value
  const char* help = nullptr;
  // helpText puts " Default: " before it and a full stop after it, so the text carries neither.
  const char* defaultText = nullptr;  // nullptr: no default worth naming
  // apply tries the setters in the order setFlag, setText, setNumber and uses the first that is
  // set, so a row should have just one. The rows for help and version have none, because
  // parseCommandLine answers them itself.
  void (*setFlag)(Options&) = nullptr;
  // Called only with a number already checked against minimum and maximum, or with the index of a
  // matching name. The setters cast to narrower types on the strength of that check.
  void (*setNumber)(Options&, int64_t) = nullptr;
  int64_t minimum = 0;
  int64_t maximum = 0;
  // Must give a name for each number from 0 to nameCount - 1. The index is also the value stored,
  // so names only fit an option whose numbers start at 0.
  NameOf nameOf = nullptr;
  int64_t nameCount = 0;
  // Returns the problem without the option's name, because parseCommandLine puts "--name: " in
  // front of it.
  std::string (*setText)(Options&, const std::string&) = nullptr;
  // Without this only the last value given is looked at. A repeatable setter has to add to its
  // field instead of replacing it.
  bool repeatable = false;  // may be given more than once; setText sees each value
};

// As a maximum it can never be exceeded by a 64-bit value, so the range check in apply then tests
// the minimum alone. numberProblem compares with it to say "at least" instead of naming an upper
// end.
constexpr int64_t NoUpperLimit = INT64_MAX;

// Neither this nor patternName checks its index. The loops that call them through nameOf stop at
// nameCount, which the rows set to ChordCount and PatternCount.
const char* chordName(int64_t i) { return Codetbl[static_cast<size_t>(i)].Name; }
const char* patternName(int64_t i) { return PatternNames[static_cast<size_t>(i)]; }

// The shared body of the text options that accept anything but an empty value. It returns what as
// the problem and leaves field untouched when value is empty, and otherwise stores the value and
// returns an empty string.
std::string nonEmpty(std::string& field, const std::string& value, const char* what) {
  if (value.empty()) return what;
  field = value;
  return {};
}

// The order of the rows is also the order in which given options are applied, whatever their order
// on the command line. Within a row the fields must follow the order of their declaration in
// OptionEntry, as designated initialisers require. The lambdas capture nothing, which is what lets
// them become plain function pointers.
const OptionEntry Table[] = {
    {.group = Group::Sources,
     .name = "source",
     .valueName = "SOURCE",
     .help = "Where frames come from: camera (the first camera), camera:/dev/videoN, test (a moving test pattern), a "
             "video file or URI, a single picture (photo.png or .jpg: one frame), or an image sequence such as "
             "frames/%05d.png. A window run without it (nor an instrument's input) starts from the source chosen "
             "last in the menu.",
     .defaultText = "camera",
     .setText =
         [](Options& o, const std::string& v) {
           // Kept apart from the text, since someone may type the default, camera, and the value
           // alone would not show that it was asked for.
           o.sourceGiven = true;
           return nonEmpty(o.source, v, "the source is empty");
         }},
    {.group = Group::Sources,
     .name = "loop",
     .help = "Play a video file or image sequence again from its start when it ends, each round starting from its "
             "own first picture (for installations and practice).",
     .defaultText = "off: the run ends with the source",
     .setFlag = [](Options& o) { o.loop = true; }},
    {.group = Group::Sources,
     .name = "fps",
     .valueName = "15|30|60",
     .help = "Frames per second asked of the camera and the test pattern, and the rate an image sequence is read at; "
             "a faster file is thinned to it. Above 15 each frame is compared with the one 66 ms before it, and note "
             "lengths and afterimages count in such steps, so a motion presses the same switches as at 15, up to 50 ms "
             "sooner.",
     .defaultText = "15",
     .setText = [](Options& o, const std::string& v) -> std::string {
       // The exact comparison with three texts also guards the conversion below: std::stoi throws
       // on text that is no number, and here it can only see 15, 30 or 60. A spelling such as 060
       // is refused.
       if (v != "15" && v != "30" && v != "60") return "'" + v + "' is not 15, 30 or 60";
       o.framesPerSecond = std::stoi(v);
       return {};
     }},
    {.group = Group::Sources,
     .name = "list-sources",
     .help = "List the video sources there are and exit.",
     .setFlag = [](Options& o) { o.listSources = true; }},
    {.group = Group::Outputs,
     .name = "midi",
     .valueName = "OUTPUT[,OUTPUT...]",
     .help = "Where MIDI goes: synth (the embedded synthesiser), virtual (a port named after --name that other "
             "programs connect to), or part of the name of a system port, in any case (see --list-midi); several at "
             "once separated by commas (synth,virtual), or none; the port chosen is named on standard error. Ports are "
             "looked for on the ALSA sequencer first (the one desktop programs and USB MIDI devices use), then on "
             "JACK; virtual goes to the first that runs, and when both run, that choice is said on standard error. "
             "A window run without it (nor an instrument's output) starts from the output chosen last in the menu.",
     .defaultText = "synth; none for a headless run on a file",
     .setText = [](Options& o, const std::string& v) -> std::string {
       if (v.empty()) return "the output is empty";
       const auto choices = midi::outputs::parseOutputChoices(v);
       // The parser's messages are expected to begin with "--midi: ". It is cut off here because
       // parseCommandLine adds the same prefix, which would otherwise appear twice. A message
       // shorter than the prefix would make substr throw.
       if (!choices) return choices.error().message.substr(std::string("--midi: ").size());
       // The text itself is stored and the parsed choices are dropped; parsing here only serves to
       // report a bad value early.
       o.midi = v;
       return {};
     }},
    {.group = Group::Outputs,
     .name = "name",
     .valueName = "NAME",
     .help = "Name of the MIDI client and its virtual port (NAME:NAME) and of the synthesiser's JACK client "
             "(NAME-synth), so that instances can be told apart; a name in use is an error, never changed.",
     .defaultText = "Quavomat",
     .setText = [](Options& o, const std::string& v) -> std::string {
       // JACK takes at most 63 bytes and keeps ':' between client and port.
       if (v.empty() || v.size() > 63 || v.find(':') != std::string::npos)
         return "'" + v + "' is not a name of 1 to 63 bytes without ':'";
       // The length tested above is in bytes of UTF-8, not characters: a name of 40 letters that
       // take two bytes each counts as 80 and is refused.
       o.name = v;
       return {};
     }},
    {.group = Group::Outputs,
     .name = "gain",
     .valueName = "0..2",
     .help = "Loudness of the synthesiser and of --wav alike (FluidSynth's gain).",
     .defaultText = "0.8",
     .setText = [](Options& o, const std::string& v) -> std::string {
       bool ok = false;
       const double g = QString::fromStdString(v).toDouble(&ok);
       if (!ok || !(g >= midi::outputs::MinGain && g <= midi::outputs::MaxGain)) return "'" + v + "' is not a number from 0 to 2";
       o.gain = g;
       return {};
     }},
    {.group = Group::Outputs,
     .name = "soundfont",
     .valueName = "FILE",
     .help = "General MIDI soundfont (SF2 or SF3) for the synthesiser; one that does not load is an error.",
     .defaultText = "the first one installed, such as TimGM6mb",
     .setText = [](Options& o, const std::string& v) { return nonEmpty(o.soundfont, v, "the file name is empty"); }},
    {.group = Group::Outputs,
     .name = "audio-driver",
     .valueName = "jack|pulseaudio|alsa|pipewire",
     .help = "FluidSynth's audio driver for the synthesiser; one that is not built in or does not open is an error. "
             "A window run keeps it, and starts from it next time without the option (then one that does not open "
             "gives way to the default).",
     .defaultText = "the first that opens, in the order pipewire, pulseaudio, alsa, jack",
     .setText = [](Options& o, const std::string& v) { return nonEmpty(o.audioDriver, v, "the driver's name is empty"); }},
    {.group = Group::Outputs,
     .name = "audio-period",
     .valueName = "16..8192",
     .help = "Frames per audio period of the synthesiser, two periods at 48 kHz; more for a device that crackles.",
     .defaultText = "128, about 5 ms",
     .setNumber = [](Options& o, int64_t v) { o.audioPeriodFrames = static_cast<int32_t>(v); },
     .minimum = 16,
     .maximum = 8192},
    {.group = Group::Outputs,
     .name = "list-midi",
     .help = "List the MIDI outputs there are and exit.",
     .setFlag = [](Options& o) { o.listMidi = true; }},
    {.group = Group::Outputs,
     .name = "midi-in",
     .valueName = "SOURCE",
     .help = "Take MIDI in to move the panel's controls and run the panic (see docs/remote.md): virtual (a port "
             "NAME:in that other programs connect to, NAME after --name), or part of the name of a system port that "
             "sends MIDI, in any case, on the ALSA sequencer first, then on JACK. May be given more than once.",
     .defaultText = "none",
     .setText = [](Options& o, const std::string& v) -> std::string {
       if (v.empty()) return "the input is empty";
       // The option is repeatable, so apply runs once per value and o.midiIn holds those accepted
       // before this one. The comparison is of the whole text, letter case included.
       if (std::find(o.midiIn.begin(), o.midiIn.end(), v) != o.midiIn.end()) return "'" + v + "' is given twice";
       o.midiIn.push_back(v);
       return {};
     },
     .repeatable = true},
    {.group = Group::Outputs,
     .name = "midi-map",
     .valueName = "FILE",
     .help = "What incoming MIDI does, as a JSON file (docs/remote.md); it replaces an instrument's map.",
     .defaultText = "program changes on channels 1-3 to the programs, notes 60-71 and controllers 20-27 on "
                    "channel 16 to the chord and the other controls, All Notes Off to the panic",
     .setText = [](Options& o, const std::string& v) { return nonEmpty(o.midiMap, v, "the file name is empty"); }},
    {.group = Group::Outputs,
     .name = "osc",
     .valueName = "HOST:PORT",
     .help = "Send the motion as OSC over UDP to HOST:PORT, per analysed frame: /quavomat/frame, /quavomat/release "
             "and /quavomat/press for each note-off and press, /quavomat/cells with the afterimage levels (see "
             "docs/osc.md). May be given more than once.",
     .defaultText = "none",
     .setText = [](Options& o, const std::string& v) -> std::string {
       // Checks the target but stores the text, as --midi does. The message's leading "--osc: " is
       // removed for the same reason as there: parseCommandLine puts it back.
       const auto target = osc::parseOscTarget(v);
       if (!target) return target.error().message.substr(std::string("--osc: ").size());
       o.osc.push_back(v);
       return {};
     },
     .repeatable = true},
    {.group = Group::Outputs,
     .name = "osc-bundles",
     .help = "With --osc: send each analysed frame's messages in one OSC bundle (one datagram) whose time tag is the "
             "moment the frame's analysis began, as controllers' software reads them.",
     .defaultText = "off: one datagram per message",
     .setFlag = [](Options& o) { o.oscBundles = true; }},
    {.group = Group::Outputs,
     .name = "osc-cells",
     .valueName = "blob|floats",
     .help = "With --osc: /quavomat/cells carries the afterimage levels as a blob of bytes 0..15, or as one float "
             "from 0 to 1 per cell.",
     .defaultText = "blob",
     .setText = [](Options& o, const std::string& v) -> std::string {
       const auto format = osc::parseCellsFormat(v);
       if (!format) return "'" + v + "' is neither blob nor floats";
       // Two formats fit in a bool: floats stores true and blob stores false. The field therefore
       // cannot show whether blob was typed, which is why parseCommandLine asks the parser about
       // this option.
       o.oscFloatCells = *format == osc::CellsFormat::Floats;
       return {};
     }},
    {.group = Group::Outputs,
     .name = "osc-in",
     .valueName = "PORT",
     .help = "Take remote control as OSC on UDP port PORT, IPv6 and IPv4 alike: /quavomat/control/NAME i for every "
             "control of the panel, /quavomat/panic, /quavomat/state (the current values are sent back) and "
             "/quavomat/instrument s (see docs/osc.md). A port in use is an error.",
     .defaultText = "none",
     .setNumber = [](Options& o, int64_t v) { o.oscIn = static_cast<int32_t>(v); },
     .minimum = 1,
     .maximum = 65535},
    {.group = Group::Outputs,
     .name = "osc-in-files",
     .valueName = "FOLDER",
     .help = "With --osc-in: /quavomat/instrument may open saved instruments in FOLDER (a name relative to it, or a "
             "path inside it); nothing outside it.",
     .defaultText = "none: /quavomat/instrument is refused",
     .setText = [](Options& o, const std::string& v) { return nonEmpty(o.oscInFiles, v, "the folder name is empty"); }},
    {.group = Group::Recording,
     .name = "record",
     .valueName = "FILE.mid",
     .help = "Record everything sent as a Standard MIDI File.",
     .setText = [](Options& o, const std::string& v) { return nonEmpty(o.record, v, "the file name is empty"); }},
    {.group = Group::Recording,
     .name = "wav",
     .valueName = "FILE.wav",
     .help = "Render the synthesiser's sound of the run into a WAV file.",
     .setText = [](Options& o, const std::string& v) { return nonEmpty(o.wav, v, "the file name is empty"); }},
    {.group = Group::Recording,
     .name = "midi-log",
     .valueName = "FILE",
     .help = "Write every MIDI message sent to FILE, one line each: <frame> <bytes> (frame 0 is start-up).",
     .setText = [](Options& o, const std::string& v) { return nonEmpty(o.midiLog, v, "the file name is empty"); }},
    {.group = Group::Recording,
     .name = "record-video",
     .valueName = "FILE",
     .help = "Record the frames exactly as analysed (160 x 120, lossless) for rehearsal: FFV1 in Matroska for a name "
             "ending in .mkv, or one PNG per frame for a pattern such as rehearsal/frame%05d.png. Given back as "
             "--source with the same options, it plays the same MIDI. A video file is completed at the end through a hidden "
             "temporary; a run whose source did not start, or that analysed no frame, leaves an existing one as it was. "
             "A headless run on a file waits for the encoder, so every frame is kept; a live run never waits, and a "
             "frame the encoder is too far behind for is not recorded: the end says how many (status 1).",
     .defaultText = "none",
     .setText = [](Options& o, const std::string& v) { return nonEmpty(o.recordVideo, v, "the file name is empty"); }},
    {.group = Group::StartValues,
     .name = "instrument",
     .valueName = "FILE",
     .help = "Load a saved instrument (docs/instrument-format.md) at start; the other start values given override "
             "its fields, and one that lays the switches out again (--pattern, --chord, --large-switches) discards "
             "its switch edits. Its input and output are used unless --source or --midi is given.",
     .defaultText = "none",
     .setText = [](Options& o, const std::string& v) { return nonEmpty(o.instrument, v, "the file name is empty"); }},
    {.group = Group::StartValues,
     .name = "save-instrument",
     .valueName = "FILE",
     .help = "Save the instrument as it stands at the end of the run. A headless run whose source did not start, "
             "and a run stopped while its source started, save nothing and leave FILE as it was.",
     .defaultText = "none",
     .setText =
         [](Options& o, const std::string& v) { return nonEmpty(o.saveInstrument, v, "the file name is empty"); }},
    {.group = Group::StartValues,
     .name = "pattern",
     .valueName = "NAME|0..8",
     .help =
         "Switch layout: 0 arc, 1 grid, 2 row, 3 two-rows, 4 three-rows, 5 columns, 6 five-points, 7 scale, 8 drums.",
     .defaultText = "arc (0)",
     .setNumber = [](Options& o, int64_t v) { o.pattern = static_cast<int32_t>(v); },
     .minimum = 0,
     .maximum = PatternCount - 1,
     .nameOf = patternName,
     .nameCount = PatternCount},
    {.group = Group::StartValues,
     .name = "chord",
     .valueName = "NAME|0..11",
     .help = "Chord, by name as the window shows it (C Cm D Dm E Em F Fm A Am B Bm) or by number.",
     .defaultText = "C (0)",
     .setNumber = [](Options& o, int64_t v) { o.chord = static_cast<int32_t>(v); },
     .minimum = 0,
     .maximum = ChordCount - 1,
     .nameOf = chordName,
     .nameCount = ChordCount},
    {.group = Group::StartValues,
     .name = "program1",
     .valueName = "0..127",
     .help = "Program of instrument 1, counted from 0 as the window shows it (0 Acoustic Grand Piano; General MIDI's "
             "numbers less one).",
     .defaultText = "0 (Acoustic Grand Piano)",
     .setNumber = [](Options& o, int64_t v) { o.programs[0] = static_cast<int32_t>(v); },
     .minimum = 0,
     .maximum = 127},
    {.group = Group::StartValues,
     .name = "program2",
     .valueName = "0..127",
     .help = "Program of instrument 2, counted from 0.",
     .defaultText = "16 (Drawbar Organ)",
     .setNumber = [](Options& o, int64_t v) { o.programs[1] = static_cast<int32_t>(v); },
     .minimum = 0,
     .maximum = 127},
    {.group = Group::StartValues,
     .name = "program3",
     .valueName = "0..127",
     .help = "Program of instrument 3, counted from 0.",
     .defaultText = "32 (Acoustic Bass)",
     .setNumber = [](Options& o, int64_t v) { o.programs[2] = static_cast<int32_t>(v); },
     .minimum = 0,
     .maximum = 127},
    {.group = Group::StartValues,
     .name = "threshold",
     .valueName = "0..255",
     .help = "Motion threshold: how much a cell must darken to play.",
     .defaultText = "30",
     .setNumber = [](Options& o, int64_t v) { o.threshold = static_cast<int32_t>(v); },
     .minimum = 0,
     .maximum = 255},
    {.group = Group::StartValues,
     .name = "length",
     .valueName = "1..15",
     .help = "Note length in analysed frames, 15 to the second.",
     .defaultText = "7, 0.5 s",
     .setNumber = [](Options& o, int64_t v) { o.length = static_cast<int32_t>(v); },
     .minimum = 1,
     .maximum = 15},
    {.group = Group::StartValues,
     .name = "velocity",
     .help = "Loudness follows the strength of the motion.",
     .defaultText = "off, velocity 96",
     .setFlag = [](Options& o) { o.velocity = true; }},
    {.group = Group::StartValues,
     .name = "large-switches",
     .help = "Start with large switches (a 20 x 15 grid).",
     .defaultText = "small, 32 x 24",
     .setFlag = [](Options& o) { o.largeSwitches = true; }},
    {.group = Group::StartValues,
     .name = "random-chord",
     .help = "Change the chord at random.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.randomChord = true; }},
    {.group = Group::StartValues,
     .name = "random-instruments",
     .help = "Change the instruments at random.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.randomInstruments = true; }},
    {.group = Group::StartValues,
     .name = "switch-time",
     .valueName = "1..5",
     .help = "Seconds between random changes.",
     .defaultText = "4",
     .setNumber = [](Options& o, int64_t v) { o.switchTime = static_cast<int32_t>(v); },
     .minimum = 1,
     .maximum = 5},
    {.group = Group::StartValues,
     .name = "scene-guard",
     .help = "Hold back a frame in which much of the picture changed at once (the camera's automatic exposure, a "
             "lamp): it presses nothing and raises no afterimage.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.sceneGuard = true; }},
    {.group = Group::StartValues,
     .name = "scene-share",
     .valueName = "1..100",
     .help = "With --scene-guard: the percentage of the cells above the threshold beyond which a frame is held back.",
     .defaultText = "15",
     .setNumber = [](Options& o, int64_t v) { o.sceneShare = static_cast<int32_t>(v); },
     .minimum = 1,
     .maximum = 100},
    {.group = Group::StartValues,
     .name = "calibrate",
     .valueName = "1..60",
     .help = "Learn each cell's noise over the first SECONDS while nobody moves, and raise the threshold of the cells "
             "whose noise reaches it; the others keep the threshold exactly.",
     .defaultText = "off",
     .setNumber = [](Options& o, int64_t v) { o.calibrateSeconds = static_cast<int32_t>(v); },
     .minimum = 1,
     .maximum = NoiseCalibrationMaxSeconds},
    {.group = Group::StartValues,
     .name = "slide-catch",
     .help = "Also press a switch that a hand slides into over several frames, too slowly for any one frame to pass "
             "the threshold: each frame is compared with the one --slide-steps steps before it as well.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.slideCatch = true; }},
    {.group = Group::StartValues,
     .name = "slide-steps",
     .valueName = "2..8",
     .help = "With --slide-catch: how many frame steps of 66 ms back the slower comparison reaches.",
     .defaultText = "2",
     .setNumber = [](Options& o, int64_t v) { o.slideSteps = static_cast<int32_t>(v); },
     .minimum = 2,
     .maximum = 8},
    {.group = Group::StartValues,
     .name = "mute-cells",
     .valueName = "AREA[,AREA...]|none",
     .help = "Cells that never play, such as a walkway behind the performer: each AREA is COLUMNS:ROWS of the switch "
             "map, a cell number or a range FIRST-LAST counted from 0 at the left and the top (0-31:20-23 is the "
             "bottom four rows of the small grid, 5:3 one cell). They press nothing, are shown dimmed and are left "
             "out of the scene guard's share; none clears an instrument's.",
     .defaultText = "none",
     .setText = [](Options& o, const std::string& v) -> std::string {
       // Collected apart and moved into the options only when each area has parsed, so a bad area
       // in the middle leaves o.mutedCells as it was.
       std::vector<CellArea> areas;
       if (v != "none") {
         // The <= lets the loop run once more when start equals the length, so an empty value or a
         // trailing comma hands an empty piece to parseCellArea instead of being skipped in
         // silence.
         for (size_t start = 0; start <= v.size();) {
           // The minimum turns npos, for the last piece, into the length. In "0-31:20-23,5:3", 14
           // characters long, the comma is at 10 and the first piece is 0 to 9; the next starts at
           // 11, finds no comma and ends at 14, and start becomes 15, which ends the loop.
           const size_t comma = std::min(v.find(',', start), v.size());
           std::string problem;
           const std::optional<CellArea> area = parseCellArea(std::string_view(v).substr(start, comma - start), problem);
           if (!area) return problem;
           areas.push_back(*area);
           start = comma + 1;
         }
       }
       // For "none" this stores an empty list, which differs from leaving the field unset: the
       // player did ask for no muted cells, and that is what can clear those of an instrument.
       o.mutedCells = std::move(areas);
       return {};
     }},
    {.group = Group::StartValues,
     .name = "light-match",
     .help = "Match the older frame's brightness to the new one's, band by band of cells, before comparing them, so "
             "that exposure steps and a flickering lamp seen through a rolling shutter do not darken the picture.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.lightMatch = true; }},
    {.group = Group::StartValues,
     .name = "motion-model",
     .help = "Learn each cell's normal motion as the run goes (a swaying body, a flickering lamp) and raise the "
             "threshold of the cells whose normal motion reaches it; a still cell keeps the threshold exactly.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.motionModel = true; }},
    {.group = Group::StartValues,
     .name = "rearm",
     .help = "A switch that was pressed presses again only after its cell has been seen free, so that a hand resting "
             "or moving within a cell plays once.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.rearm = true; }},
    {.group = Group::StartValues,
     .name = "size-rule",
     .help = "A region of moving cells taller than half the picture and upright (someone walking behind the "
             "performer) presses only with the cells at its top, where the hand of a raised arm is. --room runs it "
             "while some cells are muted.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.sizeRule = true; }},
    {.group = Group::StartValues,
     .name = "presence",
     .help = "Press a switch when a hand has come to cover most of its cell, compared with the room as it looks "
             "without it (learned as the run goes, matched to each frame's brightness row by row), however slowly "
             "the hand came; in place of the comparison with the frame before. The threshold is then the "
             "darkening of a covered pixel.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.presence = true; }},
    {.group = Group::StartValues,
     .name = "room",
     .help = "Turn on the measures for a real room that the room benchmark shows best: --presence and, while "
             "some cells are muted, --size-rule.",
     .defaultText = "off",
     .setFlag = [](Options& o) { o.room = true; }},
    {.group = Group::Running,
     .name = "headless",
     .help = "Run without a window.",
     .setFlag = [](Options& o) { o.headless = true; }},
    {.group = Group::Running,
     .name = "projector",
     .help = "Open the projector view with the window: the picture and the switches as large as the screen (F11: "
             "full screen).",
     .defaultText = "closed; open it from the 表示 menu",
     .setFlag = [](Options& o) { o.projector = true; }},
    {.group = Group::Running,
     .name = "frames",
     .valueName = "N",
     .help = "Stop after N analysed frames.",
     .defaultText = "run until the source ends or Ctrl-C",
     .setNumber = [](Options& o, int64_t v) { o.frames = v; },
     .minimum = 1,
     .maximum = NoUpperLimit},
    {.group = Group::Running,
     .name = "seed",
     .valueName = "0..4294967295",
     .help = "Seed of the random changes, to repeat a run.",
     .defaultText = "from the clock",
     .setNumber = [](Options& o, int64_t v) { o.seed = static_cast<uint32_t>(v); },
     .minimum = 0,
     .maximum = UINT32_MAX},
    {.group = Group::Running,
     .name = "language",
     .valueName = "en|ja",
     .help = "Language of the window, kept for the next start (the menu 言語 changes it too).",
     .defaultText = "the one chosen last, at first ja",
     .setText = [](Options& o, const std::string& v) -> std::string {
       if (v != "en" && v != "ja") return "'" + v + "' is neither en nor ja";
       o.language = v;
       return {};
     }},
    {.group = Group::Running,
     .name = "zoom",
     .valueName = "1|1.25|1.5|2",
     .help = "Scale the whole window, its fonts and views by this factor, kept for the next start (the menu 表示 "
             "changes it too).",
     .defaultText = "the one chosen last, at first 1",
     .setText = [](Options& o, const std::string& v) -> std::string {
       // parseZoom only decides whether the text is acceptable; the text is what gets stored. An
       // empty o.zoom thus means the option was not given, which the check against --headless
       // relies on.
       if (!parseZoom(v)) return "'" + v + "' is none of 1, 1.25, 1.5 and 2";
       o.zoom = v;
       return {};
     }},
    {.group = Group::Running,
     .name = "theme",
     .valueName = "light|dark|contrast",
     .help = "Colours of the window: light, dark, or contrast (white on black, a wide focus frame, switch colours "
             "that red-green colour blindness tells apart), kept for the next start (the menu 表示 changes it too).",
     .defaultText = "the one chosen last, at first light",
     .setText = [](Options& o, const std::string& v) -> std::string {
       // Handled like --zoom: checked by parsing, stored as text, and empty when not given.
       if (!parseTheme(v)) return "'" + v + "' is none of light, dark and contrast";
       o.theme = v;
       return {};
     }},
    {.group = Group::Diagnostics,
     .name = "stats",
     .help =
         "At the end of a headless run, print the frames analysed and delivered, the latency from a frame's arrival "
         "and, on a live source, from its capture to its first note-on, and the synthesiser's audio latency.",
     .setFlag = [](Options& o) { o.stats = true; }},
    {.group = Group::Diagnostics,
     .name = "verbose",
     .help = "Show the audio, MIDI and video libraries' own messages.",
     .setFlag = [](Options& o) { o.verbose = true; }},
    {.group = Group::Diagnostics, .name = "help", .shortName = "h", .help = "Show this help and exit."},
    {.group = Group::Diagnostics, .name = "version", .shortName = "v", .help = "Show the version and exit."},
};

constexpr const char* ExitStatuses =
    "Exit status:\n"
    "  0  the run ended: the source ended, --frames were analysed, or Ctrl-C or the window closed\n"
    "     (also while the source was starting)\n"
    "  1  a source, an output or a file failed, or another running quavomat is writing an output\n"
    "  2  a bad option or value\n";

// Builds the Qt option under its long name and, if there is one, its short name, so isSet with the
// long name also answers for -h and -v. help and version are registered as ordinary options, which
// leaves printing and exiting to the caller instead of Qt.
QCommandLineOption toQt(const OptionEntry& entry) {
  QStringList names;
  if (entry.shortName) names << entry.shortName;
  names << entry.name;
  return entry.valueName ? QCommandLineOption(names, entry.help, entry.valueName) : QCommandLineOption(names, entry.help);
}

// Words wrapped to width, every line but the first indented by indent.
std::string wrapped(const std::string& text, size_t indent, size_t width) {
  // The first line gets no indent because the caller has already filled the columns to its left;
  // the width still counts indent for it. A word longer than the room left on an empty line is not
  // split and runs past width.
  std::string out, line;
  size_t start = 0;
  const auto flush = [&] {
    out += (out.empty() ? "" : "\n" + std::string(indent, ' ')) + line;
    line.clear();
  };
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the space before the word. With indent 26 and width 100 a line holds 74 characters:
    // after 70 of them a word of three still fits (26 + 70 + 1 + 3 = 100), and one of four starts
    // a new line. An empty line is never flushed here, so a long first word makes no blank line.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) flush();
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  // The last line has no following word to push it out, so it is written here.
  if (!line.empty()) flush();
  return out;
}

// Lays out two columns: the option's names and value from the left, its help from column 26 up to
// 100. It goes through the whole table once per group, so rows of one group need not stand
// together, and within a group they keep the table's order.
std::string helpText() {
  constexpr size_t Column = 26;
  constexpr size_t Width = 100;
  std::string out =
      "Usage: quavomat [options]\n"
      "Quavomat turns a camera into a field of invisible MIDI switches.\n";
  for (size_t g = 0; g < std::size(GroupTitles); ++g) {
    out += std::string("\n") + GroupTitles[g] + ":\n";
    for (const OptionEntry& entry : Table) {
      if (static_cast<size_t>(entry.group) != g) continue;
      std::string head = "  ";
      if (entry.shortName) head += std::string("-") + entry.shortName + ", ";
      head += std::string("--") + entry.name;
      if (entry.valueName) head += std::string(" ") + entry.valueName;
      std::string help = entry.help;
      if (entry.defaultText) help += std::string(" Default: ") + entry.defaultText + ".";
      // Keeps at least two spaces between the columns and the subtraction below from wrapping
      // around. "  --chord NAME|0..11" has 20 characters and is padded with six; "  --midi
      // OUTPUT[,OUTPUT...]" has 27, so its help starts on the next line.
      if (head.size() + 2 > Column)
        out += head + "\n" + std::string(Column, ' ');
      else
        out += head + std::string(Column - head.size(), ' ');
      out += wrapped(help, Column, Width) + "\n";
    }
  }
  out += std::string("\n") + ExitStatuses;
  // Last, so that the man page's ENVIRONMENT takes it and the exit statuses keep theirs.
  const std::string kernel = std::string(MotionAnalyser::KernelVariable) + "=NAME";
  // Two leading spaces, the variable and the padding add up to Column. Unlike the options above
  // there is no branch for a long name: the variable with "=NAME" must stay within 24 characters,
  // or the unsigned subtraction wraps around.
  out += "\nEnvironment:\n  " + kernel + std::string(Column - 2 - kernel.size(), ' ') +
         wrapped("The frame analysis's kernel, for benchmarks and bug reports: reference (the plain loop), ssse3, "
                 "avx2 or avx512. A name this processor cannot run is refused. Default: the fastest this "
                 "processor runs at the grid's cell size.",
                 Column, Width) +
         "\n";
  return out;
}

// Words the message for a value that apply has refused, and does not test the value again. --chord
// Gm gets the list of names and the range, --chord 12 only "from 0 to 11", and --frames 0 "at
// least 1".
std::string numberProblem(const OptionEntry& entry, const QString& text) {
  std::string names;
  for (int64_t i = 0; i < entry.nameCount; ++i) names += std::string(i ? " " : "") + entry.nameOf(i);
  // Tells an attempt at a number from an attempt at a name: digits and signs only count as a
  // number. An empty text counts as a name, so a named option then lists its names.
  bool digits = !text.isEmpty();
  for (const QChar c : text) digits = digits && (c.isDigit() || c == '-' || c == '+');
  if (entry.nameOf && !digits)
    return "'" + text.toStdString() + "' is not one of " + names + " nor a number from " +
           std::to_string(entry.minimum) + " to " + std::to_string(entry.maximum);
  if (entry.maximum == NoUpperLimit)
    return "'" + text.toStdString() + "' is not a whole number of at least " + std::to_string(entry.minimum);
  return "'" + text.toStdString() + "' is not a whole number from " + std::to_string(entry.minimum) + " to " +
         std::to_string(entry.maximum);
}

// The problem with the value, or an empty string once it is stored.
std::string apply(const OptionEntry& entry, const QString& text, Options& o) {
  // Tested first because a switch has no value, and the text passed for it is empty. Giving a
  // switch can therefore only turn its setting on.
  if (entry.setFlag) {
    entry.setFlag(o);
    return {};
  }
  // Text values go through fileName so that a path with bytes that are not UTF-8 reaches the
  // setter exactly as typed. Numbers and names below need no such care and are read from the
  // QString.
  if (entry.setText) return entry.setText(o, fileName(text));
  if (!entry.setNumber) return {};
  // Names are tried before numbers and must match in full, letter case included. The index becomes
  // the value: with the patterns in the order the help gives, drums stores 8, the same as typing
  // 8. Options without names have nameCount 0 and skip this.
  for (int64_t i = 0; i < entry.nameCount; ++i) {
    if (text == entry.nameOf(i)) {
      entry.setNumber(o, i);
      return {};
    }
  }
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  // toLongLong sets ok to false for text that is no decimal number and for one too large for 64
  // bits. The range is tested on the 64-bit value, before a setter casts it, so 4294967296 for
  // --seed is refused and cannot wrap to 0.
  if (!ok || value < entry.minimum || value > entry.maximum) return numberProblem(entry, text);
  entry.setNumber(o, value);
  return {};
}

}  // namespace

// Gives other code the option list without exposing the table or its function pointers. The rows
// for help and version are included, and the default's text is not passed on.
std::vector<OptionDescription> describeOptions() {
  std::vector<OptionDescription> out;
  for (const OptionEntry& entry : Table) {
    OptionDescription& d = out.emplace_back();
    d.name = entry.name;
    // The null test is needed because assigning a null pointer to a std::string is undefined; the
    // field keeps its initial value instead.
    if (entry.shortName) d.shortName = entry.shortName;
    if (entry.valueName) d.valueName = entry.valueName;
    d.help = entry.help;
    // False for switches and texts alike; the two are told apart by whether valueName was filled
    // in. The minimum and maximum mean something only where this is true.
    d.number = entry.setNumber != nullptr;
    d.minimum = entry.minimum;
    d.maximum = entry.maximum;
    for (int64_t i = 0; i < entry.nameCount; ++i) d.names.emplace_back(entry.nameOf(i));
  }
  return out;
}

namespace {

// The length of the valid UTF-8 sequence at text, or 0 (overlong forms, surrogates and values
// past U+10FFFF are not valid).
size_t validUtf8Length(const unsigned char* text, size_t left) {
  // Reads the first byte without looking at left, so the caller must have at least one byte
  // remaining.
  const unsigned char lead = text[0];
  size_t length = 0;
  uint32_t value = 0;
  if (lead < 0x80) return 1;
  // The lead byte gives the length and the top bits of the value. 0x80 to 0xBF are continuation
  // bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would pass U+10FFFF, so
  // they all fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
  else return 0;
  // A sequence cut off by the end of the argument is invalid, and the loop below must not read
  // past that end.
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC, the euro sign.
    value = value << 6 | (text[i] & 0x3F);
  }
  // What the lead byte alone cannot rule out: E0 80 80 is an overlong form, ED A0 80 gives the
  // surrogate 0xD800, and F4 90 80 80 gives 0x110000. Two-byte forms need no test, since a lead of
  // 0xC2 already means at least 0x80.
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
    return 0;
  return length;
}

// An undecodable byte b is carried in a QString as the single unit 0xDC00 + b, which lies between
// 0xDC80 and 0xDCFF. These are low surrogates, and valid text has one only after a high surrogate,
// so a lone one can be recognised. argumentsAsGiven and fileName must use the same base.
constexpr char16_t EscapedByte = 0xDC00;

}  // namespace

// Decodes argv without losing anything: valid UTF-8 becomes ordinary characters and each other
// byte an escape that fileName can undo. A plain conversion would replace such bytes, and a file
// with that name could then not be opened.
QStringList argumentsAsGiven(int argc, char** argv) {
  QStringList args;
  for (int a = 0; a < argc; ++a) {
    const auto* text = reinterpret_cast<const unsigned char*>(argv[a]);
    const size_t size = std::strlen(argv[a]);
    QString arg;
    for (size_t i = 0; i < size;) {
      const size_t length = validUtf8Length(text + i, size - i);
      if (length == 0) {
        // Only one byte is consumed, so decoding resumes at the very next one. C3 28 becomes the
        // unit 0xDCC3 followed by an ordinary "(". The byte is at least 0x80 here, as smaller ones
        // are always valid.
        arg += QChar(static_cast<char16_t>(EscapedByte + text[i]));
        ++i;
      } else {
        arg += QString::fromUtf8(reinterpret_cast<const char*>(text + i), static_cast<qsizetype>(length));
        i += length;
      }
    }
    args.push_back(arg);
  }
  return args;
}

// The reverse of argumentsAsGiven: ordinary characters become UTF-8 and each escape becomes its
// single byte again. It works on a part of an argument too, such as the value after "=", since
// escapes stand for themselves.
std::string fileName(const QString& argument) {
  std::string bytes;
  // Start of the ordinary characters not yet copied. They are converted as whole runs and not unit
  // by unit, because the two halves of a surrogate pair have to be encoded together.
  qsizetype runStart = 0;
  const auto flush = [&](qsizetype end) {
    bytes += argument.mid(runStart, end - runStart).toStdString();
  };
  for (qsizetype i = 0; i < argument.size(); ++i) {
    const char16_t unit = argument[i].unicode();
    // Tells the second half of a real pair from an escape: U+1F480 is D83D DC80, and its DC80 must
    // not turn into the byte 0x80. An escape never directly follows a high surrogate, since
    // argumentsAsGiven produces those only with their partner.
    const bool afterHigh = i > 0 && argument[i - 1].isHighSurrogate();
    if (unit >= EscapedByte + 0x80 && unit <= EscapedByte + 0xFF && !afterHigh) {
      flush(i);
      bytes += static_cast<char>(unit - EscapedByte);
      // Skips the escape itself. Two escapes in a row leave an empty run between them, and flush
      // then adds nothing.
      runStart = i + 1;
    }
  }
  // Copies what follows the last escape, which is the whole argument when there was none.
  flush(argument.size());
  return bytes;
}

// Expects args[0] to be the program's name, which Qt's parser skips. For undecodable file names to
// survive, args should come from argumentsAsGiven. On a usage error the options in the result may
// be partly filled in.
ParsedCommandLine parseCommandLine(const QStringList& args) {
  ParsedCommandLine result;
  QCommandLineParser parser;
  for (const OptionEntry& entry : Table) parser.addOption(toQt(entry));

  // Returns a copy of result, so each check below can report and leave in one statement. The text
  // has no program name or final newline.
  auto usage = [&](const QString& message) {
    result.outcome = ParsedCommandLine::Outcome::UsageError;
    result.text = message.toStdString();
    return result;
  };
  // parse only reports a problem, whereas QCommandLineParser's process would print it and end the
  // program itself.
  if (!parser.parse(args)) return usage(parser.errorText());
  if (!parser.positionalArguments().isEmpty())
    return usage(QString("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  // Comes after the syntax check but before any value is read: --help --fps 7 shows the help,
  // while --help with an unknown option is still a usage error. With both --help and --version,
  // the help wins.
  if (parser.isSet("help")) {
    result.outcome = ParsedCommandLine::Outcome::Exit;
    result.text = helpText();
    return result;
  }
  if (parser.isSet("version")) {
    result.outcome = ParsedCommandLine::Outcome::Exit;
    result.text = std::string("quavomat ") + ProgramVersion + "\n";
    return result;
  }
  for (const OptionEntry& entry : Table) {
    if (!parser.isSet(entry.name)) continue;
    // value gives the last one when an option is repeated, so --fps 15 --fps 30 runs at 30 and the
    // earlier value is not even checked. For a switch it gives an empty text, and the one-element
    // list still makes apply run once.
    const QStringList values = entry.repeatable ? parser.values(entry.name) : QStringList{parser.value(entry.name)};
    for (const QString& value : values) {
      const std::string problem = apply(entry, value, result.options);
      // Both texts go into one arg call, which fills the two places in a single pass. With chained
      // calls, a "%2" inside a text already inserted would be taken for a place to fill.
      if (!problem.empty()) return usage(QString("--%1: %2").arg(entry.name, QString::fromStdString(problem)));
    }
  }
  // Checks between options wait until the whole table has been applied, so neither the order typed
  // nor the order of the rows matters. The tables' minimums of 1 for this option and 2 for
  // --slide-steps mean that a given value is never zero.
  if (result.options.sceneShare && !result.options.sceneGuard) return usage("--scene-share: only with --scene-guard");
  if (result.options.slideSteps && !result.options.slideCatch) return usage("--slide-steps: only with --slide-catch");
  if (result.options.osc.empty() && result.options.oscBundles) return usage("--osc-bundles: only with --osc");
  // Asks the parser and not the options, because --osc-cells blob stores false and would leave no
  // trace of having been given.
  if (result.options.osc.empty() && parser.isSet("osc-cells")) return usage("--osc-cells: only with --osc");
  // Port 0 is below the table's minimum, so a false o.oscIn can only mean that --osc-in was not
  // given.
  if (!result.options.oscIn && !result.options.oscInFiles.empty()) return usage("--osc-in-files: only with --osc-in");
  // Without an instrument the grid is the command line's; an instrument's is checked once it is read.
  if (result.options.instrument.empty())
    if (const std::string problem = mutedCellsProblem(result.options, !result.options.largeSwitches); !problem.empty())
      return usage(QString::fromStdString("--mute-cells: " + problem));
  if (result.options.projector && result.options.headless)
    return usage("--projector: the projector view needs the window; it cannot go with --headless");
  if (!result.options.zoom.empty() && result.options.headless)
    return usage("--zoom: the zoom is the window's; it cannot go with --headless");
  if (!result.options.theme.empty() && result.options.headless)
    return usage("--theme: the theme is the window's; it cannot go with --headless");
  // Checked here so that a bad value stops the program before anything opens.
  if (const KernelRequest kernel = MotionAnalyser::RequestedKernel(); !kernel.problem.empty())
    return usage(QString::fromStdString(kernel.problem));
  // The outcome still has its initial value here, as only Exit and UsageError are ever set in this
  // function.
  return result;
}

// Checks the areas against the grid in use, 32 x 24 with small switches and 20 x 15 with large
// ones, and returns the first problem. The same text can suit one grid only: 0-31:20-23 lies
// within the small grid, but the large one ends at column 19 and row 14. Options without
// --mute-cells, or with none, have no problem.
std::string mutedCellsProblem(const Options& options, bool smallSwitches) {
  if (!options.mutedCells) return {};
  for (const CellArea& area : *options.mutedCells)
    if (std::string problem = cellAreaProblem(area, smallSwitches ? 32 : 20, smallSwitches ? 24 : 15); !problem.empty())
      return problem;
  return {};
}

// Adds the areas one after another to a mask that starts out value-initialised, so an empty list
// returns it in that state. The areas are not compared with a grid here; mutedCellsProblem does
// that and has to come first.
CellMask mutedCellsOf(const std::vector<CellArea>& areas) {
  CellMask mask{};
  for (const CellArea& area : areas) markArea(mask, area);
  return mask;
}

}  // namespace quavomat::app
