#pragma once
// The frame source: a GStreamer pipeline that delivers every picture as 160 x 120 BGR24, rows from
// the top, centre-cropped to 4:3 and scaled, at most 15 frames per second (or the rate set).
//
// Threads: every member function runs on the caller's (UI) thread. Frames arrive on GStreamer's
// streaming thread, which touches only the one-slot mailbox and the atomic counter; the UI thread
// takes the newest frame with GrabFrame without any lock held against the stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Frame.h"
#include "capture/CameraControls.h"
#include "capture/CameraModes.h"
#include "capture/CaptureError.h"
#include "capture/Source.h"

typedef struct _GstElement GstElement;

namespace quavomat::capture {

enum class Pace {
  Live,             // real-time pace; frames wait in the mailbox, a newer one replaces an unread one
  AsFastAsDecoded,  // every frame in order through pull(), as fast as it decodes (headless runs)
};

// None of these may call back into the FrameSource; marshal to the UI thread instead.
struct Callbacks {
  // Streaming thread, Live pace only: a frame arrived while the mailbox was empty. A burst of
  // frames before the next GrabFrame gives one call, so a queued notification never piles up.
  std::function<void()> frameArrived;
  // Any GStreamer thread, at most once per start: the stream broke while running.
  std::function<void(CaptureError)> failed;
  // Any GStreamer thread: a file or image sequence has no more frames.
  std::function<void()> endOfStream;
};

struct CameraInfo {
  std::string name;    // as the driver names the device
  std::string device;  // "/dev/video0"
};

// The elements, in gst-launch syntax, that turn any raw picture into the delivered 160 x 120 BGR;
// every source ends in them (the benchmarks time exactly these). A pipeline parsed with them needs
// prepareConversion() before it starts.
std::string conversionElements();

// Crops the conversion's input in `pipeline` to its 4:3 centre without copying it, following each
// new input size. Does nothing to a pipeline without the conversion.
void prepareConversion(GstElement* pipeline);

// A start that waits for its source (a file's first picture, a stream that may never send one)
// gives up early once interrupted() returns true; it is asked every tenth of a second on the
// starting thread. For a stop of the whole program (a signal); nullptr: never.
void setStartInterruption(bool (*interrupted)());

// Cameras present now, for the input menu ("camera:" + device selects one).
std::vector<CameraInfo> listCameras();

struct FrameFormat {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fpsNumerator = 0;
  int32_t fpsDenominator = 1;
};

class FrameSource {
 public:
  FrameSource();
  ~FrameSource();  // stops
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // The rate asked of a camera and the test pattern, at which an image sequence is read and to
  // which a faster file is thinned: 15 (the default), 30 or 60 frames per second. Takes effect
  // at the next start.
  void setFrameRate(int32_t framesPerSecond);

  // Builds and starts the pipeline and waits until it runs (a file's first picture is decoded, a
  // device is open). On failure nothing is left running and the error names the source and the
  // cause. Resets FramesIn. A running source is stopped first.
  [[nodiscard]] CaptureError start(const SourceDescription& source, Pace pace, Callbacks callbacks);
  // Pipeline to NULL, everything released; no callback runs after this returns.
  void stop();
  bool running() const;
  const SourceDescription& source() const;

  // A frame is waiting in the mailbox; the next GrabFrame takes it.
  bool FrameArrived() const;
  // Frames delivered since start or the last takeFramesIn.
  int32_t FramesIn() const;
  int32_t takeFramesIn();
  // Pictures the decoders gave since start, kept or not: what decoding costs against what is
  // analysed (a file coded picture by picture decodes only the frames the rate limit keeps).
  int32_t picturesDecoded() const;
  // Moves the newest frame into dst (reshaped, allocating only when it grows). False when no frame
  // has arrived since the last grab; dst is then untouched. A caller that grabs only after
  // FrameArrived() returned true never sees false.
  bool GrabFrame(Frame& dst);
  // When the frame that GrabFrame or pull gave last reached our callback, in nanoseconds of
  // the steady clock; -1 before the first. Measures the program's own latency.
  int64_t lastFrameArrivalNs() const;
  // When that frame was captured (Live pace), on the same clock: the source's timestamp on the
  // pipeline's clock; -1 when unknown (pulled frames, a source without timestamps). The program's
  // latency as a performer meets it is measured from here.
  int64_t lastFrameCaptureNs() const;

  enum class Pulled { Frame, EndOfStream, Error };
  // AsFastAsDecoded pace: blocks until the next frame (copied into dst, with its presentation
  // time in nanoseconds from the start, -1 if unknown), the end of the stream, or an error (see
  // lastError()).
  Pulled pull(Frame& dst, int64_t& timestampNs);
  CaptureError lastError() const;

  // Files and image sequences: plays the source again from its start when it ends. pull()
  // restarts by itself, with timestamps going on from the last frame's; at Live pace the
  // caller calls restart() when it hears endOfStream.
  void setLooping(bool loop);
  bool looping() const;
  // Starts the same source again from its start, with the same pace and callbacks.
  [[nodiscard]] CaptureError restart();
  // The frame GrabFrame or pull gave last is the first one after a restart: it must not be
  // compared with the last frame before it.
  bool lastFrameIsSeam() const;

  // The format arriving at the sink now (160 x 120 and the negotiated rate); zero before the
  // first frame.
  FrameFormat negotiatedFormat() const;

  // Cameras only; empty lists and Unsupported errors for other sources.
  std::vector<CameraMode> listModes() const;
  std::optional<CameraMode> currentMode() const;  // nothing when the camera chose its own
  // Restarts the camera in this mode, with the same pace and callbacks.
  [[nodiscard]] CaptureError setMode(const CameraMode& mode);
  std::vector<CameraControl> listControls() const;
  [[nodiscard]] CaptureError setControl(uint32_t id, int32_t value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quavomat::capture
