// The frame hand-off under real streaming: meant to be run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Events.h"
#include "capture/FrameSource.h"

namespace quavomat::capture {
namespace {

TEST(Handoff, GrabsWhileFramesStreamAndNothingRunsAfterStop) {
  test::Events events;  // outlives the source, whose callbacks use it
  FrameSource source;
  std::atomic<bool> stopped{false};
  std::atomic<int> lateCallbacks{0};
  Callbacks callbacks = events.callbacks();
  auto notify = callbacks.frameArrived;
  callbacks.frameArrived = [&, notify] {
    if (stopped.load()) lateCallbacks.fetch_add(1);
    notify();
  };
  ASSERT_TRUE(source.start(*parseSource("test"), Pace::Live, callbacks).ok());

  Frame frame(160, 120);
  int grabs = 0;
  int32_t framesIn = 0;
  while (grabs < 12) {
    ASSERT_TRUE(events.waitFor([&](test::Events&) { return source.FrameArrived(); }));
    ASSERT_TRUE(source.GrabFrame(frame)) << "a frame that was announced is there to grab";
    ASSERT_EQ(frame.width(), 160);
    ++grabs;
    framesIn += source.takeFramesIn();
  }
  EXPECT_GE(framesIn, grabs);
  source.stop();
  stopped.store(true);
  EXPECT_FALSE(source.GrabFrame(frame)) << "stop releases the unread frame";
  // Frames still in flight when it stopped would call back within a few frame times (15 a
  // second here): wait that long before saying none came.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(lateCallbacks.load(), 0);
}

}  // namespace
}  // namespace quavomat::capture
