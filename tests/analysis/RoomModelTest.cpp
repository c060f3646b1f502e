// The room's measures (light matching, the motion model, the re-arm, the size rule) on hand-made frames: a grey
// room at 5-pixel cells, threshold 30 (T = 750), switches on a few cells. Each motion is played
// with the measure off and on, and the frames that press are compared.
#include "analysis/RoomModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/MotionAnalyser.h"
#include "midi/MidiOut.h"
#include "HandMadeRoom.h"

namespace quavomat {
namespace {

using test::darkenArea;
using test::darkenCell;
using test::darkenColumns;
using test::scaleRows;
using test::uniform;

enum class Measure { LightMatch, MotionModel, Rearm, SizeRule };

class RoomModelTest : public ::testing::TestWithParam<AnalysisKernel> {
 protected:
  RoomModelTest() : analyser(GetParam()) {}

  void SetUp() override {
    out.addRecorder(sent);
    model.SetGridSize(true, analyser.MapBmp);
    test::placeRoomSwitches(model);
  }
  void TearDown() override { out.removeRecorder(sent); }

  // The presses of a run of frames, as "frame:note" (in hex, as sent).
  // With slide, the slide catch is on at 2 steps in both.
  std::vector<std::string> play(const std::vector<Frame>& frames, Measure measure, bool on, bool slide = false) {
    analyser.Level = {};
    for (TSwitch& s : model.Switches) s.Remain = 0;
    analyser.Guards = {};
    analyser.Guards.Slide.On = slide;
    analyser.Room.reset();
    analyser.Room.Settings = {.LightMatch = on && measure == Measure::LightMatch,
                              .MotionModel = on && measure == Measure::MotionModel,
                              .Rearm = on && measure == Measure::Rearm,
                              .SizeRule = on && measure == Measure::SizeRule};
    return test::playPresses(analyser, model, settings, out, sent, frames, 66, slide ? 2 : 0);
  }

