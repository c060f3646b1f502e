// Areas of cells as text (the muted cells of an instrument file and of --mute-cells), and the
// muted cells through a change of the switch size.
#include "layout/CellAreas.h"

#include <gtest/gtest.h>

#include <random>

namespace quavomat {
namespace {

TEST(CellAreas, TextReadsAsAnAreaOrSaysWhatIsWrong) {
  const struct {
    const char* text;
    std::optional<CellArea> area;
    const char* problem;
  } cases[] = {
      {"5:3", CellArea{5, 5, 3, 3}, ""},
      {"0-31:20-23", CellArea{0, 31, 20, 23}, ""},
      {"4-4:0-1", CellArea{4, 4, 0, 1}, ""},
      {"7:2-9", CellArea{7, 7, 2, 9}, ""},
      {"", std::nullopt, "'' is not an area COLUMNS:ROWS such as 0-31:20-23 or 5:3"},
      {"5", std::nullopt, "'5' is not an area COLUMNS:ROWS such as 0-31:20-23 or 5:3"},
      {"5:", std::nullopt, "'5:' is not an area"},
      {"-1:3", std::nullopt, "'-1:3' is not an area"},
      {"1-2-3:4", std::nullopt, "'1-2-3:4' is not an area"},
      {"5 :3", std::nullopt, "'5 :3' is not an area"},
      {"a:b", std::nullopt, "'a:b' is not an area"},
      {"99999:1", std::nullopt, "'99999:1' is not an area"},
      {"3-1:2", std::nullopt, "'3-1:2': column 3 comes after 1"},
      {"1:9-8", std::nullopt, "'1:9-8': row 9 comes after 8"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(parseCellArea(c.text, problem), c.area) << c.text;
    EXPECT_EQ(problem.substr(0, std::string(c.problem).size()), c.problem) << c.text;
    if (c.area) {
      std::string again;
      EXPECT_EQ(parseCellArea(cellAreaText(*c.area), again), c.area) << cellAreaText(*c.area);
    }
  }
}

TEST(CellAreas, AnAreaMustLieWithinTheGrid) {
  EXPECT_EQ(cellAreaText({4, 4, 0, 1}), "4:0-1");  // one column written as one
  EXPECT_EQ(cellAreaProblem({0, 31, 20, 23}, 32, 24), "");
  EXPECT_EQ(cellAreaProblem({0, 31, 20, 23}, 20, 15),
            "'0-31:20-23' lies outside the grid of 20 x 15 cells (columns 0..19, rows 0..14)");
  EXPECT_EQ(cellAreaProblem({19, 19, 14, 14}, 20, 15), "");
  EXPECT_EQ(cellAreaProblem({19, 20, 0, 0}, 20, 15).substr(0, 24), "'19-20:0' lies outside t");
}

TEST(CellAreas, TheCoverMarksExactlyTheMarkedCellsInFewAreas) {
  CellMask walkway{};
  markArea(walkway, {0, 31, 20, 23});
  EXPECT_EQ(coverOf(walkway, 32, 24), (std::vector<CellArea>{{0, 31, 20, 23}}));
  CellMask steps{};
  markArea(steps, {5, 5, 3, 3});
  markArea(steps, {5, 6, 4, 5});
  markArea(steps, {10, 12, 4, 4});
  EXPECT_EQ(coverOf(steps, 32, 24), (std::vector<CellArea>{{5, 5, 3, 3}, {5, 6, 4, 5}, {10, 12, 4, 4}}));
  EXPECT_TRUE(coverOf(CellMask{}, 32, 24).empty());
  // Any pattern: the areas mark it again, cell for cell, and stay within the grid.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    CellMask mask{};
    for (int32_t r = 0; r < 15; ++r)
      for (int32_t c = 0; c < 20; ++c) mask[r][c] = random() % 3 == 0;
    CellMask again{};
    for (const CellArea& a : coverOf(mask, 20, 15)) {
      EXPECT_EQ(cellAreaProblem(a, 20, 15), "");
      markArea(again, a);
    }
    EXPECT_EQ(again, mask);
  }
}

TEST(CellAreas, MutedCellsStayTheSamePartOfThePictureThroughAChangeOfSwitchSize) {
  SwitchModel model;
  MapBitmap map;
  model.SetGridSize(true, map);
  CellMask bottom{};
  markArea(bottom, {0, 31, 20, 23});  // the picture's rows 100..119
  model.SetMuted(bottom);
  ASSERT_TRUE(model.AnyMuted);
  model.SetGridSize(false, map);
  CellMask large{};
  markArea(large, {0, 19, 12, 14});  // the 8-pixel rows whose centres lie at 100 and below
  EXPECT_EQ(model.Muted, large);
  model.SetGridSize(true, map);
  CellMask back{};
  markArea(back, {0, 31, 19, 23});  // row 19 (95..99) lies in the large row 12 (96..103)
  EXPECT_EQ(model.Muted, back);
  // Flags outside the grid in use are dropped; none muted is none.
  model.SetGridSize(false, map);
  CellMask outside{};
  markArea(outside, {25, 31, 20, 23});
  model.SetMuted(outside);
  EXPECT_FALSE(model.AnyMuted);
  EXPECT_EQ(model.Muted, CellMask{});
}

}  // namespace
}  // namespace quavomat
