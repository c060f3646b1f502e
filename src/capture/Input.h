#pragma once
// What the engine needs of a video source, whatever it is: the frame hand-off (newest frame
// only, a coalescing "frame arrived" notification), the counters of the frame tick, a pull
// mode for headless runs, and the camera's modes and controls behind the two capture
// dialogs. The GStreamer input (GstInput.h) and the scripted one for tests
// (ScriptedInput.h) implement it.
//
// Threads: every member function runs on the owner's (UI) thread. The callbacks may run on
// any thread and must only post to the owner's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/CameraControls.h"
#include "capture/CameraModes.h"
#include "capture/CaptureError.h"
#include "capture/Source.h"
#include "core/Frame.h"

namespace quavomat::capture {

struct InputCallbacks {
  std::function<void()> frameArrived;              // coalesced: one call per burst
  std::function<void(CaptureError)> failed;        // the stream broke while running
  std::function<void()> endOfStream;               // a file or sequence has no more frames
  std::function<void(CaptureError)> started;       // startAsync's outcome
};

enum class PullStatus { Frame, EndOfStream, Error };

class FrameInput {
 public:
  virtual ~FrameInput() = default;

  // Starts delivering frames and returns once it runs or has failed.
  virtual CaptureError start(InputCallbacks callbacks) = 0;
  // Starts without blocking the caller; the outcome arrives through callbacks.started, and
  // stop() may be called before it has. The default starts at once.
  virtual void startAsync(InputCallbacks callbacks) {
    std::function<void(CaptureError)> started = callbacks.started;
    CaptureError result = start(std::move(callbacks));
    if (started) started(std::move(result));
  }
  // No callback runs after this returns.
  virtual void stop() = 0;

  // Read and clear the arrival flag; read and reset the delivered count.
  virtual bool takeFrameArrived() = 0;
  virtual int32_t takeFramesIn() = 0;
  // Copies the newest frame into dst; false when there is none.
  virtual bool GrabFrame(Frame& dst) = 0;

  // What the input reads; cameras are retried when they fail, files are not.
  virtual const SourceDescription& description() const = 0;

  // When the frame GrabFrame copied last reached the source's callback (steady clock, ns);
  // -1 when unknown.
  virtual int64_t lastFrameArrivalNs() const { return -1; }
  // When that frame was captured, on the same clock (the source's own timestamp); -1 when unknown.
  virtual int64_t lastFrameCaptureNs() const { return -1; }

  // Once the stream has ended: what was left unread and why, or empty when it simply ended.
  virtual std::string endOfStreamProblem() { return {}; }

  // Whether frames can be pulled one by one as fast as they decode (files, sequences).
  virtual bool canPull() const { return false; }
  // Blocks for the next frame and makes it the one GrabFrame copies, counting it as
  // delivered. timestampNs is the frame's time in the stream.
  virtual PullStatus pullNext(int64_t& timestampNs, CaptureError& error) {
    (void)timestampNs;
    error = {CaptureError::Kind::Unsupported, "this source cannot be read frame by frame"};
    return PullStatus::Error;
  }

  // Files and sequences: play again from the start when the end is reached (pulled inputs
  // restart by themselves; a live one is restarted by its owner on endOfStream).
  virtual void setLooping(bool) {}
  virtual bool looping() const { return false; }
  virtual CaptureError restart() { return {CaptureError::Kind::Unsupported, "this source cannot start again"}; }
  // The frame GrabFrame copied last is the first of a new round: it has no frame before it.
  virtual bool lastFrameIsSeam() const { return false; }

  // The rate asked at the next start or mode change (FrameSource::setFrameRate); inputs
  // without a rate of their own ignore it.
  virtual void setFrameRate(int32_t /*framesPerSecond*/) {}

  // Cameras only: empty lists and Unsupported errors for other sources.
  virtual std::vector<CameraMode> modes() { return {}; }
  virtual std::optional<CameraMode> currentMode() { return std::nullopt; }
  virtual CaptureError setMode(const CameraMode&) { return {CaptureError::Kind::Unsupported, "not a camera"}; }
  virtual std::vector<CameraControl> controls() { return {}; }
  virtual CaptureError setControl(uint32_t, int32_t) { return {CaptureError::Kind::Unsupported, "not a camera"}; }
};

}  // namespace quavomat::capture
