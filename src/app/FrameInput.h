#pragma once
// What the window needs of a video source: the frame hand-off (newest frame only, a
// coalescing "frame arrived" notification), the counters of the frame tick, a pull mode
// for headless runs, and the settings behind the two capture dialogs.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/Frame.h"

namespace quavomat::app {

struct InputCallbacks {
  std::function<void()> frameArrived;              // any thread; coalesced
  std::function<void(std::string)> failed;         // any thread; the message names the source
  std::function<void()> endOfStream;               // any thread
};

struct CaptureModeInfo {
  std::string text;  // e.g. "YUYV 640 x 480, 30 fps"
};

struct CaptureControlInfo {
  uint32_t id = 0;
  std::string name;
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t step = 1;
  int32_t value = 0;
  bool isToggle = false;
};

enum class PullStatus { Frame, EndOfStream, Error };

class FrameInput {
 public:
  virtual ~FrameInput() = default;

  // Starts delivering frames. Empty on success, otherwise the cause.
  virtual std::string start(InputCallbacks callbacks) = 0;
  // No callback runs after this returns.
  virtual void stop() = 0;

  // UI thread. Read and clear the arrival flag; read and reset the delivered count.
  virtual bool takeFrameArrived() = 0;
  virtual int32_t takeFramesIn() = 0;
  // UI thread. Copies the newest frame into dst; false when there is none.
  virtual bool GrabFrame(Frame& dst) = 0;

  // When the frame GrabFrame copied last reached the source's callback (steady clock, ns);
  // -1 when unknown.
  virtual int64_t lastFrameArrivalNs() const { return -1; }

  // Once the stream has ended: what was left unread and why (an image sequence with a
  // missing file stops there), or empty when it simply ended.
  virtual std::string endOfStreamProblem() { return {}; }

  // Whether frames can be pulled one by one as fast as they decode (files, sequences).
  virtual bool canPull() const { return false; }
  // Blocks for the next frame and makes it the one GrabFrame copies, counting it as
  // delivered. timestampNs is the frame's time in the stream.
  virtual PullStatus pullNext(int64_t& timestampNs, std::string& error) {
    (void)timestampNs;
    error = "this source cannot be read frame by frame";
    return PullStatus::Error;
  }

  // The capture dialogs' settings; empty for sources that are not cameras.
  virtual std::vector<CaptureModeInfo> modes() { return {}; }
  virtual int32_t currentMode() { return -1; }
  virtual std::string setMode(int32_t) { return {}; }
  virtual std::vector<CaptureControlInfo> controls() { return {}; }
  virtual std::string setControl(uint32_t, int32_t) { return {}; }
};

}  // namespace quavomat::app
