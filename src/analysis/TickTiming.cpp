/*
 * Splits date-time values into seconds and milliseconds fields, and uses them to pace the
 * one-second step and to sum up frame processing times.
 */
#include "analysis/TickTiming.h"

#include <cmath>

namespace quavomat {

int64_t millisecondsInDay(DateTime t) {
  // The remainder is taken after rounding, so a time that rounds up to midnight gives 0, not
  // 86,400,000.
  return static_cast<int64_t>(std::llround(std::fabs(t) * MsPerDay)) % 86'400'000;
}

int32_t secondsField(DateTime t) { return static_cast<int32_t>((millisecondsInDay(t) % 60'000) / 1000); }

int32_t millisecondsField(DateTime t) { return static_cast<int32_t>(millisecondsInDay(t) % 1000); }

bool TickTiming::advanceClock(DateTime start) {
  AccTime += start - LastTime;
  LastTime = start;
  if (secondsField(AccTime) == 0) return false;
  AccTime = 0;
  return true;
}

bool TickTiming::countSecond(int32_t switchSeconds) {
  ++SecCount;
  if (SecCount < switchSeconds) return false;
  SecCount = 0;
  return true;
}

std::optional<int32_t> TickTiming::takeProcessingFigure() {
  if (ProcCount < 30) return std::nullopt;
  const int32_t figure = ProcMs / 30;
  ProcMs = 0;
  ProcCount = 0;
  return figure;
}

void TickTiming::addFrameTime(DateTime start, DateTime now) {
  // start - now is negative, but millisecondsInDay drops the sign: 20 ms of work adds 20.
  ProcMs += millisecondsField(start - now);
  ++ProcCount;
  ++FrameCount;
}

}  // namespace quavomat
