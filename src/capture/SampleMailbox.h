#pragma once
// The hand-off of frames from GStreamer's streaming thread to the UI thread: a one-slot mailbox
// that the newest sample replaces an unread one in, and the copy of a taken sample into a frame.
// Private to capture/*.cpp.

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdint>

#include "capture/GstPtr.h"
#include "core/Frame.h"

namespace quavomat::capture {

class SampleMailbox {
 public:
  SampleMailbox() = default;
  SampleMailbox(const SampleMailbox&) = delete;
  SampleMailbox& operator=(const SampleMailbox&) = delete;
  ~SampleMailbox() { clear(); }

  // Streaming thread: the sample (owned from here on) becomes the newest, and counts as one
  // delivered frame. True when the mailbox was empty: then whoever waits is to hear of it.
  bool put(GstSample* sample, int64_t arrivalNs, int64_t captureNs);
  // UI thread: the newest sample, nothing when none came since the last take. Its arrival and
  // capture become the grabbed ones.
  SamplePtr take();
  bool waiting() const { return slot_.load(std::memory_order_acquire) != nullptr; }
  // Drops an unread sample; nothing streams.
  void clear();

  // Frames delivered (put, or pulled past the mailbox: countPulled).
  int32_t framesIn() const { return framesIn_.load(std::memory_order_relaxed); }
  int32_t takeFramesIn() { return framesIn_.exchange(0, std::memory_order_relaxed); }
  void resetFramesIn() { framesIn_.store(0); }
  void addFramesIn(int32_t frames) { framesIn_.fetch_add(frames); }
  // UI thread: a frame read from the sink directly, at arrivalNs, never captured live.
  void countPulled(int64_t arrivalNs);

  int64_t grabbedArrivalNs() const { return grabbedArrivalNs_; }
  int64_t grabbedCaptureNs() const { return grabbedCaptureNs_; }

 private:
  std::atomic<GstSample*> slot_{nullptr};
  std::atomic<int32_t> framesIn_{0};
  // Written just before a sample enters the mailbox. If another sample lands between the UI
  // thread's take and its read of this, the newer time is read: the figure errs low by at most
  // one frame's arrival, and only in that rare overlap.
  std::atomic<int64_t> newestArrivalNs_{-1};
  int64_t grabbedArrivalNs_ = -1;  // UI thread
  // The newest sample's capture, on the steady clock: its timestamp as the source stamped it on
  // the pipeline's clock, carried over by the age it had on arrival. Written with the arrival
  // time, read with it; -1 when the sample carries no time.
  std::atomic<int64_t> newestCaptureNs_{-1};
  int64_t grabbedCaptureNs_ = -1;  // UI thread
};

// How long ago, by the pipeline's clock, the sample's picture was taken, moved onto the steady
// clock at arrivalNs. A live source stamps each buffer with the running time of its capture; a
// file played at its own pace with the running time it is due at. -1 when unknown.
int64_t captureTimeNs(GstAppSink* appsink, GstSample* sample, int64_t arrivalNs);

// Copies a BGR sample into a frame, keeping the layout of the caps seen last so that a frame
// costs no caps parsing. UI thread.
class SampleCopy {
 public:
  // False when the sample cannot be read; dst is then untouched.
  bool operator()(GstSample* sample, Frame& dst);
  void reset() { layoutCaps_.reset(); }

 private:
  CapsPtr layoutCaps_;
  GstVideoInfo layout_{};
};

}  // namespace quavomat::capture
