/*
 * Carries samples from the streaming thread to the UI thread through one atomic pointer, and turns
 * a taken sample into pixels. Whichever side exchanges a pointer out of the slot owns it, so a
 * sample is released once without a lock. The times travel beside it in their own atomics, stored
 * before the sample is published and read after it is taken.
 */
#include "capture/SampleMailbox.h"

#include <cstring>

namespace quavomat::capture {

bool SampleMailbox::put(GstSample* sample, int64_t arrivalNs, int64_t captureNs) {
  newestCaptureNs_.store(captureNs, std::memory_order_relaxed);
  newestArrivalNs_.store(arrivalNs, std::memory_order_release);
  // The release half publishes the times stored above to the thread that takes this sample. An
  // unread predecessor comes back here to be released; after that its pointer only tells whether
  // the slot was empty.
  GstSample* unread = slot_.exchange(sample, std::memory_order_acq_rel);
  if (unread) gst_sample_unref(unread);
  framesIn_.fetch_add(1, std::memory_order_relaxed);
  return !unread;
}

SamplePtr SampleMailbox::take() {
  SamplePtr sample(slot_.exchange(nullptr, std::memory_order_acq_rel));
  if (!sample) return sample;
  grabbedArrivalNs_ = newestArrivalNs_.load(std::memory_order_acquire);
  grabbedCaptureNs_ = newestCaptureNs_.load(std::memory_order_relaxed);
  return sample;
}

void SampleMailbox::clear() {
  if (GstSample* unread = slot_.exchange(nullptr)) gst_sample_unref(unread);
}

void SampleMailbox::countPulled(int64_t arrivalNs) {
  grabbedArrivalNs_ = arrivalNs;
  grabbedCaptureNs_ = -1;  // a file read as fast as it decodes was never captured now
  framesIn_.fetch_add(1, std::memory_order_relaxed);
}

int64_t captureTimeNs(GstAppSink* appsink, GstSample* sample, int64_t arrivalNs) {
  const GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstSegment* segment = gst_sample_get_segment(sample);
  if (!buffer || !segment || segment->format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer)) return -1;
  const guint64 capturedRunning = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(appsink));
  if (!clock || !GST_CLOCK_TIME_IS_VALID(capturedRunning)) {
    if (clock) gst_object_unref(clock);
    return -1;
  }
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(appsink));
  if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base) || now < base) return -1;
  // Running time now less running time at capture: 5000 ms less 4960 ms is an age of 40 ms, so a
  // sample arriving at 9000 ms on the steady clock was captured at 8960 ms.
  const int64_t ageNs = static_cast<int64_t>(now - base) - static_cast<int64_t>(capturedRunning);
  return arrivalNs - ageNs;
}

bool SampleCopy::operator()(GstSample* sample, Frame& dst) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!caps || !buffer) return false;
  // Comparing pointers is enough because the reference held in layoutCaps_ keeps that address from
  // being reused for other caps.
  if (caps != layoutCaps_.get()) {
    if (!gst_video_info_from_caps(&layout_, caps)) return false;
    layoutCaps_.reset(gst_caps_ref(caps));
  }
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &layout_, buffer, GST_MAP_READ)) return false;
  const int32_t width = GST_VIDEO_FRAME_WIDTH(&frame);
  const int32_t height = GST_VIDEO_FRAME_HEIGHT(&frame);
  const auto* pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const ptrdiff_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  dst.reshape(width, height);
  // Rows may be padded: 10 pixels fill 30 bytes but commonly start 32 apart, so one copy of the
  // whole plane would skew the picture.
  for (int32_t y = 0; y < height; ++y) std::memcpy(dst.row(y), pixels + y * stride, size_t(width) * 3);
  gst_video_frame_unmap(&frame);
  return true;
}

}  // namespace quavomat::capture
