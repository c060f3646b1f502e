// Program entry: the command line, the window (or a headless run of the engine alone),
// and a clean stop on SIGINT, SIGTERM and SIGHUP.
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <memory>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppIcon.h"
#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/LastSetup.h"
#include "app/Language.h"
#include "app/InstrumentStart.h"
#include "app/MainWindow.h"
#include "app/LibraryMessages.h"
#include "app/OutputPaths.h"
#include "app/Recordings.h"
#include "app/Signals.h"
#include "app/SourceFifo.h"
#include "capture/GstInput.h"
#include "core/RecordFile.h"
#include "engine/Engine.h"
#include "app/Version.h"
#include "capture/FrameSource.h"
#include "engine/InstrumentState.h"
#include "engine/MidiMap.h"
#include "engine/MidiRemote.h"
#include "midi/outputs/Inputs.h"
#include "instrument/Instrument.h"
#include "engine/OscControl.h"
#include "osc/OscReceiver.h"
#include "osc/OscSender.h"
#include "midi/outputs/Ports.h"
#include "midi/outputs/Synth.h"

namespace {

using namespace quavomat;
using namespace quavomat::app;

int fail(const std::string& message) {
  std::fprintf(stderr, "quavomat: %s\n", message.c_str());
  return 1;
}

int refuse(const std::string& message) {
  std::fprintf(stderr, "quavomat: %s\nTry 'quavomat --help'.\n", message.c_str());
  return 2;
}

// Where the window goes when nothing says: Qt's own choice, and instead of aborting when there
// is no display, the offscreen platform, which the program then reports in its own words.
QByteArray windowPlatforms() {
  const bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland" && qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
  return wayland ? "wayland;xcb;offscreen" : "xcb;offscreen";
}

bool isFileSource(const std::string& source) {
  const capture::Result<capture::SourceDescription> parsed = capture::parseSource(source);
  return parsed && (parsed->type == capture::SourceDescription::Type::File ||
                    parsed->type == capture::SourceDescription::Type::ImageSequence);
}

int listMidiOutputs() {
  std::printf("synth\tthe embedded synthesiser\nvirtual\ta port named after --name for other programs\nnone\tno output\n");
  std::vector<std::string> remarks;
  for (const engine::PortEntry& p : engine::systemPorts(&remarks)) std::printf("%s\t%s port\n", p.name.c_str(), p.backend.c_str());
  for (const std::string& remark : remarks) std::fprintf(stderr, "quavomat: %s\n", remark.c_str());
  return 0;
}

int listVideoSources() {
  const std::vector<capture::CameraInfo> cameras = capture::listCameras();
  if (cameras.empty()) std::printf("camera\tno camera found\n");
  for (const capture::CameraInfo& camera : cameras)
    std::printf("camera:%s\t%s\n", camera.device.c_str(), camera.name.c_str());
  std::printf("test\tthe test pattern\nFILE\ta video file or URI, or an image sequence such as frames/%%05d.png\n");
  return 0;
}

void printCalibration(const engine::Engine& performance) {
  const NoiseCalibration& calibration = performance.Analysis.Guards.Calibration;
  if (calibration.state() != NoiseCalibration::State::Ready) {
    std::fprintf(stderr, "quavomat: the noise calibration did not finish: the run ended first\n");
    return;
  }
  const SwitchModel& m = performance.Model;
  std::fprintf(stderr, "quavomat: noise calibration: %d of %d cells raised above threshold %d\n",
               calibration.raisedCells(performance.Threshold * m.CellSize * m.CellSize), m.GridW * m.GridH,
               performance.Threshold);
}

// synthPeriodFrames: the embedded synthesiser's audio period, 0 when it does not play.
void printStats(engine::Engine& form, int32_t synthPeriodFrames) {
  const engine::LatencyStats& stats = *form.stats();
  std::printf("frames analysed: %lld\nframes delivered: %lld\n", static_cast<long long>(form.framesBegun()),
              static_cast<long long>(form.framesDelivered()));
  const auto line = [](const char* what, const engine::LatencyStats::Summary& s) {
    std::printf("%s: %zu frames, median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", what, s.count, s.medianMs,
                s.p99Ms, s.maxMs);
  };
  line("latency from frame to first note-on", stats.noteOns());
  line("latency from frame to end of analysis", stats.frames());
  // A file read as fast as it decodes was not captured now: these lines belong to live sources.
  if (stats.captureToArrival().count > 0) {
    line("latency from capture to arrival", stats.captureToArrival());
    line("latency from capture to first note-on", stats.captureToNoteOns());
  }
  if (synthPeriodFrames > 0) {
    const midi::outputs::SynthOptions synth;
    std::printf("audio output latency of the synthesiser: %d periods of %d frames at %.0f Hz, %.3f ms\n", synth.periods,
                synthPeriodFrames, synth.sampleRateHz, 1e3 * synth.periods * synthPeriodFrames / synth.sampleRateHz);
  }
}

bool argumentGiven(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

// The window's font and language: --language, else the one chosen last; a given one is kept.
void useFontAndLanguage(const Options& options) {
  if (!options.headless) QApplication::setFont(dialogFont());
  const std::optional<Language> given = parseLanguage(options.language);
  if (given && !options.headless) saveLanguage(*given);
  const std::string problem = useLanguage(given.value_or(savedLanguage()));
  if (!problem.empty()) std::fprintf(stderr, "quavomat: %s\n", problem.c_str());
}

// What a window run takes from the set-up it ended with last time.
struct Remembered {
  bool source = false;
  bool output = false;
  bool audioDriver = false;
};

// The source, the MIDI output and the audio driver chosen last stand in for the options not
// given (and, for the source and the output, not given by the instrument); a given driver is kept.
Remembered useLastSetup(Options& options, bool instrumentInput) {
  Remembered used;
  if (!options.sourceGiven && !instrumentInput)
    if (const std::string source = lastSource(); !source.empty() && capture::parseSource(source)) {
      options.source = source;
      used.source = true;
    }
  if (options.midi.empty())
    if (const std::string output = lastOutput(); !output.empty() && midi::outputs::parseOutputChoices(output)) {
      options.midi = output;
      used.output = true;
    }
  if (!options.audioDriver.empty()) {
    saveLastAudioDriver(options.audioDriver);
  } else if (const std::string driver = lastAudioDriver(); !driver.empty()) {
    options.audioDriver = driver;
    used.audioDriver = true;
  }
  return used;
}

// The window's zoom and theme: the options, else the ones chosen last; given ones are kept.
void applyAppearance(TForm1& form, const Options& options) {
  const std::optional<double> zoom = parseZoom(options.zoom);
  if (zoom) saveZoom(*zoom);
  form.setZoom(zoom.value_or(savedZoom()));
  const std::optional<Theme> theme = parseTheme(options.theme);
  if (theme) saveTheme(*theme);
  form.setTheme(theme.value_or(savedTheme()));
}


// Qt complains on every start where the session has no runtime folder (headless runs,
// services); give it a private one instead.
void ensureRuntimeDir() {
  if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) return;
  const QByteArray dir = "/tmp/runtime-" + QByteArray::number(::getuid());
  if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) return;
  struct stat info{};
  if (::stat(dir.constData(), &info) == 0 && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0)
    qputenv("XDG_RUNTIME_DIR", dir);
}

