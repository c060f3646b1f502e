#pragma once
// What the frame source plugs into a running pipeline besides its probes: counting what the
// decoders give, linking a file's video stream when it appears, and holding a file's pictures
// over the gaps of its dropped frames. Everything here runs on GStreamer's streaming threads,
// which take up the counter and the FileStreams as ThreadHandover.h tells: whoever starts and
// stops the pipeline hands them over and takes them back.
// Private to capture/*.cpp.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>

namespace quavomat::capture {

// Counts the pictures leaving each video or image decoder in `pipeline`, those in it now and
// those a bin plugs in later. Resets the count; `counter` outlives the pipeline.
void countDecodedPictures(GstElement* pipeline, std::atomic<int32_t>* counter);

// A file's streams as its decoding bin "src" finds them: the first that is video or whole
// pictures is linked to the rate limit ("rate"), and a stream of coded pictures gets its decoder
// between the limit and "decoded". Pads of other streams (sound, subtitles) stay unlinked.
struct FileStreams {
  GstElement* pipeline = nullptr;  // not owned
  std::atomic<bool> linked{false};  // a file's video stream found its way to the sink
};
// `streams` outlives the pipeline.
void linkFileStreams(GstElement* pipeline, GstElement* src, FileStreams* streams);

// A file whose index lists dropped frames (empty chunks) has gaps in its timestamps where a
// picture was held. The rate limit fills a gap with copies of the nearer picture, so the second
// half of it would show the next picture early: the held one is given once more, a frame before
// the next, and the whole gap is the picture before.
class GapHold {
 public:
  GapHold() = default;
  GapHold(const GapHold&) = delete;
  GapHold& operator=(const GapHold&) = delete;
  ~GapHold() { reset(); }

  // Set while nothing streams.
  void enable() { active_ = true; }
  bool active() const { return active_; }
  // Streaming thread, for each buffer entering the rate limit's sink `pad`.
  void before(GstPad* pad, GstBuffer* buffer);
  // Off, and nothing held; nothing streams.
  void reset();

 private:
  bool active_ = false;
  bool giving_ = false;
  GstBuffer* held_ = nullptr;
  GstClockTime heldPts_ = GST_CLOCK_TIME_NONE;
};

}  // namespace quavomat::capture
