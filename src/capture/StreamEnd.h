#pragma once
// What a file or an image sequence delivered and what is known of it as a whole, so that the end
// of its stream can be judged: a file that stops short or skips a stretch, a sequence that stops
// at a damaged or missing picture. GStreamer reports none of these as an error. The caller
// serialises access. Private to capture/*.cpp.

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>

#include "capture/CaptureError.h"
#include "capture/ContainerFacts.h"
#include "capture/FrameTimeline.h"
#include "capture/Source.h"

namespace quavomat::capture {

struct StreamEnd {
  FrameTimeline timeline;       // what reached the sink
  GstSegment segment{};         // the sink's current segment
  int64_t declaredNs = -1;      // a file's length as its demuxer reports it
  ContainerFacts container;     // a local file's header, read before starting
  uint64_t fileBytes = 0;
  int sequenceFirst = 0;        // index of a sequence's first picture
  int64_t picturesRead = 0;     // a sequence's pictures handed to the decoder
  std::optional<CaptureError> pictureDamage;  // the sequence ends before this picture
  std::optional<CaptureError> problem;        // the judgement, once judged
  bool judged = false;
  bool endedWhileStarting = false;

  StreamEnd() { reset(); }
  // Nothing delivered, nothing known.
  void reset();
  // A buffer, or a segment or caps event, that reached the sink.
  void delivered(GstPadProbeInfo* info);
  // The file name of a sequence's picture, counted from its first.
  std::string sequencePicture(const SourceDescription& source, int64_t index) const;
  // Why the stream ended before its time, if it did; sets problem and judged.
  std::optional<CaptureError> judge(const SourceDescription& source, const std::string& label);
};

}  // namespace quavomat::capture
