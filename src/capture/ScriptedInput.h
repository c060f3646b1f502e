#pragma once
// A frame input whose frames arrive when the caller says: the stand-in for a camera in
// tests and benchmarks, where no camera exists. Same thread rules as every input, except
// that deliver(), fail() and end() are called on the owner's thread.

#include <algorithm>
#include <string>
#include <utility>
#include <optional>
#include <vector>

#include "capture/Input.h"

namespace quavomat::capture {

class ScriptedInput final : public FrameInput {
 public:
  ScriptedInput() { description_.type = SourceDescription::Type::Camera; description_.text = "camera"; }
  explicit ScriptedInput(SourceDescription description) : description_(std::move(description)) {}

  CaptureError start(InputCallbacks callbacks) override {
    if (!startError.empty()) return {CaptureError::Kind::NotFound, startError};
    callbacks_ = std::move(callbacks);
    started = true;
    ++starts;
    return {};
  }
  // deferStart: the outcome waits until finishStart(), as a slow device's would.
  void startAsync(InputCallbacks callbacks) override {
    if (!deferStart) return FrameInput::startAsync(std::move(callbacks));
    pending_ = std::move(callbacks);
  }
  // Reports the deferred start's outcome through the callbacks it was given.
  void finishStart() {
    InputCallbacks callbacks = std::move(pending_);
    pending_ = {};
    std::function<void(CaptureError)> report = callbacks.started;
    CaptureError result = start(std::move(callbacks));
    if (report) report(std::move(result));
  }
  void stop() override {
    started = false;
    callbacks_ = {};
    ++stops;
  }
  bool takeFrameArrived() override { return std::exchange(arrived_, false); }
  int32_t takeFramesIn() override { return std::exchange(framesIn_, 0); }
  bool GrabFrame(Frame& dst) override {
    if (failGrab || !hasFrame_) return false;
    dst.reshape(newest_.width(), newest_.height());
    for (int32_t y = 0; y < newest_.height(); ++y) std::copy_n(newest_.row(y), newest_.width() * 3, dst.row(y));
    ++grabs;
    return true;
  }
  const SourceDescription& description() const override { return description_; }

  // A camera's image adjustments: what controls() lists and setControl() changes.
  std::vector<CameraControl> controls() override { return cameraControls; }
  CaptureError setControl(uint32_t id, int32_t value) override {
    if (controlFailure) return *controlFailure;
    for (CameraControl& c : cameraControls)
      if (c.id == id) {
        c.value = value;
        controlsWritten.emplace_back(id, value);
        return {};
      }
    return {CaptureError::Kind::Unsupported, "camera: no control " + std::to_string(id)};
  }
  // A camera's modes: setMode restarts in the mode, as a camera does; a mode listed in
  // failingModes leaves the input stopped with an error, as a camera that cannot start in it.
  void setFrameRate(int32_t framesPerSecond) override { frameRate = framesPerSecond; }
  std::vector<CameraMode> modes() override { return modeList; }
  std::optional<CameraMode> currentMode() override { return mode; }
  CaptureError setMode(const CameraMode& next) override {
    // A camera restarts with the callbacks of its last start, also after a failed restart.
    if (callbacks_.frameArrived) restartCallbacks_ = callbacks_;
    InputCallbacks callbacks = restartCallbacks_;
    stop();
    if (std::find(failingModes.begin(), failingModes.end(), next) != failingModes.end())
      return {CaptureError::Kind::NotReadable, "camera: cannot start in " + next.label()};
    mode = next;
    return start(std::move(callbacks));
  }

  // As the source's streaming thread would: keep the newest, count, flag, notify.
  void deliver(const Frame& frame) {
    newest_ = frame;
    hasFrame_ = true;
    ++framesIn_;
    arrived_ = true;
    if (callbacks_.frameArrived) callbacks_.frameArrived();
  }

  // As the bus would report a broken stream or the end of a file.
  void fail(const std::string& message) {
    if (callbacks_.failed) callbacks_.failed({CaptureError::Kind::StreamFailed, message});
  }
  void end() {
    if (callbacks_.endOfStream) callbacks_.endOfStream();
  }
  // The callbacks the current start was given (a test keeps them to play a replaced
  // source's late report).
  InputCallbacks currentCallbacks() const { return callbacks_; }

  std::string startError;
  std::vector<CameraMode> modeList;
  int32_t frameRate = 15;  // as setFrameRate left it
  std::vector<CameraMode> failingModes;
  std::optional<CameraMode> mode;
  bool failGrab = false;
  bool deferStart = false;
  bool started = false;
  int stops = 0;
  int starts = 0;
  int grabs = 0;
  std::vector<CameraControl> cameraControls;
  std::vector<std::pair<uint32_t, int32_t>> controlsWritten;
  std::optional<CaptureError> controlFailure;  // what every setControl returns, if set

 private:
  SourceDescription description_;
  InputCallbacks callbacks_;
  InputCallbacks pending_;
  InputCallbacks restartCallbacks_;
  Frame newest_;
  bool hasFrame_ = false;
  bool arrived_ = false;
  int32_t framesIn_ = 0;
};

}  // namespace quavomat::capture
