#pragma once
// The presence of a hand in a cell, against a picture of the room without it.
//
// Comparing a frame with the one before sees how much a cell changed in one frame: a hand that
// slides in slowly, or at a slant, or that is hardly darker than the wall, never changes a cell
// enough in one frame. Here each pixel is compared with the room as it looks with nothing in
// front of it (learned from the pixels that are not darker than it, and matched row by row to
// the frame's brightness, so that exposure steps and a lamp's flicker through a rolling shutter
// do not count); a cell is covered when more than half of its pixels are darker than the room by
// more than the threshold, and presses when it becomes covered, however long that took. It
// presses again only after it has been seen nearly free. What stays in front of the room for
// long (a thing put down, a chair) becomes part of it.
//
// UI thread only; nothing is allocated per frame.

#include <array>
#include <cstdint>

#include "core/Frame.h"
#include "layout/SwitchModel.h"

namespace quavomat {

class Presence {
 public:
  // How fast the room's picture follows a pixel that is not covered: 1/16 of the way a frame.
  static constexpr int32_t LearnShift = 4;
  // A pixel covered for this long becomes part of the room.
  static constexpr int64_t AbsorbMs = 10000;
  // A pressed cell is free again when at most this share (in eighths) of its pixels are covered.
  static constexpr int32_t FreeEighths = 1;

  bool On = false;

  // Forgets the room; the next frame is taken as the room.
  void reset();

  // Compares cur (its top-left W x H) with the room: each cell's covered pixels and darkening.
  // bands whole rows of gridW cells, cols of them fed by the picture at the right of the grid
  // (mirrored, as the frame-to-frame sums are). threshold: darkening of a covered pixel, 0..255.
  // held: the frame changed as a whole (the scene guard holds it back); nothing is learned from it.
  void observe(const FrameView& cur, int32_t W, int32_t H, int32_t cellSize, int32_t gridW, int32_t bands,
               int32_t cols, int32_t threshold, int64_t frameTimeMs, bool held);

  // Whether the cell is covered in this frame.
  bool covered(int32_t row, int32_t col) const { return covered_[row][col] != 0; }
  // Whether it became covered, having been free: a press, unless something else holds it back.
  bool entered(int32_t row, int32_t col) const { return covered_[row][col] != 0 && armed_[row][col] != 0; }
  // The cell played (or was held back for good, as inside a passer-by): it waits to be free.
  void spend(int32_t row, int32_t col) { armed_[row][col] = 0; }
  // The cell's darkening against the room, summed over its pixels: the strength of a press.
  int32_t darkening(int32_t row, int32_t col) const { return sum_[row][col]; }
  // The covered pixels a cell needs: more than half of them.
  int32_t needed() const { return cellSize_ * cellSize_ / 2 + 1; }

 private:
  using CellGrid = std::array<std::array<int32_t, MaxGridCols>, MaxGridRows>;
  using CellFlags = std::array<std::array<uint8_t, MaxGridCols>, MaxGridRows>;
  static constexpr int32_t Pixels = ViewWidth * ViewHeight;
  // The brightness matching's gains, 8.8: from half as bright to twice.
  static constexpr int32_t MinGain = 128;
  static constexpr int32_t GainBins = 512 - MinGain;

  void take(const FrameView& cur, int32_t W, int32_t H);
  void matchRows(const FrameView& cur, int32_t W, int32_t H);

  std::array<uint16_t, Pixels * 3> room_{};     // the room's picture, 8.8 fixed point
  std::array<int64_t, Pixels> coveredSince_{};  // when the pixel became covered; -1: not covered
  std::array<std::array<int32_t, 3>, ViewHeight> gain_{};     // the frame's brightness against the room, 8.8
  std::array<std::array<int32_t, 3>, ViewHeight> inverse_{};  // 2^24 / gain
  CellGrid count_{};
  CellGrid sum_{};
  CellFlags covered_{};
  CellFlags armed_{};
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t cellSize_ = 0;
  bool ready_ = false;
};

}  // namespace quavomat
