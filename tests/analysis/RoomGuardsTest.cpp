// The scene guard and the noise calibration, on hand-made frames: a grey room at 5-pixel cells,
// threshold 30 (T = 750), switches on a few cells.
#include "analysis/RoomGuards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/MotionAnalyser.h"
#include "layout/CellAreas.h"
#include "midi/MidiOut.h"
#include "HandMadeRoom.h"

namespace quavomat {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::darkenCell;
using test::darkenColumns;
using test::uniform;

class RoomGuardsTest : public ::testing::TestWithParam<AnalysisKernel> {
 protected:
  RoomGuardsTest() : analyser(GetParam()) {}

  void SetUp() override {
    out.addRecorder(sent);
    model.SetGridSize(true, analyser.MapBmp);
    test::placeRoomSwitches(model);
  }
  void TearDown() override { out.removeRecorder(sent); }

  // Darkens the top `percent` of the picture's pixel rows by perPixel: a step over part of it.
  static Frame darkenTop(Frame f, int32_t percent, int32_t perPixel) {
    for (int32_t y = 0; y < 120 * percent / 100; ++y)
      for (int32_t i = 0; i < 160 * 3; ++i) f.row(y)[i] = static_cast<uint8_t>(f.row(y)[i] - perPixel);
    return f;
  }

  std::vector<std::string> analyse(const Frame& cur, const Frame& old) {
    sent.clear();
    MotionAnalyser::CountDownNotes(model, out);
    analyser.AnalyseFrame(cur.view(), old.view(), model, settings, out);
    settings.FrameTimeMs += 66;
    return sent.texts();
  }

