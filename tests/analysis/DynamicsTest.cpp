// The velocity curves, the controller amount and the controllers' smoothing, as tables.
#include "analysis/Dynamics.h"
#include "analysis/MotionAnalyser.h"
#include "midi/MidiOut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quavomat {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The threshold is per pixel, while S is the darkening summed over the whole cell; the test
// multiplies the threshold by the cell's area to bring them to the same scale.
struct CurveCase {
  const char* name;
  VelocityCurve curve;
  int32_t cellSize;
  int32_t threshold;
  int32_t S;
  int32_t velocity;
};

class VelocityCurveTable : public ::testing::TestWithParam<CurveCase> {};

TEST_P(VelocityCurveTable, GivesTheDocumentedVelocity) {
  const CurveCase& c = GetParam();
  EXPECT_EQ(VelocityOf(c.curve, c.S, c.threshold * c.cellSize * c.cellSize, c.cellSize), c.velocity);
}

// The linear rows run from 5 to 125 with the excess over T. Halfway: (3563 - 750) / (6375 - 750)
// is about 0.5, and 5 + 0.5 * 120 = 65.
constexpr VelocityCurve Linear{};
// The soft rows fit the square root of that share: a quarter in gives 0.5 and so 65, halfway gives
// 0.707 and 89.85, cut to 89.
constexpr VelocityCurve Soft{.Shape = VelocityShape::Soft};
// The hard rows fit the square of the share: halfway gives 0.25, and 5 + 0.25 * 120 = 35.
constexpr VelocityCurve Hard{.Shape = VelocityShape::Hard};
// The share is spread between Min and Max instead of 5 and 125: halfway is 40 + 0.5 * 50 = 65.
constexpr VelocityCurve Range40To90{.Shape = VelocityShape::Range, .Min = 40, .Max = 90};
// With Min equal to Max the span is zero, so every sum above the threshold gives 100.
constexpr VelocityCurve Fixed100{.Shape = VelocityShape::Range, .Min = 100, .Max = 100};

