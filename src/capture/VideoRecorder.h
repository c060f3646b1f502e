#pragma once
// Rehearsal recordings: the frames exactly as they were analysed (160 x 120 BGR), losslessly,
// so that playing the recording back as a source gives the same analysis frame for frame.
//   FILE.mkv           FFV1 in Matroska, written under a hidden temporary name in the same folder
//                      and given its name when finished (through a symbolic link, the file it
//                      points to); a recording that is discarded or holds no frame leaves FILE
//                      as it was
//   dir/f%05d.png      one 8-bit RGB PNG per frame, numbered from 0
// Frames are stamped 1/15 s apart, the analysed rate, whatever their arrival times were.
//
// Threads: every member function runs on the caller's (UI) thread; FFV1 is encoded on the
// recorder's own thread (libavcodec, loaded when the first recording opens), PNG on GStreamer's,
// and both are written on GStreamer's, behind a short backlog, so memory stays bounded however
// long the run.

#include <cstdint>
#include <memory>
#include <string>

#include "core/Frame.h"
#include "capture/CaptureError.h"

namespace quavomat::capture {

// What write() does when the encoder is behind by a full queue.
enum class RecordingPace {
  Wait,  // blocks until there is room: a run that pulls its frames slows to the encoder's pace
         // and every frame is recorded
  Drop,  // never waits (a live run's UI thread): the frame is not recorded, counted, and
         // reported by finish()
};

class VideoRecorder {
 public:
  // How many frames may wait for the encoder: about 0.9 MB when pulling; 128 (7.4 MB, over
  // 8 s at 15 frames per second) in a live run, so that a slow disk for a moment costs nothing.
  static constexpr int64_t PulledBacklogFrames = 16;
  static constexpr int64_t LiveBacklogFrames = 128;

  // Whether the name can be recorded to, without touching anything: BadSource for a name of
  // the wrong kind (a command-line mistake), NotReadable for a place that cannot hold it.
  static CaptureError check(const std::string& path);
  // Checks the name, creates the temporary and starts the pipeline; nothing is left on failure
  // and the message names the cause.
  static Result<std::unique_ptr<VideoRecorder>> open(const std::string& path,
                                                     RecordingPace pace = RecordingPace::Wait);
  ~VideoRecorder();  // finishes if neither finish() nor discard() was called
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  // Queues a copy of the frame. A frame that is not 160 x 120, or any frame after a write
  // failed, is not recorded; the failure is reported by finish().
  void write(const Frame& frame);
  int64_t framesWritten() const;
  int64_t framesDropped() const;
  // The most frames that were ever waiting for the encoder at once.
  int64_t peakBacklog() const;

  // Ends the stream, waits until every frame is on disk and, for .mkv, gives the file its
  // name. The first error of the whole recording, if any. Idempotent.
  [[nodiscard]] CaptureError finish();
  // Stops without completing: for .mkv the temporary goes and the name is never touched.
  void discard();
  const std::string& path() const;

 private:
  struct Impl;
  explicit VideoRecorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quavomat::capture
