#include "capture/FrameTimeline.h"

#include <algorithm>
#include <cstdio>

namespace quavomat::capture {
namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
// The rate frames are delivered at when the caps do not say.
constexpr int64_t kDefaultIntervalNs = kSecondNs / 15;
// Containers round their lengths, and an audio track may outlast the pictures a little.
constexpr int64_t kEndSlackNs = kSecondNs;
// Shorter gaps are a variable-rate camera slowing down in the dark, not lost data.
constexpr int64_t kMinGapNs = kSecondNs / 2;
constexpr int64_t kGapIntervals = 3;

std::string seconds(int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", double(ns) / double(kSecondNs));
  return text;
}

}  // namespace

void FrameTimeline::setFrameInterval(int64_t intervalNs) { intervalNs_ = std::max<int64_t>(0, intervalNs); }

int64_t FrameTimeline::interval() const { return intervalNs_ > 0 ? intervalNs_ : kDefaultIntervalNs; }

int64_t FrameTimeline::gapThreshold() const { return std::max(kMinGapNs, kGapIntervals * interval()); }

void FrameTimeline::add(int64_t streamTimeNs, int64_t durationNs) {
  if (streamTimeNs < 0) {
    ++frames_;
    return;
  }
  const int64_t gap = streamTimeNs - endNs_;
  if (gap > gapThreshold()) {
    missingNs_ += gap;
    if (firstGapNs_ < 0) firstGapNs_ = endNs_;
  }
  ++frames_;
  endNs_ = std::max(endNs_, streamTimeNs + (durationNs > 0 ? durationNs : interval()));
}

std::string FrameTimeline::endProblem(int64_t declaredNs) const {
  if (frames_ == 0) return {};
  const bool declared = declaredNs > 0;
  if (declared && declaredNs - endNs_ > std::max(kEndSlackNs, gapThreshold()))
    return "ended after " + seconds(endNs_) + " of " + seconds(declaredNs) + ": the file looks truncated";
  if (missingNs_ > 0)
    return seconds(missingNs_) + (declared ? " of its " + seconds(declaredNs) : std::string()) +
           " could not be decoded, from " + seconds(firstGapNs_) + " on: the file looks damaged";
  return {};
}

}  // namespace quavomat::capture
