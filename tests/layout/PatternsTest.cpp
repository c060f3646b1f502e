/*
 * Checks where each layout puts its switches, which notes and channels they get, and what
 * SetPattern resets on the way. A table holds the expected result of every pattern on both grids,
 * built with small helpers that list cells, notes and channels in switch order. The other tests
 * run SetPattern on a model that was used before, and read the MIDI it sends from a recorder. In
 * all of them the grid size has to be set before a layout is applied.
 */
#include "layout/Patterns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "layout/Chords.h"
#include "layout/SwitchEditing.h"
#include "midi/MidiOut.h"

namespace quavomat {
namespace {

using ::testing::ElementsAre;

// A grid position counted from 0, X for the column and Y for the row; the cell map is indexed the
// other way round, [Y][X].
struct Cell {
  int32_t X;
  int32_t Y;
};

// The notes of chord "C" at positions 0 .. 15.
const std::vector<int32_t> CNotes{36, 40, 43, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84, 88, 91, 96};

// One row of cells, in the order of the columns given.
std::vector<Cell> Across(const std::vector<int32_t>& columns, int32_t row) {
  std::vector<Cell> cells;
  for (int32_t c : columns) cells.push_back({c, row});
  return cells;
}
// Row after row, each row the columns left to right (the row layouts' index order).
std::vector<Cell> Rows(const std::vector<int32_t>& columns, const std::vector<int32_t>& rows) {
  std::vector<Cell> cells;
  for (int32_t r : rows)
    for (int32_t c : columns) cells.push_back({c, r});
  return cells;
}
// Column after column, each column the rows as given (the column layout's index order).
std::vector<Cell> Columns(const std::vector<int32_t>& columns, const std::vector<int32_t>& rows) {
  std::vector<Cell> cells;
  for (int32_t c : columns)
    for (int32_t r : rows) cells.push_back({c, r});
  return cells;
}
// Both ends are included, and a negative step counts down: Range(19, 4, -1) gives the 16 rows from
// 19 to 4. The step must not be 0.
std::vector<int32_t> Range(int32_t from, int32_t to, int32_t step = 1) {
  std::vector<int32_t> v;
  for (int32_t i = from; step > 0 ? i <= to : i >= to; i += step) v.push_back(i);
  return v;
}
// `blocks` copies of the first n chord notes.
std::vector<int32_t> ChordBlocks(int32_t n, int32_t blocks) {
  // Each block starts again at the first note. n may be at most 16, the length of CNotes.
  std::vector<int32_t> notes;
  for (int32_t b = 0; b < blocks; ++b) notes.insert(notes.end(), CNotes.begin(), CNotes.begin() + n);
  return notes;
}
// n switches on channel 0, the next n on channel 1, ...
std::vector<int32_t> ChannelBlocks(int32_t n, int32_t blocks) {
  // ChannelBlocks(15, 2) gives fifteen zeros and then fifteen ones.
  std::vector<int32_t> channels;
  for (int32_t b = 0; b < blocks; ++b) channels.insert(channels.end(), n, b);
  return channels;
}

// What one pattern must produce on one grid. The three lists run in parallel: entry i of each
// belongs to switch i, so they must be equally long.
struct LayoutCase {
  const char* name;
  bool small;
  int32_t pattern;
  std::vector<Cell> cells;
  std::vector<int32_t> notes;
  std::vector<int32_t> channels;
  EnableParts parts;
};

// In the table the first three flags go with channels 0, 1 and 2 being used, and the last one with
// notes that come from the chord. Layouts with fixed notes have it off, and drums, on channel 9,
// have all four off.
constexpr EnableParts Slot0AndChord{true, false, false, true};

// Sixteen columns, 0 to 30. It has to stand before the table, which copies from it while the
// program starts.
const std::vector<int32_t> Every2nd = Range(0, 30, 2);

// All cases use chord 0. The column layout on the small cell count has just 15 rows, hence 15
// switches per column there and 16 on the other grid.
const LayoutCase LayoutCases[] = {
    {"arc 32x24", true, 0,
     {{1, 16}, {2, 13}, {3, 10}, {4, 7}, {6, 5}, {9, 3}, {12, 1}, {15, 1},
      {17, 1}, {20, 1}, {23, 3}, {26, 5}, {28, 7}, {29, 10}, {30, 13}, {31, 16}},
     CNotes, ChannelBlocks(16, 1), Slot0AndChord},
    {"arc 20x15", false, 0,
     {{1, 10}, {2, 8}, {2, 6}, {3, 5}, {4, 3}, {6, 2}, {8, 1}, {10, 1},
      {10, 1}, {12, 1}, {14, 2}, {16, 3}, {17, 5}, {18, 6}, {18, 8}, {19, 10}},
     CNotes, ChannelBlocks(16, 1), Slot0AndChord},
    {"grid 32x24", true, 1, Rows({4, 12, 20, 28}, {21, 15, 9, 3}), CNotes, ChannelBlocks(16, 1), Slot0AndChord},
    {"grid 20x15", false, 1, Rows({2, 7, 12, 17}, {12, 9, 6, 3}), CNotes, ChannelBlocks(16, 1), Slot0AndChord},
    {"row 32x24", true, 2, Across(Every2nd, 12), CNotes, ChannelBlocks(16, 1), Slot0AndChord},
    {"row 20x15", false, 2, Across(Range(2, 17), 7), CNotes, ChannelBlocks(16, 1), Slot0AndChord},
    {"two rows 32x24", true, 3, Rows(Every2nd, {6, 18}), ChordBlocks(16, 2), ChannelBlocks(16, 2),
     {true, true, false, true}},
    {"two rows 20x15", false, 3, Rows(Range(2, 17), {4, 11}), ChordBlocks(16, 2), ChannelBlocks(16, 2),
     {true, true, false, true}},
    {"three rows 32x24", true, 4, Rows(Every2nd, {4, 12, 20}), ChordBlocks(16, 3), ChannelBlocks(16, 3),
     {true, true, true, true}},
    {"three rows 20x15", false, 4, Rows(Range(2, 17), {2, 7, 12}), ChordBlocks(16, 3), ChannelBlocks(16, 3),
     {true, true, true, true}},
    {"columns 32x24", true, 5, Columns({6, 25}, Range(19, 4, -1)), ChordBlocks(16, 2), ChannelBlocks(16, 2),
     {true, true, false, true}},
    {"columns 20x15 hold 15 each", false, 5, Columns({4, 16}, Range(14, 0, -1)), ChordBlocks(15, 2),
     ChannelBlocks(15, 2), {true, true, false, true}},
    {"five points 32x24", true, 6, {{1, 11}, {6, 4}, {15, 1}, {24, 4}, {30, 11}}, {62, 64, 60, 48, 55},
     ChannelBlocks(5, 1), {true, false, false, false}},
    {"five points 20x15", false, 6, {{1, 7}, {4, 3}, {9, 1}, {14, 3}, {18, 7}}, {62, 64, 60, 48, 55},
     ChannelBlocks(5, 1), {true, false, false, false}},
    {"scale 32x24", true, 7, Across(Range(2, 30, 4), 8), {60, 62, 64, 65, 67, 69, 71, 72}, ChannelBlocks(8, 1),
     {true, false, false, false}},
    {"scale 20x15", false, 7, Across(Range(3, 17, 2), 5), {60, 62, 64, 65, 67, 69, 71, 72}, ChannelBlocks(8, 1),
     {true, false, false, false}},
    {"drums 32x24", true, 8, {{3, 11}, {27, 11}, {9, 4}, {21, 4}}, {36, 38, 39, 49}, {9, 9, 9, 9},
     {false, false, false, false}},
    {"drums 20x15", false, 8, {{2, 7}, {16, 7}, {6, 3}, {12, 3}}, {36, 38, 39, 49}, {9, 9, 9, 9},
     {false, false, false, false}},
};

class PatternsTest : public ::testing::Test {
 protected:
  // Everything sent through out is also kept in recorder. As recorder is declared first, it is
  // destroyed after out.
  PatternsTest() { out.addRecorder(recorder); }
  SwitchModel model;
  MapBitmap map;
  midi::RecordingSink recorder;
  midi::MidiOut out;
};

TEST_F(PatternsTest, EachPatternPlacesItsSwitchesOnBothGrids) {
  for (const LayoutCase& c : LayoutCases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, so that switches the pattern does not use can be compared with an
    // untouched TSwitch.
    model = SwitchModel{};
    model.SetGridSize(c.small, map);
    const auto parts = SetPattern(c.pattern, 0, model, out);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(*parts, c.parts);

    const auto n = static_cast<int32_t>(c.cells.size());
    ASSERT_EQ(c.notes.size(), c.cells.size());
    ASSERT_EQ(c.channels.size(), c.cells.size());
    CellMapRows expectedMap{};
    for (int32_t i = 0; i < n; ++i) {
      const TSwitch& s = model.Switches[i];
      EXPECT_EQ(s.X, c.cells[i].X) << "switch " << i;
      EXPECT_EQ(s.Y, c.cells[i].Y) << "switch " << i;
      EXPECT_EQ(s.Note, c.notes[i]) << "switch " << i;
      EXPECT_EQ(s.Channel, c.channels[i]) << "switch " << i;
      // Filled in switch order, so where two switches share a cell the later one stays, as in the
      // map itself. The entry is the number plus one, because 0 means empty.
      expectedMap[c.cells[i].Y][c.cells[i].X] = i + 1;
    }
    for (int32_t i = n; i < SwitchCount; ++i) EXPECT_EQ(model.Switches[i], TSwitch{}) << "unused switch " << i;
    EXPECT_EQ(model.CellMap, expectedMap);
    EXPECT_EQ(model.SelSwitch, 0);
  }
}

// Switches 7 and 8 both land on column 10, row 1. Switch 7 keeps its position in the table, but
// the map entry is 9, which means switch 8.
TEST_F(PatternsTest, ArcOnTheLargeCellsGivesSharedCellToSwitch8) {
  model.SetGridSize(false, map);
  SetPattern(0, 0, model, out);
  EXPECT_EQ(model.Switches[7].X, 10);
  EXPECT_EQ(model.Switches[7].Y, 1);
  EXPECT_EQ(model.CellMap[1][10], 9);
}

TEST_F(PatternsTest, SilencesTheFourLayoutChannelsAndResetsRemainSelectionAndMap) {
  model.SetGridSize(true, map);
  SetPattern(4, 0, model, out);
  // Leaves traces in every place the next layout has to reset; the recorder is then emptied so
  // that only the second call's messages are compared.
  for (TSwitch& s : model.Switches) s.Remain = 7;
  model.SelSwitch = 17;
  model.CellMap[0][0] = 30;
  recorder.clear();

  const auto parts = SetPattern(1, 0, model, out);
  ASSERT_TRUE(parts.has_value());
  // For channels 0, 1, 2 and 9 in turn: controller 7B (all notes off), then 78 (all sound off).
  EXPECT_THAT(recorder.texts(), ElementsAre("B0 7B 00", "B0 78 00", "B1 7B 00", "B1 78 00", "B2 7B 00",
                                            "B2 78 00", "B9 7B 00", "B9 78 00"));
  EXPECT_EQ(model.SelSwitch, 0);
  EXPECT_EQ(model.CellMap[0][0], 0);
  // The new layout places 16 switches, yet Remain must be 0 on all of them, the unused ones
  // included.
  for (const TSwitch& s : model.Switches) EXPECT_EQ(s.Remain, 0);
}

TEST_F(PatternsTest, FewerSwitchesLeaveTheRestUntouchedAndOffTheMap) {
  model.SetGridSize(true, map);
  SetPattern(4, 3, model, out);
  // All 48 switches are laid out at this point; the next layout rewrites the first 16. The others
  // keep their old positions, so only the map tells whether a switch is in use.
  const auto before = model.Switches;
  SetPattern(1, 0, model, out);
  for (int32_t i = 16; i < SwitchCount; ++i) {
    EXPECT_EQ(model.Switches[i], before[i]) << i;
    for (const auto& row : model.CellMap)
      for (int32_t entry : row) EXPECT_NE(entry, i + 1);
  }
}

// An unknown pattern is not without effect: the channels are silenced with two messages each and
// the map is emptied, while the switch table stays as it was.
TEST_F(PatternsTest, PatternOutsideTheRangeLaysOutNothing) {
  for (int32_t pattern : {-1, 9}) {
    SCOPED_TRACE(pattern);
    model.SetGridSize(true, map);
    SetPattern(2, 0, model, out);
    const auto before = model.Switches;
    recorder.clear();

    EXPECT_EQ(SetPattern(pattern, 0, model, out), std::nullopt);
    EXPECT_EQ(recorder.messages().size(), 8u);
    EXPECT_EQ(model.CellMap, CellMapRows{});
    EXPECT_EQ(model.Switches, before);
  }
}

TEST_F(PatternsTest, ChordChangePutsAnEditedSwitchBackWithTheNewNotes) {
  model.SetGridSize(true, map);
  SetPattern(2, 0, model, out);
  // Switch 3 from (6,12) to the empty cell (6,0).
  PaintBox2MouseDown(MouseButton::Left, 6 * 5, 12 * 5, model, out);
  // Small cells are 5 pixels wide and high, so the press at (30, 60) hits column 6, row 12, and
  // the drag to (30, 0) ends in row 0.
  PaintBox2MouseMove(true, 6 * 5, 0, model, out);
  // Stops here if the drag did nothing, as the checks below would then pass without proving
  // anything.
  ASSERT_EQ(model.Switches[3].Y, 0);
  ASSERT_EQ(model.SelSwitch, 3);

  SetPattern(2, 5, model, out);
  EXPECT_EQ(model.Switches[3].X, 6);
  EXPECT_EQ(model.Switches[3].Y, 12);
  EXPECT_EQ(model.CellMap[12][6], 4);
  EXPECT_EQ(model.CellMap[0][6], 0);
  EXPECT_EQ(model.SelSwitch, 0);
  // Position 3 of E minor is its root one octave up, 52.
  EXPECT_EQ(model.Switches[3].Note, ChordNote(5, 3));
}

// Unlike an unknown pattern, a bad chord or a missing grid throws, and does so before the channels
// are silenced.
TEST_F(PatternsTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  model.SetGridSize(true, map);
  try {
    SetPattern(0, 12, model, out);
    FAIL() << "chord 12 accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "SetPattern: chord 12 is outside 0..11");
  }
  // A new model has a grid of 0 x 0 until SetGridSize is called.
  SwitchModel unset;
  try {
    SetPattern(0, 0, unset, out);
    FAIL() << "a model without a grid accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "SetPattern: the grid is 0 x 0 cells; set the grid size first");
  }
  // Covers both refused calls, as they share the same output.
  EXPECT_TRUE(recorder.messages().empty());
}

}  // namespace
}  // namespace quavomat
