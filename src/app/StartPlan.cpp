#include "app/StartPlan.h"

#include <QApplication>

#include <cstdio>

#include "app/AppIcon.h"
#include "app/Language.h"
#include "app/LastSetup.h"
#include "app/LibraryMessages.h"
#include "app/MainWindow.h"
#include "app/Signals.h"
#include "capture/FrameSource.h"
#include "capture/Source.h"
#include "instrument/Instrument.h"
#include "midi/outputs/Ports.h"

namespace quavomat::app {

int fail(const std::string& message) {
  std::fprintf(stderr, "quavomat: %s\n", message.c_str());
  return 1;
}

int refuse(const std::string& message) {
  std::fprintf(stderr, "quavomat: %s\nTry 'quavomat --help'.\n", message.c_str());
  return 2;
}

bool isFileSource(const std::string& source) {
  const capture::Result<capture::SourceDescription> parsed = capture::parseSource(source);
  return parsed && (parsed->type == capture::SourceDescription::Type::File ||
                    parsed->type == capture::SourceDescription::Type::ImageSequence);
}

namespace {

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

// The window's font and language: --language, else the one chosen last; a given one is kept.
void useFontAndLanguage(const Options& options) {
  if (!options.headless) QApplication::setFont(dialogFont());
  const std::optional<Language> given = parseLanguage(options.language);
  if (given && !options.headless) saveLanguage(*given);
  const std::string problem = useLanguage(given.value_or(savedLanguage()));
  if (!problem.empty()) std::fprintf(stderr, "quavomat: %s\n", problem.c_str());
}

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

}  // namespace

void Plan::startValues(engine::Engine& performance) {
  instrumentPlayed = true;
  if (startInstrument) {
    engine::applyInstrument(performance, startInstrument->document, startInstrument->edits);
    // The room's noise is not the instrument's: the calibration is asked for at each start.
    if (options.calibrateSeconds) performance.startCalibration(*options.calibrateSeconds);
  } else {
    applyStartValues(performance, options);
  }
}

int Plan::saveInstrument(const engine::Engine& performance, const engine::MidiRemote* remote, int status) const {
  if (options.saveInstrument.empty() || !instrumentPlayed) return status;
  instrument::Instrument document = engine::currentInstrument(performance);
  if (const std::string& map = remote ? remote->mapFile() : midiMapFile; !map.empty())
    document.midiMap = engine::mapPathFor(options.saveInstrument, map);
  if (const auto error = instrument::writeInstrument(options.saveInstrument, document)) return fail(error->message);
  return status;
}

std::pair<std::unique_ptr<engine::MidiRemote>, bool> Plan::openRemote(engine::Engine& performance) const {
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

engine::OscControlSettings Plan::remoteSettings(engine::OscControlSettings settings) const {
  settings.filesFolder = options.oscInFiles;
  return settings;
}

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

}  // namespace quavomat::app