  SwitchModel model;
  MotionAnalyser analyser;
  AnalysisSettings settings;  // threshold 30, length 7
  midi::RecordingSink sent;
  midi::MidiOut out;
  const Frame room = uniform(150);
};

struct Motion {
  const char* name;
  Measure measure;
  std::vector<Frame> frames;
  std::vector<std::string> off, on;
  bool slide = false;
};

TEST_P(RoomModelTest, EachMeasureChangesOnlyWhatItIsFor) {
  std::vector<Motion> motions;
  {
    // A lamp's flicker through a rolling shutter: the top 60 rows 25 % darker every other frame
    // (38 a pixel, above the threshold), the rest steady.
    std::vector<Frame> f;
    for (int32_t i = 0; i < 6; ++i) f.push_back(i % 2 ? scaleRows(room, 0, 60, 75) : room);
    motions.push_back({"flicker bands", Measure::LightMatch, f, {"1:3C", "1:3E", "3:3C", "3:3E", "5:3C", "5:3E"}, {}});
  }
  {
    // The camera's exposure 25 % darker while a hand comes into switch 1's cell.
    const std::vector<Frame> f{room, darkenCell(scaleRows(room, 0, 120, 75), 17, 9, 60)};
    motions.push_back({"a hand during an exposure step", Measure::LightMatch, f, {"1:3C", "1:3E", "1:40"}, {"1:3E"}});
  }
  {
    // Switch 0's cell darkens by 40 a pixel every other frame (a swaying body at its edge), 60
    // frames long; then, after a still frame, a hand comes into it, darker by 100.
    std::vector<Frame> f;
    for (int32_t i = 0; i < 60; ++i) f.push_back(i % 2 ? darkenCell(room, 3, 2, 40) : room);
    f.push_back(room);
    f.push_back(darkenCell(room, 3, 2, 100));
    std::vector<std::string> off;
    for (int32_t i = 1; i < 60; i += 2) off.push_back(std::to_string(i) + ":3C");
    off.push_back("61:3C");
    // The model learns the cell's motion within 1.2 s and then lets only the hand through.
    std::vector<std::string> on(off.begin(), off.begin() + 9);
    on.push_back("61:3C");
    motions.push_back({"a cell that moves all the time", Measure::MotionModel, f, off, on});
  }
  {
    // An edge sways into switch 1's cell and out again, a pixel column a frame (16 a pixel of
    // the cell, under the threshold frame to frame, above it over the slide catch's 2 steps),
    // eight times; the slower model learns it after the second.
    std::vector<Frame> f{room};
    for (int32_t sway = 0; sway < 8; ++sway) {
      for (int32_t to : {1, 2, 3, 4, 5, 4, 3, 2, 1}) f.push_back(darkenColumns(room, 17, 9, 0, to, 80));
      f.push_back(room);
    }
    std::vector<std::string> off;
    for (int32_t sway = 0; sway < 8; ++sway) off.push_back(std::to_string(sway * 10 + 2) + ":3E");
    motions.push_back({"a body's edge swaying slowly", Measure::MotionModel, f, off, {"2:3E", "12:3E"}, true});
  }
  {
    // A hand in switch 1's cell rests, moves within it (a quiet frame between), leaves, comes back.
    const Frame in = darkenCell(room, 17, 9, 60);
    const Frame deeper = darkenCell(in, 17, 9, 40);
    const std::vector<Frame> f{room, in, in, deeper, in, deeper, room, room, in};
    motions.push_back({"a hand moving within a cell", Measure::Rearm, f, {"1:3E", "3:3E", "5:3E", "8:3E"}, {"1:3E", "8:3E"}});
  }
  {
    // A hand rests in switch 1's cell for 11 s (or a thing left there) and then moves: after 10 s
    // without being seen free the cell presses again.
    const Frame in = darkenCell(room, 17, 9, 60);
    std::vector<Frame> f{room};
    for (int32_t i = 0; i < 167; ++i) f.push_back(in);
    f.push_back(darkenCell(in, 17, 9, 40));
    motions.push_back({"a hand resting for 11 s", Measure::Rearm, f, {"1:3E", "168:3E"}, {"1:3E", "168:3E"}});
  }
  {
    // The hand leaves while the camera darkens the picture by 20 %: the cell counts as free.
    const Frame in = darkenCell(room, 17, 9, 60);
    const Frame dim = scaleRows(room, 0, 120, 80);
    const std::vector<Frame> f{room, in, in, dim, dim, darkenCell(dim, 17, 9, 60)};
    motions.push_back({"leaving during an exposure step", Measure::Rearm, f, {"1:3E", "5:3E"}, {"1:3E", "5:3E"}});
  }
  {
    // Someone walks behind: a figure's edge two cells wide from row 4 to the bottom, with a row
    // (13) where it darkens too little, moves two columns a frame across switches 1 and 2.
    std::vector<Frame> f{room};
    for (int32_t col = 14; col <= 30; col += 2) {
      Frame figure = darkenArea(room, col, col + 1, 4, 12, 60);
      f.push_back(darkenArea(std::move(figure), col, col + 1, 14, 23, 60));
    }
    motions.push_back({"someone walking behind", Measure::SizeRule, f, {"2:3E", "8:40"}, {}});
  }
  {
    // An arm raised upright from below the picture to switch 1: a palm of 3 x 3 cells at the top
    // of an arm two cells wide down to the bottom, 15 rows in all, in one frame; the hand at its
    // top presses.
    const Frame arm = darkenArea(darkenArea(room, 16, 18, 9, 11, 60), 17, 18, 12, 23, 60);
    motions.push_back({"an arm raised to a switch", Measure::SizeRule, {room, arm}, {"1:3E"}, {"1:3E"}});
  }
  {
    // A hand comes into switch 1 (3 x 3 cells) while a figure's edge crosses switch 2: the hand
    // plays, the figure does not.
    const Frame both = darkenArea(darkenArea(room, 16, 18, 8, 10, 60), 28, 29, 3, 23, 60);
    motions.push_back({"a hand beside a figure", Measure::SizeRule, {room, both}, {"1:3E", "1:40"}, {"1:3E"}});
  }
  {
    // An arm reaching in at a slant, two cells wide, 16 rows tall and as wide, over switches 1
    // and 2: no standing figure, so switch 2, under its top, presses as without the rule.
    Frame arm = room;
    for (int32_t row = 8; row <= 23; ++row) arm = darkenArea(std::move(arm), row + 7, std::min(row + 8, 31), row, row, 60);
    motions.push_back({"an arm reaching in at a slant", Measure::SizeRule, {room, arm}, {"1:3E", "1:40"}, {"1:3E", "1:40"}});
  }
  for (const Motion& m : motions)
    for (const bool on : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (on ? ", on" : ", off"));
      EXPECT_EQ(play(m.frames, m.measure, on, m.slide), on ? m.on : m.off);
    }
}

TEST_P(RoomModelTest, TheRoomSetsSizeRuleAppliesWhileAWalkwayIsMarked) {
  // Someone walks behind across switches 1 and 2, as in the size rule's case above.
  std::vector<Frame> f{room};
  for (int32_t col = 14; col <= 30; col += 2) f.push_back(darkenArea(room, col, col + 1, 4, 23, 60));
  const auto walk = [&](bool walkway) {
    CellMask muted{};
    if (walkway) muted[0][0] = 1;  // a corner without a switch
    model.SetMuted(muted);
    analyser.Level = {};
    for (TSwitch& s : model.Switches) s.Remain = 0;
    analyser.Room.reset();
    analyser.Room.Settings = {.SizeRuleWithWalkway = true};
    return test::playPresses(analyser, model, settings, out, sent, f, 0);
  };
  EXPECT_EQ(walk(false), (std::vector<std::string>{"2:3E", "8:40"}));
  EXPECT_EQ(walk(true), std::vector<std::string>{});
}

TEST_P(RoomModelTest, SomeoneWalkingInAMarkedWalkwayDoesNotPlay) {
  // The walkway: rows 4 to 6 muted across the picture. Someone walks in it, head in the walkway
  // (rows 4 to 6) and body down to row 12, too short for a standing figure, two columns a frame
  // from column 2 on: in the eighth frame the body crosses switch 1. A hand raised through the
  // walkway to switch 0 above it, an arm two cells wide from the bottom, plays in either case.
  CellMask walkway{};
  for (int32_t row = 4; row <= 6; ++row) walkway[row].fill(1);
  std::vector<Frame> f{room};
  for (int32_t col = 2; col <= 16; col += 2) f.push_back(darkenArea(room, col, col + 1, 4, 12, 60));
  f.push_back(room);
  f.push_back(room);
  f.push_back(darkenArea(darkenArea(room, 2, 4, 1, 3, 60), 3, 4, 4, 23, 60));
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "walkway marked" : "nothing muted");
    model.SetMuted(marked ? walkway : CellMask{});
    const std::vector<std::string> want = marked ? std::vector<std::string>{"11:3C"} : std::vector<std::string>{"8:3E", "11:3C"};
    EXPECT_EQ(play(f, Measure::SizeRule, true), want);
  }
  model.SetMuted({});
}

