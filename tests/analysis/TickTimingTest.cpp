/*
 * Checks clock and colour arithmetic with hand-made readings, so that no test waits for real time.
 * Times are fractions of a day: advanceClock totals the time since LastTime and reports when a
 * second has come, while countSecond counts such seconds up to a switching time. addFrameTime and
 * takeProcessingFigure share a separate set of counters. The last test looks up single palette
 * entries.
 */
#include "analysis/TickTiming.h"

#include <gtest/gtest.h>

#include "analysis/Palette.h"
#include "analysis/RoomGuards.h"

namespace quavomat {
namespace {

// A whole day is 1.0, so 0.5 + ms(2000) reads as 12:00:02.
constexpr DateTime ms(double milliseconds) { return milliseconds / MsPerDay; }

TEST(TickTiming, TheSecondStepComesWithThe31stTickAt33Ms) {
  // Thirty ticks make 990 ms and the 31st makes 1023; AccTime then restarts at 0, so the 23 ms
  // over are dropped.
  TickTiming timing;
  timing.LastTime = ms(5000);
  timing.AccTime = 0;
  int tick = 0;
  for (;;) {
    ++tick;
    if (timing.advanceClock(ms(5000 + 33 * tick))) break;
  }
  EXPECT_EQ(tick, 31);
  EXPECT_EQ(timing.AccTime, 0);
}

TEST(TickTiming, AfterAPauseTheStepWaitsWhenTheTotalIsUnderASecondModuloAMinute) {
  TickTiming timing;
  timing.LastTime = ms(1000);
  EXPECT_FALSE(timing.advanceClock(ms(1000 + 60'500)));  // 60.5 s: seconds field 0
  EXPECT_FALSE(timing.advanceClock(ms(1000 + 60'900)));
  // The seconds field decides, not the length of the pause: 60.9 s still shows 0, 61.0 s shows 1.
  EXPECT_TRUE(timing.advanceClock(ms(1000 + 61'000)));
}

TEST(TickTiming, TheFirstTickAddsTheWholeTimeOfDay) {
  TickTiming timing;  // LastTime 0
  EXPECT_TRUE(timing.advanceClock(0.5 + ms(2000)));   // 12:00:02
  TickTiming onTheMinute;
  EXPECT_FALSE(onTheMinute.advanceClock(0.5 + ms(400)));  // 12:00:00.4: seconds field 0
}

TEST(TickTiming, RandomChangesComeEverySwitchTimeSeconds) {
  TickTiming timing;
  const bool expected[] = {false, false, false, true, false, false, false, true};
  for (bool due : expected) EXPECT_EQ(timing.countSecond(4), due);
  // Lowering the switching time below the count makes the change come with the next step.
  timing.countSecond(4);
  timing.countSecond(4);
  timing.countSecond(4);
  // The count goes from 3 to 4 here, already past 2, so a check for equality would miss the
  // change.
  EXPECT_TRUE(timing.countSecond(2));
  EXPECT_EQ(timing.SecCount, 0);
}

TEST(TickTiming, ProcessingFigureIsTheAverageOfThirtyFramesShownWithThe31st) {
  // Ten rounds of 11, 11 and 10 ms add up to 320, and 320 / 30 is cut to 10, not rounded to 11.
  const struct {
    const char* name;
    int frameMs[3];  // repeated over the 30 frames
    int32_t figure;
  } cases[] = {{"12 ms each", {12, 12, 12}, 12}, {"10.9 ms average", {11, 11, 10}, 10}};
  for (const auto& c : cases) {
    TickTiming timing;
    for (int frame = 0; frame < 30; ++frame) {
      EXPECT_FALSE(timing.takeProcessingFigure().has_value()) << c.name;
      const DateTime start = 0.25 + ms(100 * frame);
      timing.addFrameTime(start, start + ms(c.frameMs[frame % 3]));
    }
    EXPECT_EQ(timing.takeProcessingFigure(), c.figure) << c.name;
    EXPECT_EQ(timing.ProcCount, 0);
    EXPECT_EQ(timing.FrameCount, 30);
  }
  TickTiming slow;
  slow.addFrameTime(0.25, 0.25 + ms(1005));  // only the milliseconds field counts
  EXPECT_EQ(slow.ProcMs, 5);
}

TEST(SwitchMapPalette, LevelsFadeToBlackAndMarksKeepTheirHue) {
  // Colours scale by level / 15 and are cut to whole numbers: at level 7 a channel of 128 gives
  // 128 * 7 / 15 = 59, or 0x3B. An entry is the level plus its marks, so 79 is a switch (64) at
  // level 15.
  const struct {
    const char* name;
    TColor trail;
    int entry;
    uint32_t argb;
  } cases[] = {
      {"trail at level 15", DefaultTrailColor, 15, 0xFF8080FF},
      {"trail at level 7", DefaultTrailColor, 7, 0xFF3B3B77},
      {"trail at level 1", DefaultTrailColor, 1, 0xFF080811},
      {"trail at level 0", DefaultTrailColor, 0, 0xFF000000},
      {"white trail at level 3", rgbColor(255, 255, 255), 3, 0xFF333333},
      {"quiet switch", DefaultTrailColor, 64, 0xFFFF0000},
      {"switch at level 1", DefaultTrailColor, 65, 0xFFFF0D0D},
      {"pressed switch", DefaultTrailColor, 79, 0xFFFFC8C8},
      {"quiet selected switch", DefaultTrailColor, 128, 0xFFFFFF00},
      {"pressed selected switch", DefaultTrailColor, 143, 0xFFFFFFC8},
      {"unused entry", DefaultTrailColor, 200, 0xFF000000},
      {"calibrated cell, quiet: a teal floor", DefaultTrailColor, CalibratedMark + 0, 0xFF006060},
      {"calibrated cell that moved", DefaultTrailColor, CalibratedMark + 15, 0xFF8080FF},
      {"calibrated switch, quiet", DefaultTrailColor, 64 + CalibratedMark, 0xFFA0A0FF},
      {"calibrated selected switch, quiet", DefaultTrailColor, 128 + CalibratedMark, 0xFFC8FFA0},
  };
  for (const auto& c : cases) EXPECT_EQ(SwitchMapPalette(c.trail)[c.entry], c.argb) << c.name;
}

}  // namespace
}  // namespace quavomat