// What a run starts from: the command line as checked, with the instrument and the MIDI map it
// names read. Built in place (the claims hold sockets); the lambdas of a run refer to it.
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

  void startValues(engine::Engine& performance) {
    instrumentPlayed = true;
    if (startInstrument) {
      engine::applyInstrument(performance, startInstrument->document, startInstrument->edits);
      // The room's noise is not the instrument's: the calibration is asked for at each start.
      if (options.calibrateSeconds) performance.startCalibration(*options.calibrateSeconds);
    } else {
      applyStartValues(performance, options);
    }
  }

  int saveInstrument(const engine::Engine& performance, const engine::MidiRemote* remote, int status) const {
    if (options.saveInstrument.empty() || !instrumentPlayed) return status;
    instrument::Instrument document = engine::currentInstrument(performance);
    if (const std::string& map = remote ? remote->mapFile() : midiMapFile; !map.empty())
      document.midiMap = engine::mapPathFor(options.saveInstrument, map);
    if (const auto error = instrument::writeInstrument(options.saveInstrument, document)) return fail(error->message);
    return status;
  }

  // The inputs of --midi-in, each said as the outputs are; false when one cannot be opened.
  std::pair<std::unique_ptr<engine::MidiRemote>, bool> openRemote(engine::Engine& performance) const {
    auto remote = std::make_unique<engine::MidiRemote>(performance, options.name);
    remote->setMap(midiMap, midiMapFile);
    remote->setMessageHandler([](const std::string& text) { std::fprintf(stderr, "quavomat: %s\n", text.c_str()); });
    bool opened = true;
    for (const std::string& choice : options.midiIn) {
      if (const auto problem = remote->addInput(choice)) {
        std::fprintf(stderr, "quavomat: %s\n", problem->c_str());
        opened = false;
        continue;
      }
      // As for the outputs: a part of a name may match a port the player did not mean.
      const midi::outputs::MidiInput& input = *remote->inputs().back();
      if (choice != "virtual")
        std::fprintf(stderr, "quavomat: MIDI input: %s (%s)\n", input.portName().c_str(), input.backend().c_str());
    }
    return std::pair(std::move(remote), opened);
  }

  engine::OscControlSettings remoteSettings(engine::OscControlSettings settings) const {
    settings.filesFolder = options.oscInFiles;
    return settings;
  }
};

