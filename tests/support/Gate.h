#pragma once
// A gate for the tests of what runs on threads of its own while the UI thread goes on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quavomat::test {

// Holds a thread (an opener, a refresh) until the test lets it through. A watchdog lets it
// through after 10 s and says so, so that a caller that waits for the thread fails instead of
// hanging.
class Gate {
 public:
  Gate()
      : watchdog_([this] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; })) forced_ = open_ = true;
          changed_.notify_all();
        }) {}
  ~Gate() {
    release();
    watchdog_.join();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool open() {
    const std::lock_guard lock(mutex_);
    return open_;
  }
  bool forced() {
    const std::lock_guard lock(mutex_);
    return forced_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool forced_ = false;
  std::thread watchdog_;
};

}  // namespace quavomat::test
