#pragma once
// Headless runs: the engine without any window. Sources that can be read frame by frame are
// analysed as fast as they decode, with the frames' timestamps as the tick's clock; live
// sources run in real time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "analysis/TickTiming.h"

namespace quavomat::engine {
class Engine;
}

namespace quavomat::app {

// The clock a headless file run gives the engine: the current frame's time in the stream.
struct StreamClock {
  DateTime now = 0;
};

struct HeadlessRun {
  StreamClock* streamClock = nullptr;  // given: pull frames as fast as they decode
  std::optional<int64_t> maxFrames;
  const std::atomic<bool>* stop = nullptr;
  // Runs once the source has started, before anything else: false ends the run with status 1.
  std::function<bool()> started;
  // Runs once start-up has settled, before the first frame: the command line's start values.
  std::function<void()> startValues;
};

// Starts the engine (FormCreate), runs until the source ends, maxFrames frames have been
// analysed, or stop becomes true, then shuts it down and returns the exit status: 0, or 1
// when the source failed to start or failed while running (also when it came back).
int runHeadless(engine::Engine& engine, const HeadlessRun& run);

}  // namespace quavomat::app
