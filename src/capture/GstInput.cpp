#include "capture/GstInput.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "capture/FrameSource.h"

namespace quavomat::capture {

namespace {

void copyFrame(const Frame& from, Frame& to) {
  to.reshape(from.width(), from.height());
  for (int32_t y = 0; y < from.height(); ++y) std::copy_n(from.row(y), from.width() * 3, to.row(y));
}

class GstInput final : public FrameInput {
 public:
  GstInput(SourceDescription source, Pace pace) : source_(std::move(source)), pace_(pace) {}
  ~GstInput() override { stop(); }

  CaptureError start(InputCallbacks callbacks) override {
    joinStarter();
    return startHere(std::move(callbacks));
  }

  // A source may take seconds to start (a network stream that never sends, a camera that is
  // slow to open): the pipeline is built and waited for on a thread of its own.
  void startAsync(InputCallbacks callbacks) override {
    joinStarter();
    starter_ = std::thread([this, callbacks = std::move(callbacks)]() mutable {
      std::function<void(CaptureError)> started = std::move(callbacks.started);
      CaptureError result = startHere(std::move(callbacks));
      if (started) started(std::move(result));
    });
  }

  void stop() override {
    joinStarter();
    frames_.stop();
  }

 private:
  CaptureError startHere(InputCallbacks callbacks) {
    Callbacks c;
    c.frameArrived = std::move(callbacks.frameArrived);
    c.endOfStream = std::move(callbacks.endOfStream);
    c.failed = std::move(callbacks.failed);
    return frames_.start(source_, pace_, std::move(c));
  }

 public:
  bool takeFrameArrived() override {
    if (pace_ == Pace::AsFastAsDecoded) return std::exchange(pulledWaiting_, false);
    // The mailbox is the flag: a waiting frame is one the tick has not taken.
    return frames_.FrameArrived();
  }
  int32_t takeFramesIn() override {
    if (pace_ == Pace::AsFastAsDecoded) return std::exchange(pulledCount_, 0);
    return frames_.takeFramesIn();
  }
  bool GrabFrame(Frame& dst) override {
    if (pace_ == Pace::AsFastAsDecoded) {
      if (!hasPulled_) return false;
      copyFrame(pulled_, dst);
      return true;
    }
    if (!frames_.GrabFrame(dst)) return false;
    ++framesRead_;
    return true;
  }

  const SourceDescription& description() const override { return source_; }

  std::string endOfStreamProblem() override {
    if (source_.type != SourceDescription::Type::ImageSequence) return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    const int first = fs::exists(sequenceFileName(source_.location, 0), ec) ? 0 : 1;
    const int missing = first + static_cast<int>(framesRead_);
    // A sequence reader stops at the first missing file; later ones would be lost unseen.
    for (int later = missing + 1; later <= missing + 100; ++later) {
      if (!fs::exists(sequenceFileName(source_.location, later), ec)) continue;
      return sourceLabel(source_) + ": " + sequenceFileName(source_.location, missing) + " is missing, so " +
             sequenceFileName(source_.location, later) + " and later were not read";
    }
    return {};
  }

  int64_t lastFrameArrivalNs() const override { return frames_.lastFrameArrivalNs(); }

  bool canPull() const override { return pace_ == Pace::AsFastAsDecoded; }
  PullStatus pullNext(int64_t& timestampNs, CaptureError& error) override {
    switch (frames_.pull(pulled_, timestampNs)) {
      case FrameSource::Pulled::Frame:
        hasPulled_ = true;
        pulledWaiting_ = true;
        ++pulledCount_;
        ++framesRead_;
        return PullStatus::Frame;
      case FrameSource::Pulled::EndOfStream:
        if (std::string problem = endOfStreamProblem(); !problem.empty()) {
          error = {CaptureError::Kind::NotFound, std::move(problem)};
          return PullStatus::Error;
        }
        return PullStatus::EndOfStream;
      case FrameSource::Pulled::Error:
        break;
    }
    error = frames_.lastError();
    return PullStatus::Error;
  }

  std::vector<CameraMode> modes() override { return frames_.listModes(); }
  std::optional<CameraMode> currentMode() override { return frames_.currentMode(); }
  CaptureError setMode(const CameraMode& mode) override { return frames_.setMode(mode); }
  std::vector<CameraControl> controls() override { return frames_.listControls(); }
  CaptureError setControl(uint32_t id, int32_t value) override { return frames_.setControl(id, value); }

 private:
  void joinStarter() {
    if (starter_.joinable()) starter_.join();
  }

  SourceDescription source_;
  Pace pace_;
  FrameSource frames_;
  std::thread starter_;
  Frame pulled_;
  bool hasPulled_ = false;
  bool pulledWaiting_ = false;
  int32_t pulledCount_ = 0;
  int64_t framesRead_ = 0;
};

}  // namespace

Result<std::unique_ptr<FrameInput>> openInput(const std::string& source, Reading reading) {
  Result<SourceDescription> parsed = parseSource(source);
  if (!parsed) return parsed.error();
  using Type = SourceDescription::Type;
  const bool isFile = parsed->type == Type::File || parsed->type == Type::ImageSequence;
  const Pace pace = reading == Reading::Pulled && isFile ? Pace::AsFastAsDecoded : Pace::Live;
  return std::unique_ptr<FrameInput>(std::make_unique<GstInput>(parsed.value(), pace));
}

}  // namespace quavomat::capture
