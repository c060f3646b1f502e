/*
 * Drives a planned run from a built engine environment to an exit status, either on a bare engine
 * or through a window that holds one. Each path wires the engine to the frame observer, the MIDI
 * log's counter and the remotes, which keep pointers or references to locals here or to parts of
 * the run. Once the source has started, the recordings begin, then the start values are applied,
 * and only then does the OSC remote start. At the end the OSC remote goes first, then the
 * instrument is saved while the MIDI remote still exists, and the borrowed pointers are cleared
 * before their targets die.
 */
#include "app/Play.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>

#include "app/Appearance.h"
#include "app/MainWindow.h"
#include "app/MidiLog.h"
#include "app/Signals.h"
#include "capture/GstInput.h"
#include "instrument/Instrument.h"
#include "midi/outputs/Synth.h"

namespace quavomat::app {

namespace {

void printCalibration(const engine::Engine& performance) {
  const NoiseCalibration& calibration = performance.analysis().Guards.Calibration;
  if (calibration.state() != NoiseCalibration::State::Ready) {
    std::fprintf(stderr, "quavomat: the noise calibration did not finish: the run ended first\n");
    return;
  }
  const SwitchModel& m = performance.model();
  // The threshold is scaled by the pixels in a cell before the comparison: with a threshold of 5
  // and cells 10 pixels wide, raisedCells gets 5 * 10 * 10 = 500. The printed threshold is the
  // unscaled one.
  std::fprintf(stderr, "quavomat: noise calibration: %d of %d cells raised above threshold %d\n",
               calibration.raisedCells(performance.threshold() * m.CellSize * m.CellSize), m.GridW * m.GridH,
               performance.threshold());
}

// synthPeriodFrames: the embedded synthesiser's audio period, 0 when it does not play.
void printStats(engine::Engine& form, int32_t synthPeriodFrames) {
  // The pointer is dereferenced unchecked, so collectStats() must have been called on this engine
  // before the run; playHeadless ties both calls to options.stats.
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
    // Period count and sample rate come from the default options; only the period length is the
    // run's own. For example, 2 periods of 480 frames at 48000 Hz give 1e3 * 2 * 480 / 48000 = 20
    // ms.
    const midi::outputs::SynthOptions synth;
    std::printf("audio output latency of the synthesiser: %d periods of %d frames at %.0f Hz, %.3f ms\n", synth.periods,
                synthPeriodFrames, synth.sampleRateHz, 1e3 * synth.periods * synthPeriodFrames / synth.sampleRateHz);
  }
}

// The window's zoom and theme: the options, else the ones chosen last; given ones are kept.
void applyAppearance(TForm1& form, const Options& options) {
  // When parsing yields no value, nothing is saved and the stored zoom applies; the theme below
  // works the same way.
  const std::optional<double> zoom = parseZoom(options.zoom);
  if (zoom) saveZoom(*zoom);
  form.setZoom(zoom.value_or(savedZoom()));
  const std::optional<Theme> theme = parseTheme(options.theme);
  if (theme) saveTheme(*theme);
  form.setTheme(theme.value_or(savedTheme()));
}

// The window's remote control: what it says goes to the window, which opens instruments.
std::unique_ptr<engine::OscControl> windowRemote(const Plan& plan, Opened& run, TForm1& form) {
  // Without a receiver there is no remote, and callers test for null. With one, it is moved out of
  // the run below, so this works once per run.
  if (!run.oscReceiver) return nullptr;
  engine::OscControlSettings settings;
  settings.say = [&form](const std::string& line) { form.remoteMessage(line); };
  settings.openInstrument = [&form](const std::string& path) { return form.openRemoteInstrument(path); };
  settings.panic = [&form] { form.Panic1Click(); };
  return std::make_unique<engine::OscControl>(form.engine(), std::move(run.oscReceiver), plan.remoteSettings(settings));
}

}  // namespace

