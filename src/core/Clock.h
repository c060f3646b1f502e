#pragma once
// The program's one steady clock: nanoseconds that never jump with the wall clock. Any thread.

#include <chrono>
#include <cstdint>

namespace quavomat {

inline int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace quavomat
