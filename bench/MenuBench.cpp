// What opening the input and output menus costs the UI thread: their aboutToShow handlers and
// the events that follow, on a window whose system has a JACK server (a private dummy one) for
// the output menu's ports.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMenu>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "PrivateJackd.h"
#include "app/MainWindow.h"
#include "capture/ScriptedInput.h"
#include "midi/outputs/Ports.h"
#include "midi/outputs/Synth.h"

namespace quavomat::app {
namespace {

// Times the menus' handlers on a window fed by a scripted input and null sinks. The program's
// entry point names and starts the JACK server, waits until it answers, and then creates the
// QApplication the window needs. One window, built outside the timed loop, serves all iterations
// of a run.
std::unique_ptr<TForm1> window() {
  engine::Environment env;
  env.input = std::make_unique<capture::ScriptedInput>();
  env.sourceName = "camera";
  env.output = engine::OpenedOutput{std::make_unique<midi::NullSink>(), nullptr, "none", {}, {}};
  env.makeInput = [](const std::string&) -> Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError> {
    return std::unique_ptr<capture::FrameInput>(std::make_unique<capture::ScriptedInput>());
  };
  env.openOutput = [](const std::string& choice) {
    return engine::OpenedOutput{std::make_unique<midi::NullSink>(), nullptr, choice, {}, {}};
  };
  return std::make_unique<TForm1>(std::move(env));
}

void menusOpen(benchmark::State& state) {
  std::unique_ptr<TForm1> form = window();
  for (auto _ : state) {
    Q_EMIT form->InputMenu->aboutToShow();
    Q_EMIT form->OutputMenu->aboutToShow();
    // Inside the timed loop, so that work the handlers post to the event queue counts too.
    QCoreApplication::processEvents();
  }
}

BENCHMARK(menusOpen)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace quavomat::app

int main(int argc, char** argv) {
  quavomat::midi::outputs::keepJackFromStartingServers();
  const std::string server = "quavomat-menus-" + std::to_string(getpid());
  // Must precede the server checks, as libjack takes its default server name from here; the
  // process id keeps simultaneous runs apart.
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  // Qt reads this when the QApplication is constructed; offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  quavomat::bench::Jackd jackd(server, 256);
  // A failed spawn skips the wait; a spawned server may need time before it answers.
  if (!jackd.started() || !quavomat::bench::waitFor([] { return quavomat::midi::outputs::jackServerRunning(); },
                                                    std::chrono::seconds(10))) {
    std::fprintf(stderr, "jackd could not be started\n");
    return 1;
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
