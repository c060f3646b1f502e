#pragma once
// The twelve chords that the chord-based layouts and the chord audition draw their
// notes from. UI thread only (the table itself is constant).

#include <array>
#include <cstdint>

namespace quavomat {

struct TCodetbl {
  const char* Name;
  int32_t Count;                 // notes in the chord
  std::array<int32_t, 12> Notes; // semitone offsets, lowest first; only the first Count are used
};

inline constexpr int32_t ChordCount = 12;

inline constexpr std::array<TCodetbl, ChordCount> Codetbl{{
    {"C", 3, {0, 4, 7}},
    {"Cm", 3, {0, 3, 7}},
    {"D", 3, {2, 6, 9}},
    {"Dm", 3, {2, 5, 9}},
    {"E", 3, {4, 8, 11}},
    {"Em", 3, {4, 7, 11}},
    {"F", 3, {5, 9, 12}},
    {"Fm", 3, {5, 8, 12}},
    {"A", 3, {9, 13, 16}},
    {"Am", 3, {9, 12, 16}},
    {"B", 3, {11, 15, 18}},
    {"Bm", 3, {11, 14, 18}},
}};

// The note for position i (i >= 0) of chord `chord` (0 .. 11, the chord scroll bar's
// position): the chord's notes from note 36 upwards, one octave higher after each pass.
// Throws std::out_of_range naming the argument when either lies outside its range.
int32_t ChordNote(int32_t chord, int32_t i);

}  // namespace quavomat
