/*
 * Feeds pixel positions to the pointer handlers and checks what they change in the model and send
 * as MIDI. A left press or drag onto an occupied cell selects that switch, returns true and sends
 * nothing; onto an empty cell it carries the selected switch there, returns false and sends a
 * note-off for it. model.SelSwitch links a press to the drags that follow. The cell map stores
 * switch index + 1, with 0 for an empty cell, so a move has to change two cells.
 */
#include "layout/SwitchEditing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "layout/Patterns.h"
#include "midi/MidiOut.h"

namespace quavomat {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SwitchEditingTest : public ::testing::Test {
 protected:
  SwitchEditingTest() { out.addRecorder(recorder); }

  // Three rows of 16 on 32 x 24: columns 0, 2 .. 30 in rows 4, 12, 20, channel = row.
  void LayOutThreeRows() {
    // The grid size comes first because the pattern is placed on the grid the model then has.
    // Laying out sends messages of its own, so the log is emptied before a test reads it.
    model.SetGridSize(true, map);
    SetPattern(4, 0, model, out);
    recorder.clear();
  }
  // A pixel in the middle of cell (column, row).
  int32_t Px(int32_t cell) const { return cell * model.CellSize + model.CellSize / 2; }
  bool Press(int32_t col, int32_t row) { return PaintBox2MouseDown(MouseButton::Left, Px(col), Px(row), model, out); }
  bool Drag(int32_t col, int32_t row) { return PaintBox2MouseMove(true, Px(col), Px(row), model, out); }