// The environment and Qt itself, before anything reads the command line. Qt sees the program's
// name alone: its X11 platform would take our --name (and any option of its own it knows, with
// one dash or two) out of the arguments before we read them. Qt's own settings come from its
// environment variables (QT_QPA_PLATFORM, DISPLAY, QT_SCALE_FACTOR).
std::unique_ptr<QCoreApplication> startQt(int argc, char** argv, Plan& plan) {
  // The environment is set here, before any thread starts: setenv is not safe beside threads
  // that read it.
  midi::outputs::keepJackFromStartingServers();
  // The umask can only be read by setting it: it is read once, here, for every file made later.
  newFileMode();
  ensureRuntimeDir();
  // Every tick reads the time of day; with TZ unset the C library stats /etc/localtime on each
  // read (about 60 a second, a tenth of the program's CPU while idle). Naming the same file
  // keeps the local time and loads it once.
  setenv("TZ", ":/etc/localtime", 0);
  plan.headless = argumentGiven(argc, argv, "--headless");
  // Help, version and usage errors need no display either.
  const bool windowless = plan.headless || argumentGiven(argc, argv, "--help") || argumentGiven(argc, argv, "-h") ||
                          argumentGiven(argc, argv, "--version") || argumentGiven(argc, argv, "-v") ||
                          argumentGiven(argc, argv, "--list-midi") || argumentGiven(argc, argv, "--list-sources");
  plan.platformChosen = windowless || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  if (windowless) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!plan.platformChosen) qputenv("QT_QPA_PLATFORM", windowPlatforms());
  // A headless run draws nothing: Qt Core alone, so that no window system, font or style is
  // set up (and torn down, which loads the font configuration at the very end of a run).
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (plan.headless) {
    app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  } else {
    quietPlatformProbe();
    app = std::make_unique<QApplication>(qtArgc, qtArgv);
    endPlatformProbe();
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(AppId);
  }
  QCoreApplication::setApplicationName("quavomat");
  QCoreApplication::setApplicationVersion(ProgramVersion);
  return app;
}

