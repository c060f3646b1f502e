/*
 * Gathers evidence while a stream plays and weighs it once it ends. What reaches the sink goes
 * through delivered(), which keeps the current segment and passes times to the timeline; judge()
 * then compares that with a file's declared length, or looks on disk past the last picture of a
 * sequence. A new stream needs reset() first, since judge() leaves an earlier problem in place.
 */
#include "capture/StreamEnd.h"

#include <gst/video/video.h>

#include <algorithm>
#include <filesystem>

namespace quavomat::capture {

using Kind = CaptureError::Kind;

void StreamEnd::reset() {
  timeline = {};
  container = {};
  fileBytes = 0;
  // Until a segment event arrives, the undefined format makes delivered() record buffers with no
  // time (-1).
  gst_segment_init(&segment, GST_FORMAT_UNDEFINED);
  declaredNs = -1;
  sequenceFirst = 0;
  picturesRead = 0;
  pictureDamage.reset();
  problem.reset();
  judged = false;
  endedWhileStarting = false;
}

void StreamEnd::delivered(GstPadProbeInfo* info) {
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    // A timestamp means something only within its segment; stream time is the position in the
    // file, which can be held against the declared length.
    const guint64 streamTime = GST_CLOCK_TIME_IS_VALID(pts) && segment.format == GST_FORMAT_TIME
                                   ? gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, pts)
                                   : GST_CLOCK_TIME_NONE;
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    timeline.add(GST_CLOCK_TIME_IS_VALID(streamTime) ? int64_t(streamTime) : -1,
                 GST_CLOCK_TIME_IS_VALID(duration) ? int64_t(duration) : -1);
    return;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment* next = nullptr;
    gst_event_parse_segment(event, &next);
    if (next) gst_segment_copy_into(next, &segment);
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo video{};
    // A rate of 30/1 gives 33,333,333 ns. A rate of 0/1 stands for variable or unknown and would
    // divide by zero.
    if (caps && gst_video_info_from_caps(&video, caps) && GST_VIDEO_INFO_FPS_N(&video) > 0)
      timeline.setFrameInterval(int64_t(gst_util_uint64_scale(GST_SECOND, guint64(GST_VIDEO_INFO_FPS_D(&video)),
                                                              guint64(GST_VIDEO_INFO_FPS_N(&video)))));
  }
}

std::string StreamEnd::sequencePicture(const SourceDescription& source, int64_t index) const {
  return sequenceFileName(source.location, int(sequenceFirst + index));
}

std::optional<CaptureError> StreamEnd::judge(const SourceDescription& source, const std::string& label) {
  judged = true;
  if (pictureDamage) {
    problem = pictureDamage;
  } else if (source.type == SourceDescription::Type::File) {
    // The AVI demuxer reports the length of what it found; the header knows the whole.
    const bool cutShort = container.declaredBytes > fileBytes;
    // With 600 of 1000 declared bytes present, a demuxer's 6 s gives way to the header's 10 s.
    const std::string cut = timeline.endProblem(cutShort ? std::max(declaredNs, container.declaredNs) : declaredNs);
    if (!cut.empty()) problem = CaptureError{Kind::Damaged, label + ": " + cut};
  } else if (source.type == SourceDescription::Type::ImageSequence) {
    // The reader stops at the first missing picture; later ones would be lost unseen.
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string missing = sequencePicture(source, picturesRead);
    // picturesRead is also the index of the first picture not read: after 7 pictures, 7 is the
    // missing one and 8 to 107 are looked for, up to the first found. When none exists, the
    // sequence simply ended.
    for (int64_t later = picturesRead + 1; later <= picturesRead + 100 && !problem; ++later)
      if (fs::exists(sequencePicture(source, later), ec))
        problem = CaptureError{Kind::Damaged, label + ": " + missing + " is missing, so " +
                                                  sequencePicture(source, later) + " and later were not read"};
  }
  return problem;
}

}  // namespace quavomat::capture
