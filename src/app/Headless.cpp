#include "app/Headless.h"

#include <QCoreApplication>
#include <QLabel>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

#include "app/MainWindow.h"

namespace quavomat::app {

namespace {

void reportFailure(const QString& status, const std::string& cause) {
  std::fprintf(stderr, "quavomat: %s %s\n", status.toStdString().c_str(), cause.c_str());
}

int runPulled(TForm1& form, StreamClock& clock, std::optional<int64_t> maxFrames, const std::atomic<bool>& stop) {
  FrameInput& input = *form.input();
  while (!stop.load() && (!maxFrames || form.framesBegun() < *maxFrames)) {
    int64_t timestampNs = 0;
    std::string error;
    const PullStatus status = input.pullNext(timestampNs, error);
    if (status == PullStatus::EndOfStream) break;
    if (status == PullStatus::Error) {
      reportFailure("Source failed:", error);
      form.FormClose();
      return 1;
    }
    clock.now = static_cast<double>(timestampNs) / 1e6 / MsPerDay;
    form.Timer1Timer();
    // Auditions' note-offs and signals are Qt events.
    QCoreApplication::processEvents();
  }
  form.FormClose();
  return 0;
}

int runLive(TForm1& form, std::optional<int64_t> maxFrames, const std::atomic<bool>& stop) {
  QEventLoop loop;
  form.onFrameAnalysed = [&] {
    if (maxFrames && form.framesBegun() >= *maxFrames) loop.quit();
  };
  // A live source that breaks is retried, as in the window; the run goes on.
  form.onInputFailed = [&](const QString& message) { reportFailure(message, "(retrying every 2 s)"); };
  form.onInputEnded = [&] { loop.quit(); };
  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
    if (stop.load()) loop.quit();
  });
  stopPoll.start(50);
  loop.exec();
  form.onFrameAnalysed = nullptr;
  form.onInputFailed = nullptr;
  form.onInputEnded = nullptr;
  form.FormClose();
  return 0;
}

}  // namespace

int runHeadless(TForm1& form, StreamClock* streamClock, std::optional<int64_t> maxFrames,
                const std::atomic<bool>& stop) {
  if (!form.isConnected()) {
    reportFailure(form.Label1->text(), "(" + form.startError() + ")");
    form.FormClose();
    return 1;
  }
  if (streamClock && form.input()->canPull()) return runPulled(form, *streamClock, maxFrames, stop);
  return runLive(form, maxFrames, stop);
}

}  // namespace quavomat::app
