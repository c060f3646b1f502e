#pragma once
// The frame tick's clock and figures: the once-a-second step (frame rates, random
// changes) and the average processing time per analysed frame. Times are date-time
// values: days as a double, so 12:00 is 0.5. UI thread only.

#include <cstdint>
#include <optional>
#include <random>

namespace quavomat {

using DateTime = double;

inline constexpr double MsPerDay = 86'400'000.0;

// Milliseconds within the day of t (its absolute value, rounded to whole milliseconds).
int64_t millisecondsInDay(DateTime t);
// The seconds field (0..59) and the milliseconds field (0..999) of t.
int32_t secondsField(DateTime t);
int32_t millisecondsField(DateTime t);

class TickTiming {
 public:
  // Adds the time since the previous tick. True when the one-second step is due; the
  // accumulated time is then reset (whatever lay beyond the second is dropped).
  bool advanceClock(DateTime start);

  // Counts one second towards the random changes; true when they are due (and restarts
  // the count). switchSeconds is the switching-time control, 1..5.
  bool countSecond(int32_t switchSeconds);

  // Before a frame's time is added: the average of the last 30 frames in whole
  // milliseconds, once every 31st analysed frame, which starts the next group.
  std::optional<int32_t> takeProcessingFigure();
  // After the frame's work: the milliseconds from start to now (mod 1000) join the figure.
  void addFrameTime(DateTime start, DateTime now);

  int32_t FrameCount = 0;  // frames analysed since the last one-second step
  int32_t SecCount = 0;    // one-second steps since the last random change
  DateTime AccTime = 0;
  DateTime LastTime = 0;
  int32_t ProcMs = 0;
  int32_t ProcCount = 0;
};

// The program's one pseudo-random generator; random(n) is uniform in 0 .. n - 1.
class RandomSource {
 public:
  explicit RandomSource(uint32_t seed) : engine_(seed) {}
  int32_t random(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(engine_); }

 private:
  std::mt19937 engine_;
};

}  // namespace quavomat
