#pragma once
// The nine switch layouts. Applying one silences the channels layouts use, clears the
// map and the selection, places the pattern's switches and tells the window which
// control groups to enable. UI thread only.

#include <array>
#include <cstdint>
#include <optional>

#include "layout/SwitchModel.h"
#include "core/MessageSink.h"

namespace quavomat {

inline constexpr int32_t PatternCount = 9;

// What each layout is called on the command line and in tooltips, in pattern order.
inline constexpr std::array<const char*, PatternCount> PatternNames{
    "arc", "grid", "row", "two-rows", "three-rows", "columns", "five-points", "scale", "drums"};

// Which control groups the applied layout leaves usable: the three instrument rows
// (slot 0, 1, 2) and the chord row.
struct EnableParts {
  bool Slot0;
  bool Slot1;
  bool Slot2;
  bool Chord;
  friend bool operator==(const EnableParts&, const EnableParts&) = default;
};

// A position as a fraction of the grid: column num/den of (GridW - 3), row num/den of
// (GridH - 3), both plus one. Value is a note offset (FivePoints) or a note (DrumPoints).
struct GridPoint {
  int32_t ColNum;
  int32_t ColDen;
  int32_t RowNum;
  int32_t RowDen;
  int32_t Value;
};

inline constexpr std::array<GridPoint, 5> FivePoints{{
    {0, 1, 1, 2, 2},
    {1, 5, 1, 6, 4},
    {1, 2, 0, 1, 0},
    {4, 5, 1, 6, -12},
    {1, 1, 1, 2, -5},
}};

inline constexpr std::array<int32_t, 8> ScaleNotes{0, 2, 4, 5, 7, 9, 11, 12};

inline constexpr std::array<GridPoint, 4> DrumPoints{{
    {1, 10, 1, 2, 36},
    {9, 10, 1, 2, 38},
    {3, 10, 1, 6, 39},
    {7, 10, 1, 6, 49},
}};

// Applies pattern `pattern` with chord `chord` (0 .. 11) to the grid the model has:
// clears every Remain, sends All Notes Off / All Sound Off on channels 0, 1, 2, 9,
// empties the cell map within the grid, selects switch 0 and lays the pattern out.
// Returns the pattern's enable flags, or std::nullopt for a pattern outside 0 .. 8
// (nothing is laid out and the controls keep their state). The caller shows the
// pattern number and "1-0".
// Throws std::out_of_range for a chord outside 0 .. 11 and std::logic_error when the
// grid size has not been set, before anything is sent or changed.
std::optional<EnableParts> SetPattern(int32_t pattern, int32_t chord, SwitchModel& model, midi::MidiSink& out);

}  // namespace quavomat
