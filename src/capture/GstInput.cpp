#include "capture/GstInput.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/FrameSource.h"

namespace quavomat::capture {

namespace {

void copyFrame(const Frame& from, Frame& to) {
  to.reshape(from.width(), from.height());
  for (int32_t y = 0; y < from.height(); ++y) std::copy_n(from.row(y), from.width() * 3, to.row(y));
}

// What a start thread shares with its input: the pipeline, and whether the input has given
// up on it. An input that is stopped while its source is still starting does not wait for
// it (a network stream may take its full timeout to fail): it leaves the start thread to
// finish and tear down on its own, and nothing that thread or its pipeline reports reaches
// the caller any more.
struct StartShared {
  std::mutex mutex;
  bool abandoned = false;  // under mutex
  FrameSource frames;
};

class GstInput final : public FrameInput {
 public:
  GstInput(SourceDescription source, Pace pace, int32_t framesPerSecond)
      : source_(std::move(source)), pace_(pace), fps_(framesPerSecond), shared_(std::make_shared<StartShared>()) {
    shared_->frames.setFrameRate(fps_);
  }
  ~GstInput() override { stop(); }

  CaptureError start(InputCallbacks callbacks) override {
    settleStarter();
    return startOn(shared_, std::move(callbacks));
  }

  // A source may take seconds to start (a network stream that never sends, a camera that is
  // slow to open): the pipeline is built and waited for on a thread of its own.
  void startAsync(InputCallbacks callbacks) override {
    settleStarter();
    starterDone_ = std::make_shared<std::atomic<bool>>(false);
    starter_ = std::thread([shared = shared_, done = starterDone_, source = source_, pace = pace_,
                            callbacks = std::move(callbacks)]() mutable {
      std::function<void(CaptureError)> started = std::move(callbacks.started);
      CaptureError result = startOn(shared, std::move(callbacks), source, pace);
      bool abandoned = false;
      {
        std::lock_guard lock(shared->mutex);
        done->store(true);
        abandoned = shared->abandoned;
        if (!abandoned && started) started(std::move(result));
      }
      // Not under the guard: a report in progress holds the pipeline's lock and waits for it.
      if (abandoned) shared->frames.stop();
    });
  }

  void stop() override {
    if (starter_.joinable() && !starterDone_->load()) {
      {
        std::lock_guard lock(shared_->mutex);
        shared_->abandoned = true;
      }
      starter_.detach();
      // The abandoned pipeline stays with its thread; a later start gets one of its own.
      shared_ = std::make_shared<StartShared>();
      shared_->frames.setFrameRate(fps_);
      return;
    }
    settleStarter();
    shared_->frames.stop();
  }

 private:
  void settleStarter() {
    if (starter_.joinable()) starter_.join();
  }

  CaptureError startOn(const std::shared_ptr<StartShared>& shared, InputCallbacks callbacks) {
    return startOn(shared, std::move(callbacks), source_, pace_);
  }
  // Every report goes through the shared guard, so an abandoned start says nothing.
  static CaptureError startOn(const std::shared_ptr<StartShared>& shared, InputCallbacks callbacks,
                              const SourceDescription& source, Pace pace) {
    const auto guarded = [weak = std::weak_ptr<StartShared>(shared)](auto f) {
      return [weak, f = std::move(f)](auto&&... args) {
        const std::shared_ptr<StartShared> s = weak.lock();
        if (!s || !f) return;
        std::lock_guard lock(s->mutex);
        if (!s->abandoned) f(std::forward<decltype(args)>(args)...);
      };
    };
    Callbacks c;
    c.frameArrived = guarded(std::move(callbacks.frameArrived));
    c.endOfStream = guarded(std::move(callbacks.endOfStream));
    c.failed = guarded(std::move(callbacks.failed));
    return shared->frames.start(source, pace, std::move(c));
  }