  SwitchModel model;
  MotionAnalyser analyser;
  AnalysisSettings settings;  // threshold 30, length 7
  midi::RecordingSink sent;
  midi::MidiOut out;
  const Frame room = uniform(150);
};

TEST_P(RoomGuardsTest, AStepOverMuchOfThePicturePressesNothingWithTheGuardAndEverythingAboveThresholdWithout) {
  const std::vector<std::string> all = {"80 3C 00", "90 3C 60", "80 3E 00", "90 3E 60", "80 40 00", "90 40 60"};
  const std::vector<std::string> none;
  const std::vector<std::string> topHalf = {"80 3C 00", "90 3C 60", "80 3E 00", "90 3E 60"};  // rows 2 and 9
  const std::vector<std::string> topBands = {"80 3C 00", "90 3C 60"};                           // row 2
  const struct {
    const char* name;
    int32_t percentOfRows;
    int32_t perPixel;
    bool guard;
    const std::vector<std::string>& presses;
    bool held;
  } cases[] = {
      {"whole picture 31 darker, guard off", 100, 31, false, all, false},
      {"whole picture 31 darker, guard on", 100, 31, true, none, true},
      {"whole picture 30 darker: not above the threshold", 100, 30, false, none, false},
      {"whole picture 30 darker, guard on: nothing moved, nothing held", 100, 30, true, none, false},
      {"top half 40 darker, guard off", 50, 40, false, topHalf, false},
      {"top half 40 darker, guard on", 50, 40, true, none, true},
      {"top 3 bands of 24 (12.5 %), guard on: under the share", 12, 40, true, topBands, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analyser.Level = {};
    for (TSwitch& s : model.Switches) s.Remain = 0;
    analyser.Guards = {};
    analyser.Guards.Scene.On = c.guard;
    EXPECT_EQ(analyse(darkenTop(room, c.percentOfRows, c.perPixel), room), c.presses);
    EXPECT_EQ(analyser.Guards.HeldLastFrame, c.held);
    if (c.held) {
      EXPECT_EQ(analyser.Level[2][3], 0) << "a held frame raises no afterimage";
      EXPECT_EQ(analyser.Guards.Held.inLastSecond(settings.FrameTimeMs - 66), 1);
    }
  }
}

TEST_P(RoomGuardsTest, AHandInOneCellDuringAStepStillPressesAfterTheStep) {
  analyser.Guards.Scene.On = true;
  // The camera darkens the picture by 35 per pixel while the hand's edge reaches switch 0's cell.
  const Frame stepped = darkenCell(darkenTop(room, 100, 35), 3, 2, 40);
  EXPECT_THAT(analyse(stepped, room), IsEmpty());
  EXPECT_TRUE(analyser.Guards.HeldLastFrame);
  // After the step the picture holds still and only the hand goes on covering the cell.
  EXPECT_THAT(analyse(darkenCell(stepped, 3, 2, 50), stepped), ElementsAre("80 3C 00", "90 3C 60"));
  EXPECT_FALSE(analyser.Guards.HeldLastFrame);
  EXPECT_EQ(analyser.Level[2][3], FullLevel);
}

TEST_P(RoomGuardsTest, AHeldFrameNeitherRaisesNorFadesACellThatMovedAndNotesCountDownAsAlways) {
  analyser.Guards.Scene.On = true;
  settings.NoteLength = 2;
  const Frame touched = darkenCell(room, 3, 2, 60);
  EXPECT_THAT(analyse(touched, room), ElementsAre("80 3C 00", "90 3C 60"));
  // The hand goes on moving through the step: the cell stays at full level and does not
  // press again; the note runs out on time.
  const Frame stepped = darkenCell(darkenTop(touched, 100, 40), 3, 2, 40);
  EXPECT_THAT(analyse(stepped, touched), IsEmpty());
  EXPECT_EQ(analyser.Level[2][3], FullLevel);
  EXPECT_EQ(analyser.Level[5][5], 0);
  EXPECT_THAT(analyse(darkenCell(stepped, 3, 2, 40), stepped), ElementsAre("80 3C 00"));
  EXPECT_EQ(analyser.Guards.Held.inLastSecond(settings.FrameTimeMs), 1);
}

// A room whose cells (3, 2) and (10, 7) flicker by 44 a pixel every other frame (sum 1100, above
// T = 750), and every other cell by 8 (sum 200).
std::vector<Frame> noisyRoom(int32_t frames) {
  std::vector<Frame> out;
  const Frame base = uniform(150);
  for (int32_t i = 0; i < frames; ++i) {
    Frame f = base;
    if (i % 2 == 1) {
      for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160 * 3; ++x) f.row(y)[x] = 142;
      for (const auto& [col, row] : {std::pair{3, 2}, std::pair{10, 7}}) {
        const int32_t x0 = (31 - col) * 5;
        for (int32_t y = row * 5; y < row * 5 + 5; ++y)
          for (int32_t x = x0; x < x0 + 5; ++x)
            for (int ch = 0; ch < 3; ++ch) f.row(y)[3 * x + ch] = 106;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

TEST_P(RoomGuardsTest, CalibrationRaisesOnlyTheNoisyCells) {
  const std::vector<Frame> noisy = noisyRoom(20);
  // Uncalibrated, the noise presses switch 0 on every other frame.
  EXPECT_THAT(analyse(noisy[1], noisy[0]), ElementsAre("80 3C 00", "90 3C 60"));

  analyser.Guards.Calibration.start(1000);
  for (size_t i = 2; i < noisy.size() && analyser.Guards.Calibration.learning(); ++i) analyse(noisy[i], noisy[i - 1]);
  const NoiseCalibration& calibration = analyser.Guards.Calibration;
  ASSERT_EQ(calibration.state(), NoiseCalibration::State::Ready);
  EXPECT_EQ(calibration.raisedCells(750), 2);
  EXPECT_GT(calibration.effectiveThreshold(2, 3, 750), 1100);
  EXPECT_GT(calibration.effectiveThreshold(7, 10, 750), 1100);
  for (const auto& [row, col] : {std::pair{0, 0}, std::pair{9, 17}, std::pair{20, 28}, std::pair{23, 31}})
    EXPECT_EQ(calibration.effectiveThreshold(row, col, 750), 750) << "cell " << col << ", " << row;

  // The noise presses nothing now; the quiet cells answer exactly as before.
  for (TSwitch& s : model.Switches) s.Remain = 0;
  std::vector<std::string> afterCalibration;
  for (int frame = 0; frame < 16; ++frame) {
    const bool darkening = frame % 2 == 1;
    for (const std::string& m : analyse(noisy[darkening ? 3 : 2], noisy[darkening ? 2 : 3])) afterCalibration.push_back(m);
  }
  EXPECT_THAT(afterCalibration, IsEmpty());
  const Frame still = uniform(150);
  EXPECT_THAT(analyse(darkenCell(still, 17, 9, 30), still), IsEmpty());
  EXPECT_THAT(analyse(darkenCell(still, 17, 9, 31), still), ElementsAre("80 3E 00", "90 3E 60"));
  // A hand still presses a raised cell.
  EXPECT_THAT(analyse(darkenCell(still, 3, 2, 100), still), ElementsAre("80 3C 00", "90 3C 60"));

  // Raised cells are marked on the map until the next pattern change.
  EXPECT_EQ(analyser.MapBmp.at(7, 10) & CalibratedMark, CalibratedMark);
  EXPECT_EQ(analyser.MapBmp.at(2, 3), SelectedMark + FullLevel + CalibratedMark);
  EXPECT_EQ(analyser.MapBmp.at(9, 17) & CalibratedMark, 0);
  analyser.Guards.Calibration.hideMarks();
  analyse(still, still);
  EXPECT_EQ(analyser.MapBmp.at(7, 10), 0);
  EXPECT_EQ(analyser.MapBmp.at(2, 3), SelectedMark + FullLevel - 1);
}

TEST_P(RoomGuardsTest, CalibrationFollowsTheThresholdAndEndsWithTheSwitchSize) {
  const std::vector<Frame> noisy = noisyRoom(20);
  analyser.Guards.Calibration.start(1000);
  for (size_t i = 1; i < noisy.size() && analyser.Guards.Calibration.learning(); ++i) analyse(noisy[i], noisy[i - 1]);
  const NoiseCalibration& calibration = analyser.Guards.Calibration;
  // A threshold above the noise leaves every cell at the player's threshold.
  EXPECT_EQ(calibration.raisedCells(60 * 25), 0);
  EXPECT_EQ(calibration.effectiveThreshold(2, 3, 60 * 25), 60 * 25);
  // The quiet cells' noise (200) is raised above only at threshold 7 (175).
  EXPECT_EQ(calibration.raisedCells(7 * 25), 768);
  EXPECT_TRUE(calibration.appliesTo(5, 32));
  model.SetGridSize(false, analyser.MapBmp);
  EXPECT_FALSE(calibration.appliesTo(model.CellSize, model.GridW));
}

// A picture whose top three bands (12.5 %, less than the scene guard's share) are bright and the
// rest grey, every pixel scaled by percent, as a camera's automatic exposure does.
Frame exposed(int32_t percent) {
  Frame f(160, 120);
  for (int32_t y = 0; y < 120; ++y) std::fill_n(f.row(y), 160 * 3, static_cast<uint8_t>((y < 15 ? 240 : 100) * percent / 100));
  return f;
}

// Motions played frame by frame: the frames at which a switch is pressed, without the slide catch and with it at 2 steps (each frame also compared with the
// one two before it, matched to its brightness).
TEST_P(RoomGuardsTest, TheSlideCatchPressesOnceForAHandThatSlidesInAndNothingMoreThanThat) {
  const Frame room2 = uniform(150);
  std::vector<Frame> slideIn{room2};
  for (int32_t columns = 1; columns <= 5; ++columns) slideIn.push_back(darkenColumns(room2, 17, 9, 0, columns, 80));
  for (int32_t rest = 0; rest < 3; ++rest) slideIn.push_back(slideIn.back());
  std::vector<Frame> slideTwice = slideIn;
  for (int32_t gone = 0; gone < 3; ++gone) slideTwice.push_back(room2);
  for (size_t i = 1; i <= 5; ++i) slideTwice.push_back(slideIn[i]);
  // In, still, deeper in (a quiet frame between re-arms the cell), still, out, and in again.
  const Frame in = darkenCell(room2, 17, 9, 60);
  const std::vector<Frame> fast{room2, in, in, darkenCell(in, 17, 9, 40), darkenCell(in, 17, 9, 40), room2, room2, in};
  // Two steps of 10 % darker: the bright top falls 46 a pixel between the first and the last
  // picture (above the threshold, under the share), 24 between two of them.
  const std::vector<Frame> exposure{exposed(100), exposed(100), exposed(90), exposed(81), exposed(81)};
  std::vector<Frame> slideDuringExposure;
  for (size_t i = 0; i < exposure.size(); ++i)
    slideDuringExposure.push_back(darkenColumns(exposure[i], 28, 20, 0, static_cast<int32_t>(i), 80));

  const struct {
    const char* name;
    const std::vector<Frame>& frames;
    std::vector<size_t> off, on;
  } cases[] = {
      {"a hand that covers one more pixel column each frame", slideIn, {}, {2}},
      {"slides in, rests, leaves and slides in again", slideTwice, {}, {2, 13}},
      {"a fast hand: as without the catch", fast, {1, 3, 7}, {1, 3, 7}},
      {"an exposure step that darkens only the bright top past the threshold", exposure, {}, {}},
      {"a hand sliding into a grey cell during that step", slideDuringExposure, {}, {2}},
  };
  for (const auto& c : cases)
    for (const bool on : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (on ? ", slide catch on" : ", off"));
      analyser.Level = {};
      for (TSwitch& sw : model.Switches) sw.Remain = 0;
      analyser.Guards = {};
      analyser.Guards.Slide.On = on;
      std::vector<size_t> pressed;
      for (size_t i = 1; i < c.frames.size(); ++i) {
        settings.SlideOld = c.frames[i >= 2 ? i - 2 : 0].view();
        for (const std::string& m : analyse(c.frames[i], c.frames[i - 1]))
          if (m.starts_with("90 ")) pressed.push_back(i);
      }
      EXPECT_EQ(pressed, on ? c.on : c.off);
    }
}

// Mains flicker read by a rolling shutter: bands of light 60 rows apart that roll a quarter of a
// band down every frame, 20 levels either side of 170. Every frame darkens about a third of the
// cells by more than 15 a pixel.
Frame rollingFlicker(int32_t frame) {
  Frame f(160, 120);
  for (int32_t y = 0; y < 120; ++y)
    std::fill_n(f.row(y), 160 * 3,
                static_cast<uint8_t>(std::lround(170 + 20 * std::sin(2 * std::numbers::pi * (y / 60.0 - frame / 4.0)))));
  return f;
}

// The calibration under a guard that holds frames back: a flicker that the guard holds back in
// every frame is the room's own noise and is learnt (the learning used to wait for frames the
// guard let through, and the instrument stayed silent), while an exposure step's one held frame
// among still ones is not learnt.
TEST_P(RoomGuardsTest, TheCalibrationLearnsAFlickerTheGuardHoldsBackButNotAnExposureStep) {
  const struct {
    const char* name;
    bool flicker;
    bool ready;
    int32_t raisedAt15;
  } cases[] = {
      {"a lamp's flicker: every frame held", true, true, 768},
      {"still, and one exposure step while learning", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analyser.Guards = {};
    analyser.Level = {};
    for (TSwitch& s : model.Switches) s.Remain = 0;
    settings.Threshold = 15;
    settings.NoteLength = 15;  // the note outlasts the run
    analyser.Guards.Scene.On = true;
    const auto frameAt = [&](int32_t i) {
      if (c.flicker) return rollingFlicker(i);
      return i == 8 ? darkenTop(room, 100, 40) : room;
    };
    analyser.Guards.Calibration.start(1000);
    int32_t held = 0;
    for (int32_t i = 1; i < 40 && analyser.Guards.Calibration.learning(); ++i) {
      analyse(frameAt(i), frameAt(i - 1));
      held += analyser.Guards.HeldLastFrame ? 1 : 0;
    }
    EXPECT_GT(held, 0);
    ASSERT_EQ(analyser.Guards.Calibration.state() == NoiseCalibration::State::Ready, c.ready);
    EXPECT_EQ(analyser.Guards.Calibration.raisedCells(15 * 25), c.raisedAt15);
    if (!c.flicker) continue;
    // The flicker goes on and the guard lets its frames through; a hand on switch 0 presses.
    std::vector<std::string> played;
    int32_t heldAfter = 0;
    for (int32_t i = 40; i < 60; ++i) {
      Frame cur = rollingFlicker(i), old = rollingFlicker(i - 1);
      if (i >= 50) cur = darkenCell(cur, 3, 2, 120);
      if (i >= 51) old = darkenCell(old, 3, 2, 120);
      for (const std::string& m : analyse(cur, old)) played.push_back(m);
      heldAfter += analyser.Guards.HeldLastFrame ? 1 : 0;
    }
    EXPECT_EQ(heldAfter, 0);
    EXPECT_THAT(played, ElementsAre("80 3C 00", "90 3C 60"));
  }
}

// Muted cells (a walkway left out): they press nothing, by the frame-to-frame comparison or the
// slide catch, and do not count towards the scene guard's share, so a passer-by on them does not
// hold back the performer's frames. Their afterimage still shows what moved there.
TEST_P(RoomGuardsTest, AMutedCellPressesNothingAndIsLeftOutOfTheScenesShare) {
  const std::vector<std::string> none;
  const std::vector<std::string> switch0 = {"80 3C 00", "90 3C 60"};
  const std::vector<std::string> switch1 = {"80 3E 00", "90 3E 60"};
  const Frame hand = darkenCell(room, 3, 2, 60);
  const Frame twoHands = darkenCell(hand, 17, 9, 60);
  Frame passerBy = hand;  // a dark coat across the bottom quarter of the picture, rows 18..23
  for (int32_t y = 90; y < 120; ++y) std::fill_n(passerBy.row(y), 160 * 3, uint8_t{40});
  // A hand that slid into switch 0 over two steps: 600 and then 400 of darkening, 1000 in all.
  const Frame slidHalf = darkenColumns(room, 3, 2, 0, 3, 40), slidIn = darkenColumns(room, 3, 2, 0, 5, 40);
  const struct {
    const char* name;
    std::vector<CellArea> muted;
    bool guard;
    bool slide;
    const Frame& cur;
    const Frame& old;
    const std::vector<std::string>& presses;
  } cases[] = {
      {"a hand on switch 0", {}, false, false, hand, room, switch0},
      {"a hand on switch 0, its cell muted", {{3, 3, 2, 2}}, false, false, hand, room, none},
      {"a hand on switch 0, the cells around it muted", {{0, 2, 0, 23}, {4, 31, 0, 23}}, false, false, hand, room,
       switch0},
      {"two hands, switch 0's cell muted", {{3, 3, 2, 2}}, false, false, twoHands, room, switch1},
      {"a passer-by and a hand, guard on: held", {}, true, false, passerBy, room, none},
      {"a passer-by on the muted walkway and a hand, guard on", {{0, 31, 18, 23}}, true, false, passerBy, room,
       switch0},
      {"a hand slid in, slide catch on", {}, false, true, slidIn, slidHalf, switch0},
      {"a hand slid in, slide catch on, its cell muted", {{3, 3, 2, 2}}, false, true, slidIn, slidHalf, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analyser.Level = {};
    for (TSwitch& s : model.Switches) s.Remain = 0;
    analyser.Guards = {};
    analyser.Guards.Scene.On = c.guard;
    analyser.Guards.Slide.On = c.slide;
    settings.SlideOld = c.slide ? room.view() : FrameView{};
    CellMask mask{};
    for (const CellArea& a : c.muted) markArea(mask, a);
    model.SetMuted(mask);
    EXPECT_EQ(analyse(c.cur, c.old), c.presses);
    if (!c.guard) {
      EXPECT_EQ(analyser.Level[2][3], FullLevel) << "the afterimage shows the motion, muted or not";
    }
  }
  settings.SlideOld = {};
  // The strongest cell of the readout is one that can play: the hand (60 a pixel), not the coat (110).
  CellMask walkway{};
  markArea(walkway, {0, 31, 18, 23});
  model.SetMuted(walkway);
  analyse(passerBy, room);
  EXPECT_EQ(analyser.LastMaxSum, 25 * 60);
  model.SetMuted({});
  analyse(passerBy, room);
  EXPECT_EQ(analyser.LastMaxSum, 25 * 110);
}

std::vector<AnalysisKernel> kernelsOfThisCpu() {
  std::vector<AnalysisKernel> kinds{AnalysisKernel::Reference};
  if (MotionAnalyser::FastestKernel() != AnalysisKernel::Reference) kinds.push_back(MotionAnalyser::FastestKernel());
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(Kernels, RoomGuardsTest, ::testing::ValuesIn(kernelsOfThisCpu()),
                         [](const ::testing::TestParamInfo<AnalysisKernel>& param) {
                           return std::string(MotionAnalyser::KernelName(param.param));
                         });

TEST(ActivityReadout, TheStrongestCellAsAShareOfTheThreshold) {
  const struct {
    const char* name;
    int32_t maxSum;
    int32_t thresholdSum;
    int32_t percent;
  } cases[] = {
      {"still room", 0, 750, 0},
      {"noise at a quarter", 200, 750, 26},
      {"just under", 749, 750, 99},
      {"a hand", 3000, 750, 400},
      {"far above", 6375, 25, 999},
      {"threshold 0, any motion", 1, 0, 999},
      {"threshold 0, none", 0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(activityPercent(c.maxSum, c.thresholdSum), c.percent) << c.name;
}

}  // namespace
}  // namespace quavomat
