#pragma once
// The stream times of the frames a file delivered, and what they say about how it ended: a file
// that stops well before its declared length was cut short, and a long stretch without frames in
// the middle is data the demuxer or decoder skipped. Both happen without an error from GStreamer.
// Pure; the caller serialises access.

#include <cstdint>
#include <string>

namespace quavomat::capture {

class FrameTimeline {
 public:
  // The spacing of the delivered frames, from their caps; 0 when unknown (variable rate).
  void setFrameInterval(int64_t intervalNs);
  // durationNs < 0 when unknown.
  void add(int64_t streamTimeNs, int64_t durationNs);
  int64_t frames() const { return frames_; }

  // Empty when the frames cover declaredNs (< 0: unknown) without a long gap; otherwise, e.g.
  // "ended after 12.3 s of 20.0 s: the file looks truncated" or "2.0 s of its 20.0 s could not be
  // decoded, from 6.0 s on: the file looks damaged".
  std::string endProblem(int64_t declaredNs) const;

 private:
  int64_t interval() const;
  int64_t gapThreshold() const;

  int64_t intervalNs_ = 0;
  int64_t frames_ = 0;
  int64_t endNs_ = 0;  // where the latest frame ends
  int64_t missingNs_ = 0;
  int64_t firstGapNs_ = -1;
};

}  // namespace quavomat::capture
