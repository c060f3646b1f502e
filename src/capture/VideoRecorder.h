#pragma once
// Rehearsal recordings: the frames exactly as they were analysed (160 x 120 BGR), losslessly,
// so that playing the recording back as a source gives the same analysis frame for frame.
//   FILE.mkv           FFV1 in Matroska, written as FILE.mkv.part and renamed when finished
//   dir/f%05d.png      one 8-bit RGB PNG per frame, numbered from 0
// Frames are stamped 1/15 s apart, the analysed rate, whatever their arrival times were.
//
// Threads: every member function runs on the caller's (UI) thread; encoding and writing run on
// GStreamer's threads behind a queue that never drops, so a frame handed over is a frame written.

#include <cstdint>
#include <memory>
#include <string>

#include "core/Frame.h"
#include "capture/CaptureError.h"

namespace quavomat::capture {

class VideoRecorder {
 public:
  // Checks the name and the folder and starts the pipeline; nothing is created on failure,
  // except that an .mkv's ".part" file exists from here until finish().
  static Result<std::unique_ptr<VideoRecorder>> open(const std::string& path);
  ~VideoRecorder();  // finishes if finish() was not called
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  // Queues a copy of the frame. A frame that is not 160 x 120, or any frame after a write
  // failed, is not recorded; the failure is reported by finish().
  void write(const Frame& frame);
  int64_t framesWritten() const;

  // Ends the stream, waits until every frame is on disk and, for .mkv, renames the file into
  // place. The first error of the whole recording, if any. Idempotent.
  [[nodiscard]] CaptureError finish();
  const std::string& path() const;

 private:
  struct Impl;
  explicit VideoRecorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quavomat::capture
