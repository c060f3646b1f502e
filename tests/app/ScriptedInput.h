#pragma once
// A frame input whose frames arrive when the test says: the stand-in for a camera,
// which this machine does not have.

#include <string>

#include "app/FrameInput.h"

namespace quavomat::app {

class ScriptedInput final : public FrameInput {
 public:
  std::string start(InputCallbacks callbacks) override {
    if (!startError.empty()) return startError;
    callbacks_ = std::move(callbacks);
    started = true;
    ++starts;
    return {};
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
    for (int32_t y = 0; y < newest_.height(); ++y)
      std::copy_n(newest_.row(y), newest_.width() * 3, dst.row(y));
    ++grabs;
    return true;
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
    if (callbacks_.failed) callbacks_.failed(message);
  }
  void end() {
    if (callbacks_.endOfStream) callbacks_.endOfStream();
  }

  std::string startError;
  bool failGrab = false;
  bool started = false;
  int stops = 0;
  int starts = 0;
  int grabs = 0;

 private:
  InputCallbacks callbacks_;
  Frame newest_;
  bool hasFrame_ = false;
  bool arrived_ = false;
  int32_t framesIn_ = 0;
};

}  // namespace quavomat::app
