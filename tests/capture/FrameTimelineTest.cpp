/*
 * Feeds synthetic frame times into a FrameTimeline and checks the sentence endProblem returns,
 * which is empty when nothing is wrong. The table test builds a new timeline for every row, sets
 * the interval, adds the frames of the row's spans in rising order and only then asks for a
 * verdict. A second test covers frames that carry no time.
 */
#include "capture/FrameTimeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavomat::capture {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

struct Span {
  double from, to;  // seconds
};

struct Row {
  const char* name;
  double frameSeconds;  // spacing of the frames, also their duration
  int64_t capsIntervalNs;
  std::vector<Span> spans;
  double declaredSeconds;  // < 0: unknown
  std::string problem;
};

TEST(FrameTimeline, TellsAFileThatEndedEarlyOrSkippedFromAWholeOne) {
  const int64_t at15 = kSecond / 15;
  const Row rows[] = {
      {"a whole clip", 1.0 / 15, at15, {{0, 4}}, 4, ""},
      {"a clip cut at half its length", 1.0 / 15, at15, {{0, 2}}, 4, "ended after 2.0 s of 4.0 s: the file looks truncated"},
      {"an audio track half a second longer", 1.0 / 15, at15, {{0, 4}}, 4.5, ""},
      {"a second lost in the middle", 1.0 / 15, at15, {{0, 2}, {3, 4}}, 4,
       "1.0 s of its 4.0 s could not be decoded, from 2.0 s on: the file looks damaged"},
      {"a lost start", 1.0 / 15, at15, {{1.5, 4}}, 4, "1.5 s of its 4.0 s could not be decoded, from 0.0 s on: the file looks damaged"},
      {"a gap in a clip of unknown length", 1.0 / 15, at15, {{0, 2}, {3, 4}}, -1,
       "1.0 s could not be decoded, from 2.0 s on: the file looks damaged"},
      {"a variable-rate camera slowing down in the dark", 0.3, 0, {{0, 6}}, 6, ""},
      {"a time-lapse at one frame a second", 1, kSecond, {{0, 10}}, 10, ""},
      {"a single picture", 1.0 / 15, 0, {{0, 1.0 / 15}}, -1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FrameTimeline timeline;
    timeline.setFrameInterval(row.capsIntervalNs);
    // The step is truncated to whole nanoseconds, so 1/15 s becomes 66,666,666 and sixty steps
    // reach 3,999,999,960, just short of 4 s. The loop bound therefore stops half a step early;
    // without that a 61st frame would be added.
    const auto step = int64_t(row.frameSeconds * double(kSecond));
    for (const Span& span : row.spans)
      for (int64_t t = int64_t(span.from * double(kSecond)); t < int64_t(span.to * double(kSecond)) - step / 2; t += step)
        timeline.add(t, step);
    EXPECT_EQ(timeline.endProblem(row.declaredSeconds < 0 ? -1 : int64_t(row.declaredSeconds * double(kSecond))), row.problem);
  }
}

TEST(FrameTimeline, FramesWithoutTimesAreCountedButJudgeNothing) {
  FrameTimeline timeline;
  // A time of -1 stands for a missing one, so these frames raise the count alone.
  timeline.add(-1, -1);
  timeline.add(-1, -1);
  EXPECT_EQ(timeline.frames(), 2);
  EXPECT_EQ(timeline.endProblem(-1), "");
}

}  // namespace
}  // namespace quavomat::capture
