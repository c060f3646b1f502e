#include "app/CommandLine.h"

#include <QCommandLineParser>

namespace quavomat::app {

namespace {

struct IntOption {
  const char* name;
  int64_t minimum;
  int64_t maximum;
  const char* valueName;
  const char* help;
};

// Every option taking a number, with its range: one table so that parsing and --help agree.
constexpr IntOption intOptions[] = {
    {"frames", 1, INT64_MAX, "N", "Stop after N analysed frames."},
    {"seed", 0, UINT32_MAX, "N", "Seed of the random generator (default: from the clock)."},
    {"chord", 0, 11, "0..11", "Chord to start with."},
    {"pattern", 0, 8, "0..8", "Switch layout to start with."},
    {"program1", 0, 127, "0..127", "Program of instrument 1."},
    {"program2", 0, 127, "0..127", "Program of instrument 2."},
    {"program3", 0, 127, "0..127", "Program of instrument 3."},
    {"threshold", 0, 255, "0..255", "Motion threshold."},
    {"length", 1, 15, "1..15", "Note length in analysed frames."},
    {"switch-time", 1, 5, "1..5", "Seconds between random changes."},
    {"audio-period", 16, 8192, "FRAMES", "Audio period of the embedded synthesiser (default 128)."},
};

}  // namespace

ParsedCommandLine parseCommandLine(const QStringList& args) {
  ParsedCommandLine result;
  Options& o = result.options;
  QCommandLineParser parser;
  parser.setApplicationDescription("Quavomat turns a camera into a field of invisible MIDI switches.");
  const QCommandLineOption help(QStringList{"h", "help"}, "Show this help.");
  const QCommandLineOption version(QStringList{"v", "version"}, "Show the version.");
  const QCommandLineOption headless("headless", "Run without a window.");
  const QCommandLineOption source("source",
                                  "Where frames come from: camera, camera:/dev/videoN, test, a video file or "
                                  "URI, or an image sequence such as frames/%05d.png (default: camera).",
                                  "SOURCE");
  const QCommandLineOption midi("midi",
                                "Where MIDI goes: synth (the embedded synthesiser; the default, except for "
                                "headless runs on files), virtual (a port named Quavomat), none, or part of the "
                                "name of a system port (see --list-midi).",
                                "OUTPUT");
  const QCommandLineOption soundfont("soundfont", "General MIDI soundfont for the synthesiser.", "FILE");
  const QCommandLineOption record("record", "Record everything sent as a Standard MIDI File.", "FILE.mid");
  const QCommandLineOption wav("wav", "Render the synthesiser's sound of the run into a WAV file.", "FILE.wav");
  const QCommandLineOption listMidi("list-midi", "List the MIDI outputs and exit.");
  const QCommandLineOption listSources("list-sources", "List the video sources and exit.");
  const QCommandLineOption stats("stats", "At the end of a headless run, print frame counts and latency.");
  const QCommandLineOption verbose("verbose", "Show the audio and MIDI libraries' own messages.");
  const QCommandLineOption midiLog("midi-log", "Write every MIDI message sent to FILE, one per line.", "FILE");
  const QCommandLineOption large("large-switches", "Start with large switches.");
  const QCommandLineOption velocity("velocity", "Loudness follows the strength of the motion.");
  const QCommandLineOption randomChord("random-chord", "Change the chord at random.");
  const QCommandLineOption randomInstruments("random-instruments", "Change the instruments at random.");
  parser.addOptions({help, version, headless, source, midi, midiLog, soundfont, record, wav, listMidi, listSources,
                     stats, verbose, large, velocity, randomChord, randomInstruments});
  for (const IntOption& io : intOptions) parser.addOption(QCommandLineOption(io.name, io.help, io.valueName));

  auto usage = [&](const QString& message) {
    result.outcome = ParsedCommandLine::Outcome::UsageError;
    result.text = message.toStdString();
    return result;
  };
  if (!parser.parse(args)) return usage(parser.errorText());
  if (!parser.positionalArguments().isEmpty())
    return usage(QString("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  if (parser.isSet(help)) {
    result.outcome = ParsedCommandLine::Outcome::Exit;
    result.text = parser.helpText().toStdString();
    return result;
  }
  if (parser.isSet(version)) {
    result.outcome = ParsedCommandLine::Outcome::Exit;
    result.text = "quavomat 0.7\n";
    return result;
  }

  for (const IntOption& io : intOptions) {
    if (!parser.isSet(io.name)) continue;
    const QString text = parser.value(io.name);
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < io.minimum || value > io.maximum) {
      return usage(io.maximum == INT64_MAX
                       ? QString("--%1: '%2' is not a whole number of at least %3").arg(io.name, text).arg(io.minimum)
                       : QString("--%1: '%2' is not a whole number from %3 to %4")
                             .arg(io.name, text)
                             .arg(io.minimum)
                             .arg(io.maximum));
    }
    const std::string name = io.name;
    const auto v32 = static_cast<int32_t>(value);
    if (name == "frames") o.frames = value;
    else if (name == "seed") o.seed = static_cast<uint32_t>(value);
    else if (name == "chord") o.chord = v32;
    else if (name == "pattern") o.pattern = v32;
    else if (name == "program1") o.programs[0] = v32;
    else if (name == "program2") o.programs[1] = v32;
    else if (name == "program3") o.programs[2] = v32;
    else if (name == "threshold") o.threshold = v32;
    else if (name == "length") o.length = v32;
    else if (name == "switch-time") o.switchTime = v32;
    else if (name == "audio-period") o.audioPeriodFrames = v32;
  }

  o.headless = parser.isSet(headless);
  if (parser.isSet(source)) {
    o.source = parser.value(source).toStdString();
    if (o.source.empty()) return usage("--source: the source is empty");
  }
  if (parser.isSet(midi)) {
    o.midi = parser.value(midi).toStdString();
    if (o.midi.empty()) return usage("--midi: the output is empty");
  }
  const struct {
    const QCommandLineOption& option;
    std::string& value;
    const char* what;
  } paths[] = {{midiLog, o.midiLog, "--midi-log"}, {soundfont, o.soundfont, "--soundfont"},
               {record, o.record, "--record"}, {wav, o.wav, "--wav"}};
  for (const auto& p : paths) {
    if (!parser.isSet(p.option)) continue;
    p.value = parser.value(p.option).toStdString();
    if (p.value.empty()) return usage(QString("%1: the file name is empty").arg(p.what));
  }
  o.listMidi = parser.isSet(listMidi);
  o.listSources = parser.isSet(listSources);
  o.stats = parser.isSet(stats);
  o.verbose = parser.isSet(verbose);
  o.largeSwitches = parser.isSet(large);
  o.velocity = parser.isSet(velocity);
  o.randomChord = parser.isSet(randomChord);
  o.randomInstruments = parser.isSet(randomInstruments);
  return result;
}

}  // namespace quavomat::app