 public:
  bool takeFrameArrived() override {
    if (pace_ == Pace::AsFastAsDecoded) return std::exchange(pulledWaiting_, false);
    // The mailbox is the flag: a waiting frame is one the tick has not taken.
    return shared_->frames.FrameArrived();
  }
  int32_t takeFramesIn() override {
    if (pace_ == Pace::AsFastAsDecoded) return std::exchange(pulledCount_, 0);
    return shared_->frames.takeFramesIn();
  }
  bool GrabFrame(Frame& dst) override {
    if (pace_ == Pace::AsFastAsDecoded) {
      if (!hasPulled_) return false;
      copyFrame(pulled_, dst);
      return true;
    }
    return shared_->frames.GrabFrame(dst);
  }

  void setLooping(bool loop) override { looping_ = loop && !source_.isCamera() && source_.type != SourceDescription::Type::TestPattern; }
  bool looping() const override { return looping_; }
  CaptureError restart() override {
    settleStarter();
    return shared_->frames.restart();
  }
  bool lastFrameIsSeam() const override { return shared_->frames.lastFrameIsSeam(); }

  const SourceDescription& description() const override { return source_; }

  int64_t lastFrameArrivalNs() const override { return shared_->frames.lastFrameArrivalNs(); }
  int64_t lastFrameCaptureNs() const override { return shared_->frames.lastFrameCaptureNs(); }

  bool canPull() const override { return pace_ == Pace::AsFastAsDecoded; }
  PullStatus pullNext(int64_t& timestampNs, CaptureError& error) override {
    bool restarted = false;  // a round without a single frame ends the loop
    for (;;) {
      switch (shared_->frames.pull(pulled_, timestampNs)) {
        case FrameSource::Pulled::Frame:
          hasPulled_ = true;
          pulledWaiting_ = true;
          ++pulledCount_;
          return PullStatus::Frame;
        case FrameSource::Pulled::EndOfStream:
          if (!looping_ || restarted) return PullStatus::EndOfStream;
          if (CaptureError e = shared_->frames.restart(); !e.ok()) {
            error = e;
            return PullStatus::Error;
          }
          restarted = true;
          continue;
        case FrameSource::Pulled::Error:
          break;
      }
      error = shared_->frames.lastError();
      return PullStatus::Error;
    }
  }

  void setFrameRate(int32_t framesPerSecond) override {
    fps_ = framesPerSecond;
    shared_->frames.setFrameRate(fps_);
  }
  std::vector<CameraMode> modes() override { return shared_->frames.listModes(); }
  std::optional<CameraMode> currentMode() override { return shared_->frames.currentMode(); }
  CaptureError setMode(const CameraMode& mode) override { return shared_->frames.setMode(mode); }
  std::vector<CameraControl> controls() override { return shared_->frames.listControls(); }
  CaptureError setControl(uint32_t id, int32_t value) override { return shared_->frames.setControl(id, value); }

 private:
  void joinStarter() {
    if (starter_.joinable()) starter_.join();
  }

  SourceDescription source_;
  Pace pace_;
  int32_t fps_;
  std::shared_ptr<StartShared> shared_;
  std::thread starter_;
  std::shared_ptr<std::atomic<bool>> starterDone_;
  Frame pulled_;
  bool hasPulled_ = false;
  bool pulledWaiting_ = false;
  int32_t pulledCount_ = 0;
  bool looping_ = false;
};

}  // namespace

Result<std::unique_ptr<FrameInput>> openInput(const std::string& source, Reading reading, int32_t framesPerSecond) {
  Result<SourceDescription> parsed = parseSource(source);
  if (!parsed) return parsed.error();
  using Type = SourceDescription::Type;
  const bool isFile = parsed->type == Type::File || parsed->type == Type::ImageSequence;
  const Pace pace = reading == Reading::Pulled && isFile ? Pace::AsFastAsDecoded : Pace::Live;
  return std::unique_ptr<FrameInput>(std::make_unique<GstInput>(parsed.value(), pace, framesPerSecond));
}

}  // namespace quavomat::capture