// A saved instrument is read whole before anything starts; its input and output stand in for
// --source and --midi when those are not given. Then what incoming MIDI does: --midi-map, else
// the instrument's map, else the default one. An exit status when either cannot be used.
std::optional<int> readInstrumentAndMap(Plan& plan) {
  Options& options = plan.options;
  if (!options.instrument.empty()) {
    const instrument::ReadResult read = instrument::readInstrument(options.instrument);
    if (!read) {
      std::fprintf(stderr, "quavomat: %s\n", read.error().message.c_str());
      return read.error().kind == instrument::InstrumentError::Kind::Unreadable ? 1 : 2;
    }
    plan.instrumentInput = read.value().input.has_value();
    if (read.value().input && !options.sourceGiven) options.source = *read.value().input;
    if (read.value().output && options.midi.empty()) options.midi = *read.value().output;
    plan.startInstrument = withStartValues(read.value(), options);
    if (const std::string problem = mutedCellsProblem(options, plan.startInstrument->document.smallSwitches);
        !problem.empty())
      return refuse("--mute-cells: " + problem);
  }
  plan.midiMapFile = options.midiMap;
  if (plan.midiMapFile.empty() && plan.startInstrument && plan.startInstrument->document.midiMap)
    plan.midiMapFile = engine::mapPathFrom(options.instrument, *plan.startInstrument->document.midiMap);
  if (!plan.midiMapFile.empty()) {
    auto read = engine::readMidiMap(plan.midiMapFile);
    if (!read) return fail(read.error().message);
    plan.midiMap = std::move(read.value());
  }
  return std::nullopt;
}

// The command line read and checked, and everything it names that can be checked before anything
// opens; an exit status when the program ends here (help, a list, a usage error, a bad file).
std::optional<int> readPlan(int argc, char** argv, Plan& plan) {
  const ParsedCommandLine parsed = parseCommandLine(argumentsAsGiven(argc, argv));
  if (parsed.outcome == ParsedCommandLine::Outcome::Exit) {
    std::fputs(parsed.text.c_str(), stdout);
    return 0;
  }
  if (parsed.outcome == ParsedCommandLine::Outcome::UsageError) {
    std::fprintf(stderr, "quavomat: %s\nTry 'quavomat --help'.\n", parsed.text.c_str());
    return 2;
  }
  plan.options = parsed.options;
  Options& options = plan.options;
  if (!plan.platformChosen && QGuiApplication::platformName() == "offscreen")
    return fail("there is no display to open the window on; add --headless to play without one");
  useFontAndLanguage(options);
  // What the libraries say while outputs are probed is summed up in our own messages.
  if (!options.verbose) quietLibraries();
  if (options.listMidi) return listMidiOutputs();
  if (options.listSources) return listVideoSources();
  installSignalHandlers();
  capture::setStartInterruption(&stopRequested);
  if (const auto status = readInstrumentAndMap(plan)) return status;
  plan.remembered = plan.headless ? Remembered{} : useLastSetup(options, plan.instrumentInput);
  // Before anything is opened: no output may replace what is not a file, the source, or another.
  if (const auto problem = checkFilePaths(options))
    return problem->exitStatus == 2 ? refuse(problem->message) : fail(problem->message);
  if (!options.saveInstrument.empty())
    if (const auto error = instrument::checkWritable(options.saveInstrument)) return fail(error->message);
  if (const auto held = plan.claims.claim(options)) return fail(held->message);
  if (options.loop && !isFileSource(options.source)) {
    std::fprintf(stderr, "quavomat: --loop: '%s' is not a video file or image sequence\nTry 'quavomat --help'.\n",
                 options.source.c_str());
    return 2;
  }
  return std::nullopt;
}

