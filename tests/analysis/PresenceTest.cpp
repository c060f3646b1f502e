// A hand's presence against the room, on hand-made frames: a grey room at 5-pixel cells,
// threshold 30, switches on a few cells. Each motion is played with the comparison of two frames
// and with the presence, and the frames that press are compared.
#include "analysis/Presence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/MotionAnalyser.h"
#include "midi/MidiOut.h"
#include "HandMadeRoom.h"

namespace quavomat {
namespace {

using test::darkenCell;
using test::darkenColumns;
using test::scaleRows;
using test::uniform;

// Sets pixel rows [from, to) from column x0 on to value: a bright window.
Frame fillRows(Frame f, int32_t from, int32_t to, int32_t x0, uint8_t value) {
  for (int32_t y = from; y < to; ++y) std::fill_n(f.row(y) + 3 * x0, (160 - x0) * 3, value);
  return f;
}

class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out.addRecorder(sent);
    model.SetGridSize(true, analyser.MapBmp);
    test::placeRoomSwitches(model);  // switch 0 under the window of the window scene
  }
  void TearDown() override { out.removeRecorder(sent); }

  // The presses of a run of frames, as "frame:note" (in hex, as sent); each frame 66 ms after the
  // one before, or stepMs.
  std::vector<std::string> play(const std::vector<Frame>& frames, bool presence, int64_t stepMs = 66) {
    analyser.Level = {};
    for (TSwitch& s : model.Switches) s.Remain = 0;
    analyser.Cover.reset();
    analyser.Cover.On = presence;
    return test::playPresses(analyser, model, settings, out, sent, frames, stepMs);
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
  std::vector<Frame> frames;
  std::vector<std::string> twoFrames, presence;
};

TEST_F(PresenceTest, ACellPressesWhenAHandHasComeToCoverIt) {
  std::vector<Motion> motions;
  {
    // A hand that slides into switch 1's cell one pixel column a frame (60 darker): no frame
    // darkens the cell past the threshold; it is more than half covered in the third.
    std::vector<Frame> f{room, room};
    for (int32_t to = 1; to <= 5; ++to) f.push_back(darkenColumns(room, 17, 9, 0, to, 60));
    motions.push_back({"a slow hand", f, {}, {"4:3E"}});
  }
  {
    // A hand that comes in at once, rests for 8 frames, leaves and comes back: two presses; the
    // comparison of two frames also presses once a frame after it came (the full level fades).
    std::vector<Frame> f{room, room, room};
    for (int32_t i = 0; i < 8; ++i) f.push_back(darkenCell(room, 17, 9, 80));
    f.push_back(room);
    f.push_back(darkenCell(room, 17, 9, 80));
    motions.push_back({"a hand that rests, leaves and comes back", f, {"3:3E", "12:3E"}, {"3:3E", "12:3E"}});
  }
  {
    // A hand that half leaves the cell (two columns of five stay covered) and comes back: it was
    // never seen free, so it plays once.
    std::vector<Frame> f{room, room, darkenCell(room, 17, 9, 80), darkenColumns(room, 17, 9, 0, 2, 80),
                         darkenCell(room, 17, 9, 80)};
    motions.push_back({"a hand that moves within the cell", f, {"2:3E", "4:3E"}, {"2:3E"}});
  }
  {
    // The camera's exposure 25 % darker (38 a pixel), with a hand coming into switch 1's cell.
    const std::vector<Frame> f{room, room, darkenCell(scaleRows(room, 0, 120, 75), 17, 9, 60)};
    motions.push_back({"a hand during an exposure step", f, {"2:3C", "2:3E", "2:40"}, {"2:3E"}});
  }
  {
    // A lamp's flicker through a rolling shutter: the top 60 rows 25 % darker every other frame.
    std::vector<Frame> f;
    for (int32_t i = 0; i < 6; ++i) f.push_back(i % 2 ? scaleRows(room, 0, 60, 75) : room);
    motions.push_back({"flicker bands", f, {"1:3C", "1:3E", "3:3C", "3:3E", "5:3C", "5:3E"}, {}});
  }
  {
    // A bright window over switch 0, beside the wall, while the exposure goes up by a fifth: the
    // window cannot get brighter than full scale, which must not read as darker than the wall's
    // brightening says it should be.
    const Frame windowed = fillRows(room, 0, 20, 110, 250);
    const std::vector<Frame> f{windowed, windowed, scaleRows(windowed, 0, 120, 120), scaleRows(windowed, 0, 120, 120)};
    motions.push_back({"a window at full scale", f, {}, {}});
  }
  for (const Motion& m : motions) {
    EXPECT_EQ(play(m.frames, false), m.twoFrames) << m.name << ", comparing two frames";
    EXPECT_EQ(play(m.frames, true), m.presence) << m.name << ", presence";
  }
}

TEST_F(PresenceTest, WhatStaysInFrontOfTheRoomBecomesPartOfIt) {
  // A thing put down in switch 1's cell presses once and keeps the cell covered; after 10 s it is
  // the room, so the cell is free, and a hand that comes over the thing presses.
  const Frame thing = darkenCell(room, 17, 9, 60);
  std::vector<Frame> f{room, room, thing};
  const int64_t stepMs = 100;
  for (int64_t ms = 0; ms <= Presence::AbsorbMs; ms += stepMs) f.push_back(thing);
  f.push_back(darkenCell(thing, 17, 9, 40));
  const std::vector<std::string> presses = play(f, true, stepMs);
  EXPECT_EQ(presses, (std::vector<std::string>{"2:3E", std::to_string(f.size() - 1) + ":3E"}));
  // Before 10 s the thing still covers the cell: a hand over it does not press again.
  f.erase(f.begin() + 10, f.end() - 1);
  EXPECT_EQ(play(f, true, stepMs), (std::vector<std::string>{"2:3E"}));
}

TEST_F(PresenceTest, MutedCellsAndHeldFramesDoNotPress) {
  // A muted cell never plays; its neighbours still do.
  model.Muted[9][17] = 1;
  model.AnyMuted = true;
  const std::vector<Frame> f{room, room, darkenCell(darkenCell(room, 17, 9, 80), 28, 20, 80)};
  EXPECT_EQ(play(f, true), (std::vector<std::string>{"2:40"}));
  model.Muted = {};
  model.AnyMuted = false;
  // The scene guard holds back a frame that changes as a whole; a hand that is still in its cell
  // in the next frame presses then.
  analyser.Guards.Scene.On = true;
  Frame everywhere = room;
  for (int32_t row = 0; row < 24; ++row)
    for (int32_t col = 0; col < 32; ++col) everywhere = darkenCell(std::move(everywhere), col, row, 80);
  const std::vector<Frame> g{room, room, everywhere, darkenCell(room, 17, 9, 80)};
  EXPECT_EQ(play(g, true), (std::vector<std::string>{"3:3E"}));
  analyser.Guards.Scene.On = false;
}

}  // namespace
}  // namespace quavomat
