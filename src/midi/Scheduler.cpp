/*
 * Keeps delayed tasks with absolute due times and runs them when advanceBy moves the clock past
 * them. The clock stands at a task's own due time while it runs, so a delay it asks for counts
 * from there.
 */
#include "midi/Scheduler.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace quavomat::midi {

void ManualScheduler::runAfter(int32_t delayMs, std::function<void()> task) {
  if (delayMs < 0) throw std::invalid_argument("runAfter: delay " + std::to_string(delayMs) + " ms is negative");
  tasks_.push_back({nowMs_ + delayMs, nextOrder_++, std::move(task)});
}

void ManualScheduler::advanceBy(int32_t ms) {
  if (ms < 0) throw std::invalid_argument("advanceBy: step " + std::to_string(ms) + " ms is negative");
  const int64_t endMs = nowMs_ + ms;
  for (;;) {
    const auto next = std::min_element(tasks_.begin(), tasks_.end(), [](const Entry& a, const Entry& b) {
      return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.order < b.order;
    });
    // The search starts afresh on each pass: in advanceBy(500) from 0, a task due at 200 can add
    // one for 400 that still runs.
    if (next == tasks_.end() || next->dueMs > endMs) break;
    nowMs_ = next->dueMs;
    // Taken out before it runs: the task may schedule more and so move the vector.
    std::function<void()> task = std::move(next->task);
    tasks_.erase(next);
    task();
  }
  nowMs_ = endMs;
}

}  // namespace quavomat::midi