// What a run plays with, opened in this order. Stays where it is built: the run's clocks refer
// to its stream clock.
struct Opened {
  std::string outputChoice;
  bool pulled = false;
  StreamClock streamClock;
  std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
  std::unique_ptr<Recordings> recordings;
  SourceFifo fifo;
  std::unique_ptr<capture::FrameInput> input;
  engine::OutputSettings outputSettings;
  engine::OpenedOutput output;
  bool outputFailed = false;
  int32_t synthPeriodFrames = 0;
  std::unique_ptr<osc::OscSender> oscSender;
  std::unique_ptr<osc::OscReceiver> oscReceiver;
};

// The recordings' temporaries, then the source; an exit status when either does not open.
std::optional<int> openRecordingsAndSource(Plan& plan, Opened& run) {
  Options& options = plan.options;
  // A headless run on a file goes as fast as it decodes unless someone listens live.
  run.outputChoice = !options.midi.empty()                                ? options.midi
                     : plan.headless && isFileSource(options.source) ? "none"
                                                                          : "synth";
  run.pulled = plan.headless && run.outputChoice == "none" && isFileSource(options.source);
  const midi::outputs::ClockMs sessionMs = [pulled = run.pulled, &streamClock = run.streamClock,
                                            wallStart = run.wallStart]() -> long long {
    if (pulled) return std::llround(streamClock.now * MsPerDay);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallStart)
        .count();
  };
  if (!options.soundfont.empty())
    if (const auto wrong = midi::outputs::checkSoundfont(options.soundfont)) return fail(wrong->message);
  // The temporaries are created before anything starts, so a bad path costs nothing.
  std::string recordingError;
  // A pulled run waits for the video's encoder; a live one never does (it drops and says so).
  run.recordings = Recordings::open(options, sessionMs,
                                    run.pulled ? capture::RecordingPace::Wait : capture::RecordingPace::Drop,
                                    recordingError);
  if (!run.recordings) return fail(recordingError);

  if (const auto source = capture::parseSource(options.source); source && isFileSource(options.source)) {
    const SourceFifo::Outcome waited = run.fifo.wait(source->location, [&] {
      std::fprintf(stderr, "quavomat: waiting for a program to write into '%s'\n", source->location.c_str());
    });
    if (waited == SourceFifo::Outcome::Interrupted) return 0;
    if (waited == SourceFifo::Outcome::Empty)
      return fail("file '" + source->location + "': the FIFO was closed without a byte written into it");
  }

  Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError> input =
      capture::openInput(options.source, run.pulled ? capture::Reading::Pulled : capture::Reading::Live,
                         options.framesPerSecond);
  if (!input && plan.remembered.source) {
    // Only offered: what no longer opens gives way to the default.
    std::fprintf(stderr, "quavomat: the source chosen last does not open (%s); the camera instead\n",
                 input.error().message.c_str());
    options.source = "camera";
    input = capture::openInput(options.source, capture::Reading::Live, options.framesPerSecond);
  }
  if (!input) {
    std::fprintf(stderr, "quavomat: %s\n", input.error().message.c_str());
    return 2;
  }
  run.input = std::move(input.value());
  return std::nullopt;
}

