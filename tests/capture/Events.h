#pragma once
// Collects a FrameSource's callbacks, which come from GStreamer's threads, for a test to wait on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "capture/FrameSource.h"

namespace quavomat::capture::test {

class Events {
 public:
  Callbacks callbacks() {
    return {[this] { bump([&] { ++arrivals_; }); }, [this](CaptureError e) { bump([&] { failure_ = e; }); },
            [this] { bump([&] { ended_ = true; }); }};
  }
  // Waits (for up to a generous limit, not for time to pass) until pred holds.
  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return pred(*this); });
  }
  int arrivals() const { return arrivals_; }
  bool ended() const { return ended_; }
  const std::optional<CaptureError>& failure() const { return failure_; }
  int takeArrivals() {
    std::lock_guard lock(mutex_);
    const int n = arrivals_;
    arrivals_ = 0;
    return n;
  }

 private:
  template <class F>
  void bump(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrivals_ = 0;
  bool ended_ = false;
  std::optional<CaptureError> failure_;
};

}  // namespace quavomat::capture::test
