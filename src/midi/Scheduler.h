#pragma once
// "Run this later" for the auditions, so a 200 ms note never blocks the UI thread.
// The window runs tasks from its event loop; tests use ManualScheduler and move time
// by hand. Tasks run on the thread that owns the scheduler (the UI thread).

#include <cstdint>
#include <functional>
#include <vector>

namespace quavomat::midi {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs task once, delayMs (>= 0) milliseconds from now.
  virtual void runAfter(int32_t delayMs, std::function<void()> task) = 0;
};

// Time moves only through advanceBy. Tasks fall due in due-time order, tasks due at the
// same time in the order they were scheduled; a task scheduled by a running task runs
// in the same advanceBy if it falls due within it.
class ManualScheduler final : public Scheduler {
 public:
  // Throws std::invalid_argument for a negative delay.
  void runAfter(int32_t delayMs, std::function<void()> task) override;
  // Throws std::invalid_argument for a negative step.
  void advanceBy(int32_t ms);
  int64_t nowMs() const { return nowMs_; }
  int32_t pending() const { return static_cast<int32_t>(tasks_.size()); }

 private:
  struct Entry {
    int64_t dueMs;
    uint64_t order;
    std::function<void()> task;
  };
  std::vector<Entry> tasks_;
  int64_t nowMs_ = 0;
  uint64_t nextOrder_ = 0;
};

}  // namespace quavomat::midi