// The MIDI outputs, each said; an exit status when a headless run has none left.
std::optional<int> openMidiOutputs(Plan& plan, Opened& run) {
  Options& options = plan.options;
  // A lost output is said by the engine, on standard error and in the window.
  run.outputSettings = engine::OutputSettings{options.soundfont, options.audioPeriodFrames, options.gain, options.name,
                                              options.audioDriver};
  engine::OpenedOutput& output = run.output;
  output = engine::openOutput(run.outputChoice, run.outputSettings);
  // What was chosen last and no longer opens gives way to the default, said once.
  const auto reopen = [&output](const char* what, const char* instead) {
    std::fprintf(stderr, "quavomat: the %s chosen last does not open (%s); %s instead\n", what,
                 output.errors.front().c_str(), instead);
    output = engine::OpenedOutput{};  // closed first: a port's name is free again
  };
  if (plan.remembered.audioDriver && !output.errors.empty()) {
    reopen("audio driver", "the first driver that opens");
    options.audioDriver.clear();
    run.outputSettings.audioDriver.clear();
    output = engine::openOutput(run.outputChoice, run.outputSettings);
  }
  if (plan.remembered.output && !output.errors.empty()) {
    reopen("MIDI output", "the synthesiser");
    run.outputChoice = "synth";
    output = engine::openOutput(run.outputChoice, run.outputSettings);
  }
  if (options.verbose && output.fanOut->has("synth")) {
    std::string order = options.audioDriver;
    if (order.empty())
      for (const std::string& d : midi::outputs::audioDriverPreference()) order += (order.empty() ? "" : ", ") + d;
    std::fprintf(stderr, "quavomat: audio drivers tried in order: %s\n", order.c_str());
  }
  // An output that fails leaves the others playing, and a headless run still ends with status 1;
  // the engine says why once it starts (the window in its status line and on standard error).
  run.outputFailed = !output.errors.empty();
  run.synthPeriodFrames = output.fanOut->has("synth") ? options.audioPeriodFrames : 0;
  if (plan.headless && run.outputFailed && output.fanOut->outputs().empty()) {
    for (const std::string& error : output.errors) std::fprintf(stderr, "quavomat: %s\n", error.c_str());
    return 1;
  }
  // A part of a name may match a port the player did not mean: say which one it was.
  for (const midi::outputs::FanOutSink::Output& o : output.fanOut->outputs()) {
    if (o.port && o.label != "virtual")
      std::fprintf(stderr, "quavomat: MIDI output: %s (%s)\n", o.port->portName().c_str(), o.port->backend().c_str());
    // Where the virtual port is goes without saying, unless it could have been elsewhere.
    if (o.port && o.label == "virtual")
      if (const std::string choice = midi::outputs::backendChoice(o.port->runningBackends()); !choice.empty())
        std::fprintf(stderr, "quavomat: virtual MIDI port %s (%s): %s\n", o.port->portName().c_str(),
                     o.port->backend().c_str(), choice.c_str());
  }
  return std::nullopt;
}

// The motion as OSC, every target resolved, and remote control, its port taken now so that one in
// use is one line at the start; an exit status when either cannot be.
std::optional<int> openOsc(const Options& options, Opened& run) {
  if (!options.osc.empty()) {
    std::vector<osc::OscTarget> targets;
    for (const std::string& text : options.osc) targets.push_back(osc::parseOscTarget(text).value());
    osc::SenderOptions sending;
    sending.bundles = options.oscBundles;
    sending.cells = options.oscFloatCells ? osc::CellsFormat::Floats : osc::CellsFormat::Blob;
    auto opened = osc::OscSender::open(targets, sending);
    if (!opened) return fail(opened.error().message);
    run.oscSender = std::move(opened.value());
  }
  if (options.oscIn) {
    struct stat folder{};
    if (!options.oscInFiles.empty() && (::stat(options.oscInFiles.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)))
      return refuse("--osc-in-files: '" + options.oscInFiles + "' is not a folder");
    auto opened = osc::OscReceiver::open(*options.oscIn);
    if (!opened) return fail(opened.error().message);
    run.oscReceiver = std::move(opened.value());
  }
  return std::nullopt;
}

// Everything opened, handed to the engine.
engine::Environment environmentFor(const Options& options, Opened& run) {
  engine::Environment environment;
  environment.sourceName = options.source;
  environment.input = std::move(run.input);
  environment.output = std::move(run.output);
  environment.recorders = run.recordings->sinks();
  if (run.pulled) environment.timeOfDay = [&streamClock = run.streamClock] { return streamClock.now; };
  environment.seed = options.seed;
  environment.framesPerSecond = options.framesPerSecond;
  environment.videoRecorder = run.recordings->video();
  environment.loop = options.loop;
  // Also what a lost output is opened again with once its JACK server is back.
  environment.openOneOutput = [outputSettings = run.outputSettings](const std::string& choice, std::string& warning) {
    return engine::openOneOutput(choice, outputSettings, warning);
  };
  return environment;
}

