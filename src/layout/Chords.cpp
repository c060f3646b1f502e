/*
 * Maps a chord and a position to a note number.
 */
#include "layout/Chords.h"

#include <stdexcept>
#include <string>

namespace quavomat {

int32_t ChordNote(int32_t chord, int32_t i) {
  if (chord < 0 || chord >= ChordCount)
    throw std::out_of_range("ChordNote: chord " + std::to_string(chord) + " is outside 0..11");
  if (i < 0) throw std::out_of_range("ChordNote: position " + std::to_string(i) + " is negative");
  const TCodetbl& c = Codetbl[chord];
  // Chord 0, position 4: Notes[1] + 1 * 12 + 36 = 52.
  return c.Notes[i % c.Count] + (i / c.Count) * 12 + 36;
}

}  // namespace quavomat
