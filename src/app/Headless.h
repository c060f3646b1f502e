#pragma once
// Headless runs: the same window, never shown, on Qt's offscreen platform. Sources that
// can be read frame by frame are analysed as fast as they decode, with the frames'
// timestamps as the tick's clock; live sources run in real time.

#include <atomic>
#include <cstdint>
#include <optional>

#include "analysis/TickTiming.h"

namespace quavomat::app {

class TForm1;

// The clock a headless file run gives the window: the current frame's time in the stream.
struct StreamClock {
  DateTime now = 0;
};

// Runs until the source ends, maxFrames frames have been analysed, or stop becomes true.
// Shuts the window down and returns the exit status: 0, or 1 when the source failed.
int runHeadless(TForm1& form, StreamClock* streamClock, std::optional<int64_t> maxFrames,
                const std::atomic<bool>& stop);

}  // namespace quavomat::app