// How a run ended: its status, and whether its recordings are completed (not when it never
// began: an input of --midi-in that does not open).
struct Ended {
  int status = 0;
  bool complete = true;
};

// The engine alone, until its source ends, a frame limit, or a signal.
Ended playHeadless(Plan& plan, Opened& run, engine::Environment environment) {
  const Options& options = plan.options;
  QSocketNotifier notifier(signalSocket(), QSocketNotifier::Read);
  MidiLog* const log = run.recordings->log();
  engine::Engine performance(std::move(environment));
  // Only asked for: without --midi-in nothing listens.
  std::unique_ptr<engine::MidiRemote> midiRemote;
  if (!options.midiIn.empty()) {
    auto [opened, allOpened] = plan.openRemote(performance);
    if (!allOpened) return {1, false};
    midiRemote = std::move(opened);
  }
  performance.setFrameObserver(run.oscSender.get());
  if (log) log->setFrameCounter([&performance] { return performance.framesBegun(); });
  if (options.stats) performance.collectStats();
  QObject::connect(&notifier, &QSocketNotifier::activated, [] { drainSignalSocket(); });
  HeadlessRun headless;
  headless.streamClock = run.pulled ? &run.streamClock : nullptr;
  headless.maxFrames = options.frames;
  headless.stop = &stopFlag();
  // Nothing goes under a final name until the source has started.
  headless.started = [&run] {
    run.fifo.release();
    const auto error = run.recordings->begin();
    if (error && !stopRequested()) std::fprintf(stderr, "quavomat: %s\n", error->c_str());
    return !error || stopRequested();
  };
  std::unique_ptr<engine::OscControl> remote;
  if (run.oscReceiver) {
    engine::OscControlSettings settings;
    settings.say = [](const std::string& line) { std::fprintf(stderr, "quavomat: %s\n", line.c_str()); };
    settings.openInstrument = [&performance](const std::string& path) -> std::string {
      const instrument::ReadResult read = instrument::readInstrument(path);
      if (!read) return read.error().message;
      engine::applyInstrument(performance, read.value());
      return {};
    };
    remote = std::make_unique<engine::OscControl>(performance, std::move(run.oscReceiver), plan.remoteSettings(settings));
  }
  headless.startValues = [&performance, &plan, &remote] {
    plan.startValues(performance);
    if (remote) remote->start();
  };
  int status = runHeadless(performance, headless);
  remote.reset();
  status = plan.saveInstrument(performance, midiRemote.get(), status);
  midiRemote.reset();
  if (run.outputFailed) status = 1;
  if (options.stats) printStats(performance, run.synthPeriodFrames);
  if (options.calibrateSeconds) printCalibration(performance);
  performance.setFrameObserver(nullptr);
  if (log) log->setFrameCounter(nullptr);
  return {status};
}

// The window's remote control: what it says goes to the window, which opens instruments.
std::unique_ptr<engine::OscControl> windowRemote(const Plan& plan, Opened& run, TForm1& form) {
  if (!run.oscReceiver) return nullptr;
  engine::OscControlSettings settings;
  settings.say = [&form](const std::string& line) { form.remoteMessage(line); };
  settings.openInstrument = [&form](const std::string& path) { return form.openRemoteInstrument(path); };
  settings.panic = [&form] { form.Panic1Click(); };
  return std::make_unique<engine::OscControl>(form.engine(), std::move(run.oscReceiver), plan.remoteSettings(settings));
}