  SwitchModel model;
  MapBitmap map;
  midi::RecordingSink recorder;
  midi::MidiOut out;
};

TEST_F(SwitchEditingTest, PressOnASwitchSelectsItSilently) {
  LayOutThreeRows();
  const SwitchModel before = model;
  EXPECT_TRUE(Press(2, 12));
  // Row 12 is the second row, whose switches start at 16, and column 2 is its second place: 16 + 2
  // / 2 = 17.
  EXPECT_EQ(model.SelSwitch, 17);
  EXPECT_EQ(PointNumberText(model.SelSwitch), "2-1");
  EXPECT_THAT(recorder.texts(), IsEmpty());
  EXPECT_EQ(model.Switches, before.Switches);
  EXPECT_EQ(model.CellMap, before.CellMap);
}

TEST_F(SwitchEditingTest, PressOnAnEmptyCellAfterALayoutMovesSwitch0WithOneNoteOff) {
  LayOutThreeRows();
  EXPECT_FALSE(Press(1, 0));
  // 0x24 is 36, the note of switch 0. Nothing was selected beforehand, so SelSwitch is still 0 and
  // that switch moves.
  EXPECT_THAT(recorder.texts(), ElementsAre("80 24 00"));
  EXPECT_EQ(model.CellMap[4][0], 0);
  EXPECT_EQ(model.CellMap[0][1], 1);
  EXPECT_EQ(model.Switches[0], (TSwitch{1, 0, 0, 36, 0, 0}));
  EXPECT_EQ(model.SelSwitch, 0);
}

TEST_F(SwitchEditingTest, DragAcrossTwoEmptyCellsSendsANoteOffPerCellEntered) {
  LayOutThreeRows();
  ASSERT_TRUE(Press(2, 12));  // switch 17: note 40 on channel 1
  EXPECT_FALSE(Drag(3, 12));
  EXPECT_FALSE(Drag(3, 13));
  EXPECT_THAT(recorder.texts(), ElementsAre("81 28 00", "81 28 00"));
  EXPECT_EQ(model.CellMap[12][2], 0);
  EXPECT_EQ(model.CellMap[12][3], 0);
  EXPECT_EQ(model.CellMap[13][3], 18);
  EXPECT_EQ(model.Switches[17].X, 3);
  EXPECT_EQ(model.Switches[17].Y, 13);

  // Moving on within the cell it now holds reselects it and sends nothing.
  recorder.clear();
  // Pixel (15, 69) sits on the left and bottom edges of cell (3, 13): 15 / 5 = 3 and 69 / 5 = 13.
  EXPECT_TRUE(PaintBox2MouseMove(true, 3 * 5, 13 * 5 + 4, model, out));
  EXPECT_EQ(model.SelSwitch, 17);
  EXPECT_THAT(recorder.texts(), IsEmpty());
}

TEST_F(SwitchEditingTest, DraggingOverAnotherSwitchPicksItUpAndDropsTheFirst) {
  LayOutThreeRows();
  Press(2, 12);                // switch 17
  Drag(3, 12);                 // carried to (3,12)
  EXPECT_TRUE(Drag(4, 12));    // switch 18's cell
  EXPECT_EQ(model.SelSwitch, 18);
  Drag(5, 12);                 // switch 18 (note 43) follows
  // Entering (4, 12) adds no message, as it changes the selection instead of moving a switch.
  // Switch 17 stays at (3, 12), the last empty cell it reached.
  EXPECT_THAT(recorder.texts(), ElementsAre("81 28 00", "81 2B 00"));
  EXPECT_EQ(model.CellMap[12][3], 18);
  EXPECT_EQ(model.CellMap[12][4], 0);
  EXPECT_EQ(model.CellMap[12][5], 19);
}

TEST_F(SwitchEditingTest, OtherButtonsAndPlainMovesDoNothing) {
  LayOutThreeRows();
  const SwitchModel before = model;
  EXPECT_FALSE(PaintBox2MouseDown(MouseButton::Right, Px(1), Px(0), model, out));
  EXPECT_FALSE(PaintBox2MouseDown(MouseButton::Middle, Px(1), Px(0), model, out));
  EXPECT_FALSE(PaintBox2MouseDown(MouseButton::Right, Px(2), Px(12), model, out));
  EXPECT_FALSE(PaintBox2MouseMove(false, Px(1), Px(0), model, out));
  EXPECT_FALSE(PaintBox2MouseMove(false, Px(2), Px(12), model, out));
  EXPECT_THAT(recorder.texts(), IsEmpty());
  EXPECT_EQ(model.Switches, before.Switches);
  EXPECT_EQ(model.CellMap, before.CellMap);
  EXPECT_EQ(model.SelSwitch, 0);
}

TEST_F(SwitchEditingTest, DragPastAnEdgeStopsAtTheBorderCell) {
  // Five points keep the border cells reached here empty on both grids.
  const struct {
    const char* name;
    bool small;
    int32_t x, y;
    int32_t col, row;
  } cases[] = {
      {"left 32x24", true, -50, 57, 0, 11},
      {"just left 32x24", true, -3, 57, 0, 11},
      {"right 32x24", true, 500, 57, 31, 11},
      {"above 32x24", true, 80, -50, 16, 0},
      {"below 32x24", true, 80, 500, 16, 23},
      {"past the corner 32x24", true, -9, -9, 0, 0},
      {"left 20x15", false, -50, 60, 0, 7},
      {"right 20x15", false, 160, 60, 19, 7},
      {"above 20x15", false, 80, -1, 10, 0},
      {"below 20x15", false, 80, 120, 10, 14},
  };
  // Pixels outside the grid end on the nearest border cell: with 8-pixel cells, 160 / 8 = 20
  // becomes column 19 and 120 / 8 = 15 becomes row 14. For x = -3, integer division already gives
  // 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.SetGridSize(c.small, map);
    SetPattern(6, 0, model, out);
    recorder.clear();
    // Kept as a copy, because the drag overwrites X and Y and the cell left behind is checked
    // afterwards.
    const TSwitch start = model.Switches[0];
    ASSERT_TRUE(Press(start.X, start.Y));

    EXPECT_FALSE(PaintBox2MouseMove(true, c.x, c.y, model, out));
    EXPECT_EQ(model.Switches[0].X, c.col);
    EXPECT_EQ(model.Switches[0].Y, c.row);
    EXPECT_EQ(model.CellMap[c.row][c.col], 1);
    EXPECT_EQ(model.CellMap[start.Y][start.X], 0);
    EXPECT_THAT(recorder.texts(), ElementsAre("80 3E 00"));
  }
}

}  // namespace
}  // namespace quavomat
