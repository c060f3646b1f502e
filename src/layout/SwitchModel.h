#pragma once
// The switch model shared by analysis, display, editing and the instrument slots:
// a grid of square cells over the 160 x 120 view, 48 switches and the cell map.
// UI thread only.

#include <array>
#include <cstdint>
#include <string>

namespace quavomat {

inline constexpr int32_t ViewWidth = 160;   // pixels of the switch-map view and of an analysed frame
inline constexpr int32_t ViewHeight = 120;
inline constexpr int32_t MaxGridCols = 32;  // the small-switch grid
inline constexpr int32_t MaxGridRows = 24;
inline constexpr int32_t SwitchCount = 48;
inline constexpr int32_t SwitchesPerSlot = 16;
inline constexpr int32_t SlotCount = 3;

struct TSwitch {
  int32_t X = 0;        // cell column
  int32_t Y = 0;        // cell row
  int32_t Program = 0;  // last program given to the switch's instrument slot
  int32_t Note = 0;
  int32_t Channel = 0;
  int32_t Remain = 0;   // analysed frames until the note-off; 0 = silent
  friend bool operator==(const TSwitch&, const TSwitch&) = default;
};

// What a switch sends when its cell moves: a note (as every switch always has), or a control
// change that follows the amount of motion of its cell, smoothed by rising at most the whole
// range 0..127 in AttackMs and falling at most the whole range in ReleaseMs (0: at once).
enum class SwitchMode : uint8_t { Note, Controller };
inline constexpr int32_t DefaultController = 1;  // the modulation wheel
inline constexpr int32_t DefaultAttackMs = 100;
inline constexpr int32_t DefaultReleaseMs = 400;
inline constexpr int32_t MaxSmoothingMs = 10000;

struct SwitchSend {
  SwitchMode Mode = SwitchMode::Note;
  int32_t Controller = DefaultController;  // 0..127; used in Controller mode only
  int32_t AttackMs = DefaultAttackMs;      // 0..MaxSmoothingMs
  int32_t ReleaseMs = DefaultReleaseMs;
  bool controller() const { return Mode == SwitchMode::Controller; }
  friend bool operator==(const SwitchSend&, const SwitchSend&) = default;
};

// The 8-bit switch map, one byte per cell. Storage is fixed at the largest grid with a
// fixed row stride, so a grid change keeps every byte at its row and column and never
// allocates.
struct MapBitmap {
  static constexpr int32_t Stride = MaxGridCols;
  int32_t Width = 0;
  int32_t Height = 0;
  std::array<uint8_t, MaxGridCols * MaxGridRows> Pixels{};

  uint8_t& at(int32_t row, int32_t col) { return Pixels[row * Stride + col]; }
  uint8_t at(int32_t row, int32_t col) const { return Pixels[row * Stride + col]; }
  void resize(int32_t width, int32_t height) {
    Width = width;
    Height = height;
  }
};

using CellMapRows = std::array<std::array<int32_t, MaxGridCols>, MaxGridRows>;
// One flag per cell, [row][column], fixed at the largest grid as the map is.
using CellMask = std::array<std::array<uint8_t, MaxGridCols>, MaxGridRows>;

struct SwitchModel {
  std::array<TSwitch, SwitchCount> Switches{};
  // What each switch sends, by index; every one a note unless the player makes it a
  // controller. A layout makes them all notes again, as it discards the other edits.
  std::array<SwitchSend, SwitchCount> Sends{};
  CellMapRows CellMap{};  // 1-based switch number per cell, 0 = none; [row][column]
  int32_t CellSize = 0;
  int32_t GridW = 0;
  int32_t GridH = 0;
  int32_t SelSwitch = 0;
  // Cells that never play (a walkway behind the performer), 1 each, on the grid in use: they
  // press nothing and are left out of the scene guard's share. None unless the player marks some.
  CellMask Muted{};
  bool AnyMuted = false;  // some cell of the grid is muted

  // small: 5-pixel cells (32 x 24), otherwise 8-pixel cells (20 x 15). The map follows
  // the grid size; the switch table and cell map are left alone, so the caller lays out
  // a pattern before the next analysed frame. The muted cells stay the same part of the
  // picture: a new cell is muted when the old cell under its centre was.
  void SetGridSize(bool small, MapBitmap& map);
  // The muted cells of the grid in use; flags outside it are dropped.
  void SetMuted(const CellMask& cells);

  // The switch that slot s's channel and program follow.
  const TSwitch& slotLead(int32_t slot) const { return Switches[slot * SwitchesPerSlot]; }
};

// "%d-%d": the instrument slot from 1, then the place within the slot from 0.
std::string PointNumberText(int32_t selSwitch);

}  // namespace quavomat