// The window, until it is closed, a frame limit, or a signal.
Ended playInWindow(Plan& plan, Opened& run, engine::Environment environment) {
  const Options& options = plan.options;
  QSocketNotifier notifier(signalSocket(), QSocketNotifier::Read);
  MidiLog* const log = run.recordings->log();
  environment.makeInput = [fps = options.framesPerSecond](const std::string& source) {
    return capture::openInput(source, capture::Reading::Live, fps);
  };
  environment.openOutput = [outputSettings = run.outputSettings](const std::string& choice) {
    return engine::openOutput(choice, outputSettings);
  };
  TForm1 form(std::move(environment));
  form.rememberSetup();
  form.setWarningSink([](const QString& text) { std::fprintf(stderr, "quavomat: %s\n", qPrintable(text)); });
  QStringList recordedFiles;
  for (const std::string& file : {options.record, options.wav})
    if (!file.empty()) recordedFiles << QFile::decodeName(file.c_str());
  form.setRecording(recordedFiles);
  engine::Engine& performance = form.engine();
  // Only asked for (an input, a map): then the window's MIDI input menu opens more, and an
  // input that fails is said while the window plays on.
  std::unique_ptr<engine::MidiRemote> midiRemote;
  if (!options.midiIn.empty() || !plan.midiMapFile.empty()) {
    midiRemote = plan.openRemote(performance).first;
    form.setMidiRemote(midiRemote.get());
  }
  performance.setFrameObserver(run.oscSender.get());
  if (log) log->setFrameCounter([&performance] { return performance.framesBegun(); });
  if (options.stats) performance.collectStats();
  std::unique_ptr<engine::OscControl> remote = windowRemote(plan, run, form);
  // The start values follow start-up, as the player's first changes would. The window plays on
  // after a failed start (another source can be chosen), so its recordings begin either way.
  const auto start = [&form, &options, &plan, &run, &remote] {
    run.fifo.release();
    if (const auto error = run.recordings->begin()) {
      std::fprintf(stderr, "quavomat: %s\n", error->c_str());
      form.closeUnasked();
      return;
    }
    plan.startValues(form.engine());
    if (!options.instrument.empty()) form.instrumentOpened(options.instrument);
    if (remote) remote->start();
  };
  if (performance.startSettled())
    start();
  else
    form.onCaptureSettled = [&form, start](bool) {
      // Clearing the hook destroys this lambda and its copy of start: run a copy of its own.
      const auto startCopy = start;
      form.onCaptureSettled = nullptr;
      startCopy();
    };
  applyAppearance(form, options);
  if (options.projector) form.showProjector();
  QObject::connect(&notifier, &QSocketNotifier::activated, &form, [&form] {
    drainSignalSocket();
    form.closeUnasked();
  });
  if (options.frames) {
    form.onFrameAnalysed = [&form, limit = *options.frames] {
      if (form.framesBegun() >= limit) form.closeUnasked();
    };
  }
  form.show();
  int status = QApplication::exec();
  form.FormClose();
  remote.reset();
  performance.setFrameObserver(nullptr);
  status = plan.saveInstrument(performance, midiRemote.get(), status);
  form.setMidiRemote(nullptr);
  midiRemote.reset();
  if (log) log->setFrameCounter(nullptr);
  return {status};
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<QCoreApplication> app;  // the last to go
  Plan plan;
  app = startQt(argc, argv, plan);
  if (const auto status = readPlan(argc, argv, plan)) return *status;
  Opened run;
  if (const auto status = openRecordingsAndSource(plan, run)) return *status;
  if (const auto status = openMidiOutputs(plan, run)) return *status;
  if (const auto status = openOsc(plan.options, run)) return *status;
  engine::Environment environment = environmentFor(plan.options, run);
  const Ended ended = plan.headless ? playHeadless(plan, run, std::move(environment))
                                    : playInWindow(plan, run, std::move(environment));
  if (!ended.complete) return ended.status;
  // The recordings are completed after the shutdown's silence, also after a signal; the MIDI file,
  // the WAV, the video and the log are discarded if the source never started.
  int status = ended.status;
  if (!run.recordings->finish()) status = 1;
  return status;
}