TEST_P(RoomModelTest, TheMotionModelLeavesTheThresholdOfACellWhoseNoiseIsUnderItExactly) {
  // Every cell darkens by 8 a pixel every other frame (sum 200) for 4 s; then, without
  // forgetting, a cell darkens by 30 (not above T) and by 31.
  std::vector<Frame> f;
  for (int32_t i = 0; i < 60; ++i) f.push_back(i % 2 ? scaleRows(room, 0, 120, 95) : room);
  f.push_back(room);
  f.push_back(darkenCell(room, 17, 9, 30));
  f.push_back(room);
  f.push_back(darkenCell(room, 17, 9, 31));
  EXPECT_EQ(play(f, Measure::MotionModel, true), std::vector<std::string>{"63:3E"});
  EXPECT_GT(analyser.Room.normalMotion(9, 17), 100);
  for (const auto& [row, col] : {std::pair{0, 0}, std::pair{9, 17}, std::pair{23, 31}})
    EXPECT_EQ(analyser.Room.threshold(row, col, 750), 750) << "cell " << col << ", " << row;
}

std::vector<AnalysisKernel> kernelsOfThisCpu() {
  std::vector<AnalysisKernel> kinds{AnalysisKernel::Reference};
  if (MotionAnalyser::FastestKernel() != AnalysisKernel::Reference) kinds.push_back(MotionAnalyser::FastestKernel());
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(Kernels, RoomModelTest, ::testing::ValuesIn(kernelsOfThisCpu()),
                         [](const ::testing::TestParamInfo<AnalysisKernel>& param) {
                           return std::string(MotionAnalyser::KernelName(param.param));
                         });

}  // namespace
}  // namespace quavomat