// Small cells at threshold 30: T = 750, the largest sum 6375; large cells: T = 1920, 16320.
INSTANTIATE_TEST_SUITE_P(
    Curves, VelocityCurveTable,
    ::testing::Values(CurveCase{"LinearJustAbove", Linear, 5, 30, 775, 5},
                      CurveCase{"LinearHalfway", Linear, 5, 30, 3563, 65},
                      CurveCase{"LinearWhiteToBlack", Linear, 5, 30, 6375, 125},
                      CurveCase{"LinearLargeCellHalfway", Linear, 8, 30, 9120, 65},
                      CurveCase{"SoftJustAbove", Soft, 5, 30, 775, 13},
                      CurveCase{"SoftAQuarterIn", Soft, 5, 30, 2157, 65},
                      CurveCase{"SoftHalfway", Soft, 5, 30, 3563, 89},
                      CurveCase{"SoftWhiteToBlack", Soft, 5, 30, 6375, 125},
                      CurveCase{"SoftLargeCellHalfway", Soft, 8, 30, 9120, 89},
                      CurveCase{"HardJustAbove", Hard, 5, 30, 775, 5},
                      CurveCase{"HardHalfway", Hard, 5, 30, 3563, 35},
                      CurveCase{"HardWhiteToBlack", Hard, 5, 30, 6375, 125},
                      CurveCase{"HardLargeCellHalfway", Hard, 8, 30, 9120, 35},
                      CurveCase{"RangeJustAbove", Range40To90, 5, 30, 775, 40},
                      CurveCase{"RangeHalfway", Range40To90, 5, 30, 3563, 65},
                      CurveCase{"RangeWhiteToBlack", Range40To90, 5, 30, 6375, 90},
                      CurveCase{"FixedJustAbove", Fixed100, 5, 30, 775, 100},
                      CurveCase{"FixedWhiteToBlack", Fixed100, 8, 0, 16320, 100},
                      CurveCase{"SoftAtThresholdZero", Soft, 8, 0, 4080, 65}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(VelocityCurveNames, ReadBackAsTheyAreWritten) {
  // The shapes are listed by hand, so a new one is checked only once it is added here.
  for (const VelocityShape shape : {VelocityShape::Linear, VelocityShape::Soft, VelocityShape::Hard, VelocityShape::Range})
    EXPECT_EQ(ParseVelocityShape(VelocityShapeName(shape)), shape);
  // Reading is case-sensitive: the capitalised word is refused, not taken as the soft shape.
  EXPECT_EQ(ParseVelocityShape("Soft"), std::nullopt);
  EXPECT_EQ(ParseVelocityShape(""), std::nullopt);
}

// The fields are as in CurveCase, but the expected amount runs over the full controller range, 0
// to 127, and is 0 at or below the threshold.
struct AmountCase {
  const char* name;
  int32_t cellSize;
  int32_t threshold;
  int32_t S;
  int32_t amount;
};

class ControllerAmountTable : public ::testing::TestWithParam<AmountCase> {};

TEST_P(ControllerAmountTable, RunsFromTheThresholdToTheLargestSum) {
  const AmountCase& c = GetParam();
  EXPECT_EQ(ControllerAmount(c.S, c.threshold * c.cellSize * c.cellSize, c.cellSize), c.amount);
}

// Halfway is 0.5 * 127 = 63.5, cut to 63. In NoCellCanMove T is 255 * 25 = 6375, the largest sum
// itself, so the range above it is empty and the amount has to be 0 without a division by that
// range.
INSTANTIATE_TEST_SUITE_P(Amounts, ControllerAmountTable,
                         ::testing::Values(AmountCase{"Still", 5, 30, 0, 0}, AmountCase{"AtTheThreshold", 5, 30, 750, 0},
                                           AmountCase{"JustAbove", 5, 30, 800, 1},
                                           AmountCase{"Halfway", 5, 30, 3563, 63},
                                           AmountCase{"WhiteToBlack", 5, 30, 6375, 127},
                                           AmountCase{"LargeCellHalfway", 8, 30, 9120, 63},
                                           AmountCase{"ThresholdZero", 8, 0, 16320, 127},
                                           AmountCase{"NoCellCanMove", 5, 255, 6375, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// The smoother alone: switch 0 a controller on channel 2, its amount given frame by frame.
class Smoothing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The grid has to be set before a frame is run; channel 2 is what makes the status byte B2 in
    // the expected texts.
    model.SetGridSize(true, map);
    model.Switches[0].Channel = 2;
  }
  void controller(int32_t number, int32_t attackMs, int32_t releaseMs) {
    // Replaces the whole record and leaves the smoother alone, so a test can change the settings
    // while a value is still raised.
    model.Sends[0] = {.Mode = SwitchMode::Controller, .Controller = number, .AttackMs = attackMs, .ReleaseMs = releaseMs};
  }
  // One frame at 15 frames a second with the amount; what it sent.
  std::vector<std::string> frame(int32_t amount, int32_t fps = 15) {
    sent.clear();
    // An amount is handed over only when beginFrame reports work, but send runs either way.
    if (switches.beginFrame(model)) switches.take(0, amount);
    switches.send(model, fps, sent);
    return sent.texts();
  }
  // The values the frames send, one per frame, "-" for a frame that sends nothing.
  std::vector<std::string> values(const std::vector<int32_t>& amounts, int32_t fps = 15) {
    std::vector<std::string> out;
    for (int32_t a : amounts) {
      const std::vector<std::string> texts = frame(a, fps);
      // Cuts the status and controller number: "B2 07 64" becomes "64". This suits one message per
      // frame, which the next line checks.
      out.push_back(texts.empty() ? "-" : texts.back().substr(6));
      EXPECT_LE(texts.size(), 1u);
    }
    return out;
  }

  SwitchModel model;
  MapBitmap map;
  ControllerSwitches switches;
  midi::RecordingSink sent;
};

TEST_F(Smoothing, WithoutTimesTheValueFollowsTheMotionAndIsSentOnlyWhenItChanges) {
  controller(7, 0, 0);
  EXPECT_THAT(frame(100), ElementsAre("B2 07 64"));
  EXPECT_THAT(frame(100), IsEmpty());
  EXPECT_THAT(frame(20), ElementsAre("B2 07 14"));
  EXPECT_THAT(frame(0), ElementsAre("B2 07 00"));
  EXPECT_THAT(frame(0), IsEmpty());
}

TEST_F(Smoothing, TheAttackAndTheReleaseLimitHowFastTheValueMoves) {
  // 200 ms for the whole range rises 42.3 a frame at 15 frames a second; 400 ms falls 21.2.
  controller(74, 200, 400);
  // The steps are 42.3, 84.7, then 100, where the target stops the rise: 2A, 55, 64. The second is
  // 55 and not 54 because the fraction is kept between frames. The fall begins 100 - 21.2 = 78.8,
  // sent as 4F.
  EXPECT_THAT(values({100, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0}),
              ElementsAreArray({"2A", "55", "64", "-", "4F", "3A", "25", "0F", "00", "-", "-"}));
  // Twice the rate moves half as far each frame.
  controller(74, 200, 0);
  // The run before ended at 0, so this one climbs from there in steps of 21.2.
  EXPECT_THAT(values({127, 127, 127}, 30), ElementsAreArray({"15", "2A", "3F"}));
}

TEST_F(Smoothing, AControllerThatStopsOrMovesReturnsItsOldControllerTo0) {
  controller(7, 0, 0);
  EXPECT_THAT(frame(90), ElementsAre("B2 07 5A"));
  controller(11, 0, 0);  // another controller: the old one goes back first
  EXPECT_THAT(frame(90), ElementsAre("B2 07 00", "B2 0B 5A"));
  // A change of channel counts as a move too: controller 11 is cleared on the old channel before
  // the value appears on the new one.
  model.Switches[0].Channel = 3;
  EXPECT_THAT(frame(90), ElementsAre("B2 0B 00", "B3 0B 5A"));
  model.Sends[0] = {};  // a note again
  EXPECT_THAT(frame(90), ElementsAre("B3 0B 00"));
  EXPECT_THAT(frame(90), IsEmpty());
  EXPECT_FALSE(switches.beginFrame(model));  // nothing left to do
}

TEST_F(Smoothing, ASilenceReturnsEveryRaisedControllerTo0) {
  // A release of a full second, so a drop straight to 0 below can only come from releaseAll.
  controller(7, 0, 1000);
  model.Sends[5] = model.Sends[0];
  model.Sends[5].Controller = 8;
  EXPECT_THAT(frame(90), ElementsAre("B2 07 5A"));  // switch 5 is still: it stays at 0
  switches.releaseAll(sent);
  // releaseAll adds to the recording without clearing it, so the frame's own message is still
  // first. Controller 8 was never raised and gets nothing.
  EXPECT_THAT(sent.texts(), ElementsAre("B2 07 5A", "B2 07 00"));
  EXPECT_THAT(frame(0), IsEmpty());  // and the release has nothing left to do
}

TEST_F(Smoothing, NoControllerSendsNothing) {
  EXPECT_FALSE(switches.beginFrame(model));
  // With no controller switch beginFrame is false, so the amount of 127 is never handed over.
  EXPECT_THAT(frame(127), IsEmpty());
}

}  // namespace
}  // namespace quavomat
