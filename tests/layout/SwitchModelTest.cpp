/*
 * Checks the grid geometry and the point number text. SetGridSize changes the cell size, grid and
 * map dimensions but leaves switches, cell map and map bytes as they were, so it does not lay the
 * switches out again.
 */
#include "layout/SwitchModel.h"

#include <gtest/gtest.h>

namespace quavomat {
namespace {

TEST(SetGridSize, SmallAndLargeCellsDeriveTheGridAndSizeTheMap) {
  SwitchModel model;
  MapBitmap map;
  model.SetGridSize(true, map);
  EXPECT_EQ(model.CellSize, 5);
  // Both sizes cover 160 x 120 pixels: 32 * 5 or 20 * 8 across, 24 * 5 or 15 * 8 down.
  EXPECT_EQ(model.GridW, 32);
  EXPECT_EQ(model.GridH, 24);
  EXPECT_EQ(map.Width, 32);
  EXPECT_EQ(map.Height, 24);

  model.SetGridSize(false, map);
  EXPECT_EQ(model.CellSize, 8);
  EXPECT_EQ(model.GridW, 20);
  EXPECT_EQ(model.GridH, 15);
  EXPECT_EQ(map.Width, 20);
  EXPECT_EQ(map.Height, 15);
}

TEST(SetGridSize, LeavesSwitchesCellMapAndMapBytesAlone) {
  SwitchModel model;
  MapBitmap map;
  model.SetGridSize(true, map);
  model.Switches[3] = {.X = 30, .Y = 20, .Program = 5, .Note = 60, .Channel = 1, .Remain = 4};
  model.CellMap[20][30] = 4;
  map.at(20, 30) = 79;
  map.at(2, 3) = 15;

  model.SetGridSize(false, map);
  EXPECT_EQ(model.Switches[3], (TSwitch{30, 20, 5, 60, 1, 4}));
  EXPECT_EQ(model.CellMap[20][30], 4);
  // A byte keeps its row and column through the resize.
  EXPECT_EQ(map.at(2, 3), 15);
  // Row 20, column 30 lies outside 20 x 15, so this byte is read back after returning to the
  // larger grid.
  model.SetGridSize(true, map);
  EXPECT_EQ(map.at(20, 30), 79);
}

TEST(PointNumberText, CountsSlotsFromOneAndPlacesFromZero) {
  const struct {
    int32_t selSwitch;
    const char* text;
  } cases[] = {{0, "1-0"}, {15, "1-15"}, {16, "2-0"}, {17, "2-1"}, {47, "3-15"}};
  // For 17, 17 / 16 + 1 = 2 and 17 % 16 = 1 give "2-1".
  for (const auto& c : cases) EXPECT_EQ(PointNumberText(c.selSwitch), c.text) << c.selSwitch;
}

}  // namespace
}  // namespace quavomat
