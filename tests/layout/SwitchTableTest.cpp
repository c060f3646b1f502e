/*
 * Checks the switch table, a view of the model that can be read, edited and written back as a
 * whole. CurrentSwitchTable takes notes and channels from the switch records but gives a cell only
 * to switches the cell map names. SetSwitchTable validates the table first, then applies it and
 * sends a note-off for each switch that changed. SetSwitchNote does the same for one switch, and
 * NoteText gives the readable form of a note number.
 */
#include "layout/SwitchTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "layout/Patterns.h"
#include "midi/MidiOut.h"

namespace quavomat {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SwitchTableTest : public ::testing::Test {
 protected:
  SwitchTableTest() { out.addRecorder(recorder); }
  void LayOut(int32_t pattern, bool small = true) {
    model.SetGridSize(small, map);
    SetPattern(pattern, 0, model, out);
    recorder.clear();
  }
  SwitchModel model;
  MapBitmap map;
  midi::RecordingSink recorder;
  midi::MidiOut out;
};

TEST_F(SwitchTableTest, OnlySwitchesTheMapNamesHaveACell) {
  LayOut(8, false);  // four drums on 20 x 15
  const SwitchTable table = CurrentSwitchTable(model);
  EXPECT_EQ(table[0], (SwitchEntry{36, 9, SwitchCell{model.Switches[0].X, model.Switches[0].Y}}));
  EXPECT_EQ(table[3].note, 49);
  // The layout placed four switches, so the map names indices 0 to 3 and the other records have no
  // cell, whatever coordinates they hold.
  for (int32_t i = 4; i < SwitchCount; ++i) EXPECT_FALSE(table[i].cell) << i;
}

TEST_F(SwitchTableTest, ASwitchLostOnASharedCellHasNoCell) {
  LayOut(0, false);  // the arc on 20 x 15 puts two switches on one cell
  const SwitchTable table = CurrentSwitchTable(model);
  int32_t lost = 0;
  // A map cell can name one switch only, so when two share a position one of them drops out of the
  // table.
  for (int32_t i = 0; i < 16; ++i) lost += table[i].cell ? 0 : 1;
  EXPECT_GT(lost, 0);
  // A false result means no problem was found: a switch without a cell is valid, and 20 and 15 are
  // the grid's width and height.
  EXPECT_FALSE(CheckSwitchTable(table, 20, 15));
}

TEST_F(SwitchTableTest, SettingTheTableMovesRenotesAndSilencesOnlyChangedSwitches) {
  LayOut(4);  // three rows: switch i of row r at column 2k, row 4 + 8r, channel r
  SwitchTable table = CurrentSwitchTable(model);
  table[1].cell = SwitchCell{1, 1};   // moved: off for its old note 40
  table[17].note = 100;               // renoted: off for 40 on channel 1
  table[33].channel = 9;              // rechanneled: off for 40 on channel 2
  table[40].cell.reset();             // taken off the map: off for 36 + ... on channel 2
  // Read before the table is applied, so the expected note-off does not depend on what the call
  // leaves in the record.
  const int32_t note40 = model.Switches[40].Note;
  model.SelSwitch = 5;
  SetSwitchTable(table, model, out);
  // The note-offs come in switch order, 1, 17, 33, 40, and use the old note and channel. Switch 33
  // is therefore stopped on channel 2, not on its new channel 9.
  EXPECT_THAT(recorder.texts(), ElementsAre("80 28 00", "81 28 00", "82 28 00",
                                            midi::hexText(midi::noteOff(2, note40))));
  EXPECT_EQ(CurrentSwitchTable(model), table);
  EXPECT_EQ(model.CellMap[4][2], 0);
  EXPECT_EQ(model.CellMap[1][1], 2);
  EXPECT_EQ(model.Switches[17].Note, 100);
  EXPECT_EQ(model.Switches[33].Channel, 9);
  // Applying a table also puts the selection back to switch 0.
  EXPECT_EQ(model.SelSwitch, 0);
}

TEST_F(SwitchTableTest, TheSameTableSendsNothing) {
  LayOut(3);
  const SwitchModel before = model;
  SetSwitchTable(CurrentSwitchTable(model), model, out);
  EXPECT_THAT(recorder.texts(), IsEmpty());
  EXPECT_EQ(model.CellMap, before.CellMap);
  EXPECT_EQ(model.Switches, before.Switches);
}

TEST_F(SwitchTableTest, ABadTableChangesNothing) {
  LayOut(4);
  SwitchTable table = CurrentSwitchTable(model);
  // This edit is valid by itself. It is here to show that one bad entry further on keeps the good
  // ones from being applied too.
  table[3].note = 61;
  table[20].cell = table[2].cell;  // two switches on one cell
  const SwitchModel before = model;
  EXPECT_THROW(SetSwitchTable(table, model, out), std::invalid_argument);
  EXPECT_THAT(recorder.texts(), IsEmpty());
  EXPECT_EQ(model.Switches, before.Switches);
  EXPECT_EQ(model.CellMap, before.CellMap);
}

TEST_F(SwitchTableTest, ANewNoteStopsTheOldOneOnItsOldChannel) {
  LayOut(4);
  model.Switches[17].Remain = 3;
  SetSwitchNote(17, 61, 5, model, out);
  // The note-off names channel 1 and note 40 (0x28), where the old note may still sound; on
  // channel 5 it would leave that note hanging.
  EXPECT_THAT(recorder.texts(), ElementsAre("81 28 00"));
  EXPECT_EQ(model.Switches[17].Note, 61);
  EXPECT_EQ(model.Switches[17].Channel, 5);
  EXPECT_EQ(model.Switches[17].Remain, 3);
  recorder.clear();
  SetSwitchNote(17, 61, 5, model, out);
  EXPECT_THAT(recorder.texts(), IsEmpty());
  // Each call is one past a limit: notes end at 127, channels at 15 and switches at 47.
  EXPECT_THROW(SetSwitchNote(17, 128, 5, model, out), std::out_of_range);
  EXPECT_THROW(SetSwitchNote(17, 60, 16, model, out), std::out_of_range);
  EXPECT_THROW(SetSwitchNote(48, 60, 0, model, out), std::out_of_range);
  EXPECT_THAT(recorder.texts(), IsEmpty());
}

struct NoteCase {
  int32_t note;
  const char* text;
};
class NoteTextTest : public ::testing::TestWithParam<NoteCase> {};
// The octave is note / 12 - 1 and the name comes from note % 12: 61 gives 5 - 1 = 4 and remainder
// 1, so C#4.
TEST_P(NoteTextTest, NameOctaveAndNumber) { EXPECT_EQ(NoteText(GetParam().note), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(Notes, NoteTextTest,
                         ::testing::Values(NoteCase{0, "C-1 (0)"}, NoteCase{11, "B-1 (11)"}, NoteCase{12, "C0 (12)"},
                                           NoteCase{60, "C4 (60)"}, NoteCase{61, "C#4 (61)"},
                                           NoteCase{69, "A4 (69)"}, NoteCase{127, "G9 (127)"}));

}  // namespace
}  // namespace quavomat
