#include "app/StartOpen.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "capture/GstInput.h"
#include "capture/Source.h"
#include "core/RecordFile.h"
#include "midi/outputs/Ports.h"
#include "midi/outputs/Synth.h"

namespace quavomat::app {

std::optional<int> openRecordingsAndSource(Plan& plan, Opened& run) {
  Options& options = plan.options;
  // A headless run on a file goes as fast as it decodes unless someone listens live.
  run.outputChoice = !options.midi.empty()                          ? options.midi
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

}  // namespace quavomat::app
