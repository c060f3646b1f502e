#include "app/Headless.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <string>

#include "engine/Engine.h"

namespace quavomat::app {

namespace {

void say(const std::string& text) { std::fprintf(stderr, "quavomat: %s\n", text.c_str()); }

// What a headless run needs to hear from the engine: failures, the end, output problems.
class HeadlessListener final : public engine::Listener {
 public:
  explicit HeadlessListener(engine::Engine& engine) : engine_(engine) {}

  void status(const std::string& text, const std::string& cause) override {
    statusText = text;
    statusCause = cause;
  }
  void captureSettled(bool) override {
    if (loop) loop->quit();
  }
  void frameAnalysed() override {
    if (maxFrames && engine_.framesBegun() >= *maxFrames && loop) loop->quit();
  }
  void inputFailed(const std::string& message, bool retrying) override {
    failed = true;
    if (retrying) {
      say(message + " (retrying every 2 s)");
      return;
    }
    say(message);
    if (loop) loop->quit();
  }
  void inputEnded(const std::string& problem) override {
    if (!problem.empty()) {
      failed = true;
      say(problem);
    }
    if (loop) loop->quit();
  }
  void outputMessage(const std::string& text) override { say(text); }
  void roomNotice(engine::RoomNotice notice) override { say(engine::roomNoticeText(notice)); }

  QEventLoop* loop = nullptr;
  std::optional<int64_t> maxFrames;
  std::string statusText;
  std::string statusCause;
  bool failed = false;

 private:
  engine::Engine& engine_;
};

// Runs the loop until it is quit or the stop flag is raised.
void runUntilQuitOrStopped(QEventLoop& loop, const std::atomic<bool>* stop) {
  // An atomic flag cannot wake an event loop, so it is polled: a stop takes effect about 50 ms
  // later at most, unless a handler is busy.
  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
    if (stop && stop->load()) loop.quit();
  });
  stopPoll.start(50);
  loop.exec();
}

int runPulled(engine::Engine& engine, HeadlessListener& listener, const HeadlessRun& run) {
  capture::FrameInput& input = *engine.input();
  while (!(run.stop && run.stop->load()) && (!run.maxFrames || engine.framesBegun() < *run.maxFrames)) {
    int64_t timestampNs = 0;
    capture::CaptureError error;
    const capture::PullStatus status = input.pullNext(timestampNs, error);
    if (status == capture::PullStatus::EndOfStream) break;
    if (status == capture::PullStatus::Error) {
      say("Source failed: " + error.message);
      listener.failed = true;
      break;
    }
    // Nanoseconds to milliseconds to days: 2,000,000,000 ns are 2000 ms, divided by the
    // milliseconds of a day. Set before the tick, which reads this clock.
    run.streamClock->now = static_cast<double>(timestampNs) / 1e6 / MsPerDay;
    engine.Timer1Timer();
    // Auditions' note-offs and signals are Qt events.
    QCoreApplication::processEvents();
  }
  return 0;
}

}  // namespace

int runHeadless(engine::Engine& engine, const HeadlessRun& run) {
  HeadlessListener listener(engine);
  listener.maxFrames = run.maxFrames;
  engine.setListener(&listener);
  QEventLoop loop;
  listener.loop = &loop;
  engine.FormCreate();
  if (!engine.startSettled()) runUntilQuitOrStopped(loop, run.stop);
  int status = 0;
  if (!engine.startSettled() || (!engine.isConnected() && run.stop && run.stop->load())) {
    // Interrupted while the source was starting (a stop cuts the start short, which then
    // reports a start that did not finish): an interruption, not a failure.
  } else if (!engine.isConnected()) {
    // The cause alone: the window's "Invalid video driver." says nothing on a command line.
    say(listener.statusCause.empty() ? listener.statusText : listener.statusCause);
    status = 1;
  } else if (run.started && !run.started()) {
    status = 1;
  } else {
    if (run.startValues) run.startValues();
    if (run.streamClock && engine.input()->canPull())
      runPulled(engine, listener, run);
    else if (!(run.maxFrames && engine.framesBegun() >= *run.maxFrames))
      runUntilQuitOrStopped(loop, run.stop);
    if (listener.failed) status = 1;
  }
  listener.loop = nullptr;
  engine.FormClose();
  engine.setListener(nullptr);
  return status;
}

}  // namespace quavomat::app
