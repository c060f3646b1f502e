/*
 * Checks the chord table and the function that turns a chord and a position into a MIDI note.
 * Fixed note lists pin a few chords, a rule built from the names covers the whole table, and
 * arguments out of range must throw.
 */
#include "layout/Chords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace quavomat {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Both ends are included, so 0 to 15 gives 16 notes.
std::vector<int32_t> Positions(int32_t chord, int32_t from, int32_t to) {
  std::vector<int32_t> notes;
  for (int32_t i = from; i <= to; ++i) notes.push_back(ChordNote(chord, i));
  return notes;
}

TEST(ChordNote, CMajorClimbsAnOctaveEveryThreePositionsFromNote36) {
  EXPECT_THAT(Positions(0, 0, 15),
              ElementsAre(36, 40, 43, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84, 88, 91, 96));
}

TEST(ChordNote, EMinorTopPositions) {
  // Position 14 is the third note, four octaves up: 47 + 4 * 12 = 95. Position 15 starts the next
  // octave at 40 + 60.
  EXPECT_EQ(ChordNote(5, 14), 95);
  EXPECT_EQ(ChordNote(5, 15), 100);
}

TEST(ChordNote, FMajorPlaysFAThenC) {
  EXPECT_THAT(Positions(6, 0, 5), ElementsAre(41, 45, 48, 53, 57, 60));
}

// Every entry must sound the triad its name says: the root from the letter, a major or
// minor third, a perfect fifth.
TEST(Codetbl, EveryEntryIsTheTriadItsNameDenotes) {
  const std::vector<std::string> names{"C", "Cm", "D", "Dm", "E", "Em", "F", "Fm", "A", "Am", "B", "Bm"};
  std::vector<std::string> tableNames;
  for (const TCodetbl& c : Codetbl) tableNames.push_back(c.Name);
  EXPECT_THAT(tableNames, ElementsAreArray(names));

  const auto rootOf = [](char letter) {
    // A letter's place in this string is its semitone above C, with blanks for the black keys: E
    // is 4, F is 5, B is 11.
    const std::string letters = "C D EF G A B";
    return static_cast<int32_t>(letters.find(letter));
  };
  for (const TCodetbl& c : Codetbl) {
    const bool minor = std::strlen(c.Name) == 2 && c.Name[1] == 'm';
    EXPECT_EQ(c.Count, 3) << c.Name;
    EXPECT_EQ(c.Notes[0] % 12, rootOf(c.Name[0])) << c.Name;
    EXPECT_EQ(c.Notes[1] - c.Notes[0], minor ? 3 : 4) << c.Name;
    EXPECT_EQ(c.Notes[2] - c.Notes[0], 7) << c.Name;
    for (std::size_t k = 3; k < c.Notes.size(); ++k) EXPECT_EQ(c.Notes[k], 0) << c.Name;
  }
}

TEST(ChordNote, RejectsAChordOutsideTheTableByName) {
  // Caught by hand because the text of the message is checked too.
  try {
    ChordNote(12, 0);
    FAIL() << "chord 12 accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "ChordNote: chord 12 is outside 0..11");
  }
  EXPECT_THROW(ChordNote(-1, 0), std::out_of_range);
  EXPECT_THROW(ChordNote(0, -1), std::out_of_range);
}

}  // namespace
}  // namespace quavomat