Ended playHeadless(Plan& plan, Opened& run, engine::Environment environment) {
  const Options& options = plan.options;
  QSocketNotifier notifier(signalSocket(), QSocketNotifier::Read);
  MidiLog* const log = run.recordings->log();
  engine::Engine performance(std::move(environment));
  // Only asked for: without --midi-in nothing listens.
  std::unique_ptr<engine::MidiRemote> midiRemote;
  if (!options.midiIn.empty()) {
    auto [opened, allOpened] = plan.openRemote(performance);
    // Returns before the observer and the log counter are set, so there is nothing to detach, and
    // the recordings have not begun.
    if (!allOpened) return {1, false};
    midiRemote = std::move(opened);
  }
  performance.setFrameObserver(run.oscSender.get());
  // The lambda refers to the local engine while the log belongs to the run, which outlives this
  // call; hence the reset to null at the end.
  if (log) log->setFrameCounter([&performance] { return performance.framesBegun(); });
  if (options.stats) performance.collectStats();
  // The handler only empties the socket, which would otherwise keep waking the notifier. The run
  // learns of the stop through stopFlag(), handed over below.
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
    // An error counts as a failed start only if no stop was requested; after a stop it is neither
    // printed nor reported.
    return !error || stopRequested();
  };
  std::unique_ptr<engine::OscControl> remote;
  if (run.oscReceiver) {
    engine::OscControlSettings settings;
    settings.say = [](const std::string& line) { std::fprintf(stderr, "quavomat: %s\n", line.c_str()); };
    // An empty string means success; otherwise the reader's message goes back and the engine keeps
    // its instrument.
    settings.openInstrument = [&performance](const std::string& path) -> std::string {
      const instrument::ReadResult read = instrument::readInstrument(path);
      if (!read) return read.error().message;
      engine::applyInstrument(performance, read.value());
      return {};
    };
    remote = std::make_unique<engine::OscControl>(performance, std::move(run.oscReceiver), plan.remoteSettings(settings));
  }
  // Captures the remote's pointer by reference and tests it when called, since there may be none.
  headless.startValues = [&performance, &plan, &remote] {
    plan.startValues(performance);
    if (remote) remote->start();
  };
  int status = runHeadless(performance, headless);
  // Destroyed before the save, so no remote command can change the instrument while it is written.
  // The MIDI remote must stay until after it, because saveInstrument takes it.
  remote.reset();
  status = plan.saveInstrument(performance, midiRemote.get(), status);
  midiRemote.reset();
  // Overrides whatever status the run and the save produced.
  if (run.outputFailed) status = 1;
  if (options.stats) printStats(performance, run.synthPeriodFrames);
  if (options.calibrateSeconds) printCalibration(performance);
  performance.setFrameObserver(nullptr);
  if (log) log->setFrameCounter(nullptr);
  return {status};
}

Ended playInWindow(Plan& plan, Opened& run, engine::Environment environment) {
  const Options& options = plan.options;
  QSocketNotifier notifier(signalSocket(), QSocketNotifier::Read);
  MidiLog* const log = run.recordings->log();
  // The frame rate is captured by value, as the environment is moved into the form and the
  // function kept there.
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
    // Only the remote is taken; the flag for whether every input opened is dropped, where the
    // headless run would end.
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
  // If the source has already settled, the hook is not waited for and the start runs at once;
  // otherwise it runs from the hook, whatever result that reports.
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
  // With the form as context object, Qt drops the connection when the form is destroyed, so the
  // handler cannot reach a dead window.
  QObject::connect(&notifier, &QSocketNotifier::activated, &form, [&form] {
    drainSignalSocket();
    form.closeUnasked();
  });
  if (options.frames) {
    form.onFrameAnalysed = [&form, limit = *options.frames] {
      // Compares with >=, so a count that jumps past the limit still closes the window: with a
      // limit of 100, a step from 99 to 101 does.
      if (form.framesBegun() >= limit) form.closeUnasked();
    };
  }
  form.show();
  int status = QApplication::exec();
  form.FormClose();
  remote.reset();
  performance.setFrameObserver(nullptr);
  status = plan.saveInstrument(performance, midiRemote.get(), status);
  // The form holds a plain pointer to the remote, so it is cleared before the remote is destroyed.
  form.setMidiRemote(nullptr);
  midiRemote.reset();
  if (log) log->setFrameCounter(nullptr);
  return {status};
}

}  // namespace quavomat::app
