#pragma once
// Measures for a real room, each off unless the player turns it on (--room turns on the set the
// room benchmark shows best, docs/room.md):
//
// - Light matching: before the frame-to-frame comparison the older frame is matched to the new
//   one's brightness, channel by channel and band by band of cells (by the median over the
//   band's cells of how much each became brighter or darker). The camera's exposure steps and a
//   lamp's flicker seen through a rolling shutter (which comes as bands of rows) no longer
//   darken the picture; a hand or an arm, on fewer than half of a band's cells, keeps its
//   darkening.
// - The motion model: each cell keeps a running high quantile of its own frame-to-frame sums,
//   its normal motion, and one of the slide catch's slower sums. A cell whose normal motion
//   comes near the threshold (a swaying body at its edge, a flickering lamp, foliage) has that
//   comparison's threshold raised above it; a hand entering is much stronger than that and still
//   passes. A still cell keeps the threshold exactly.
// - The re-arm: a cell that pressed presses again only after it has been seen free: back to
//   what it looked like before the press (at the brightness of the moment), so that a hand that
//   rests or moves within a cell plays once.
// - The size rule: the cells that move in a frame (frame to frame or in the slide catch's slower
//   comparison) form connected regions. Someone walking behind the performer is an upright
//   region as tall as a person, whose inner cells are no hand; a hand with the part of its arm
//   that moves is a small region, or one that reaches in at a slant, or a tall one whose top
//   the hand is. A region taller than half the picture and three times as tall as it is wide
//   presses only with the cells at its top. Where a walkway is marked (muted cells), a region
//   whose top stays in it is someone walking there, head in the walkway: none of it presses,
//   unless it reaches above the walkway, as a hand raised through it does. The room set runs
//   it while a walkway is marked.
//
// UI thread only; nothing is allocated per frame.

#include <array>
#include <cstdint>

#include "core/Frame.h"
#include "layout/SwitchModel.h"

namespace quavomat {

using CellSumGrid = std::array<std::array<int32_t, MaxGridCols>, MaxGridRows>;

struct RoomSettings {
  bool LightMatch = false;
  bool MotionModel = false;
  bool Rearm = false;
  bool SizeRule = false;
  // The size rule while some cell is muted: a marked walkway says that people pass behind.
  bool SizeRuleWithWalkway = false;
  bool any() const { return LightMatch || MotionModel || Rearm || SizeRule || SizeRuleWithWalkway; }
};

class RoomModel {
 public:
  // The quantile of a cell's sums that the motion model follows, in percent, and its step in
  // average levels per pixel of the cell a frame: it rises 3.8 levels a frame while the cell
  // moves more than it and falls 0.2 a frame while it moves less. A body's edge that sways
  // through a cell darkens it in one frame of seven or so; 95 % learns it within a few sways.
  static constexpr int32_t QuantilePercent = 95;
  static constexpr int32_t StepLevels = 4;
  // A cell whose normal motion reaches the threshold gets a threshold this much (in eighths)
  // above its normal motion.
  static constexpr int32_t HeadroomEighths = 10;
  // A pressed cell counts as free when its darkening against its look before the press is
  // under this share (in percent) of the threshold.
  static constexpr int32_t FreePercent = 50;
  // A cell that is never seen free (a thing left in it, a moved lamp) re-arms after this long.
  static constexpr int64_t RearmTimeoutMs = 10000;

  // The size rule: a region of moving cells taller than this share of the picture and at least
  // UprightRatio times as tall as it is wide is a standing figure; its cells within EndReach rows
  // of its top still press.
  static constexpr int32_t SpanPercent = 50;
  static constexpr int32_t UprightRatio = 3;
  static constexpr int32_t EndReach = 2;
  // Cells of a column this many rows apart belong to one region: a figure's edge crosses a
  // cell's border and darkens the cells there too little for a frame or two.
  static constexpr int32_t GapRows = 1;
  // A region whose top stays in a walkway for this many frames (where it was in the frame
  // before, give or take a cell) is someone walking there.
  static constexpr uint8_t WalkFrames = 6;
  using CellFlags = std::array<std::array<uint8_t, MaxGridCols>, MaxGridRows>;

  RoomSettings Settings;

  // Forgets everything learned (the model, the pressed cells); a new grid or source.
  void reset();

  // The frame the frame-to-frame comparison reads in place of old: old itself unless the light
  // matching is on, else old matched to cur's brightness band by band. W x H is the part compared.
  FrameView comparedWith(const FrameView& cur, const FrameView& old, int32_t cellSize, int32_t W, int32_t H);

  // Before a frame's cells are evaluated: takes each cell's look (channel sums) and marks the
  // pressed cells that are free again. old is the frame cur is compared with. bands whole rows of gridW cells, cols of them fed by the
  // picture at the right of the grid.
  void beginFrame(const FrameView& cur, const FrameView& old, int32_t cellSize, int32_t gridW, int32_t bands, int32_t cols,
                  int32_t thresholdSum, int64_t frameTimeMs);
  // The threshold of a cell whose threshold would otherwise be base.
  int32_t threshold(int32_t row, int32_t col, int32_t base) const { return raisedAbove(normal_[row][col], base); }
  // The same for the slide catch's slower comparison.
  int32_t slowThreshold(int32_t row, int32_t col, int32_t base) const {
    return raisedAbove(normalSlow_[row][col], base);
  }
  // Whether the cell may press now; with the re-arm on, a press makes it wait until it is seen
  // free again.
  bool mayPress(int32_t row, int32_t col, int64_t frameTimeMs);
  // After a frame's cells are evaluated: its frame-to-frame sums teach the motion model, and the
  // slide catch's slower ones, where there are any, its slower model; not those of a frame the
  // scene guard held back: a change of the whole picture is not a cell's normal motion.
  void endFrame(const CellSumGrid& sums, const CellSumGrid* slower, int32_t cellSize, int32_t gridW, int32_t bands, int32_t cols, bool held);

  // With the size rule on: finds the regions of the frame's moving cells (bands whole rows, cols
  // used columns at the right of the grid) and which of their cells may press.
  // muted: the cells that never play; walkway: some cell is muted. Returns whether the rule
  // applies to this frame.
  bool shapeFrame(const CellFlags& moving, const CellFlags& muted, int32_t gridW, int32_t bands, int32_t cols,
                  bool walkway);
  // Whether the size rule lets the cell press in this frame.
  bool shapeAllows(int32_t row, int32_t col) const { return !shaping_ || allowed_[row][col] != 0; }
  bool sizeRuleApplies(bool walkway) const { return Settings.SizeRule || (Settings.SizeRuleWithWalkway && walkway); }

  int32_t normalMotion(int32_t row, int32_t col) const { return normal_[row][col]; }
  int32_t normalSlowMotion(int32_t row, int32_t col) const { return normalSlow_[row][col]; }
  bool waitsForFree(int32_t row, int32_t col) const { return pressed_[row][col] != 0; }

 private:
  using Look = std::array<int32_t, 3>;
  static constexpr int32_t History = 4;  // frames of looks kept: a press takes the look of the oldest
  struct FrameLooks {
    std::array<std::array<Look, MaxGridCols>, MaxGridRows> cell{};
    std::array<Look, MaxGridRows> band{};  // the median look of the band's cells
  };
  void takeLooks(const FrameView& cur, int32_t cellSize, int32_t gridW, int32_t bands, int32_t cols, FrameLooks& out);

  int32_t raisedAbove(int32_t normal, int32_t base) const {
    if (!Settings.MotionModel) return base;
    const int32_t raised = normal + normal * (HeadroomEighths - 8) / 8;
    return raised > base ? raised : base;
  }
  static void learn(const CellSumGrid& sums, CellSumGrid& normal, int32_t up, int32_t down, int32_t gridW,
                    int32_t bands, int32_t cols);

  CellSumGrid normal_{};
  CellSumGrid normalSlow_{};
  std::array<std::array<uint8_t, MaxGridCols>, MaxGridRows> pressed_{};
  std::array<std::array<int64_t, MaxGridCols>, MaxGridRows> pressedAtMs_{};
  std::array<std::array<Look, MaxGridCols>, MaxGridRows> before_{};       // the cell's look before its press
  std::array<std::array<Look, MaxGridCols>, MaxGridRows> beforeBand_{};   // its band's look then
  std::array<FrameLooks, History> looks_{};
  int32_t newest_ = 0;
  int32_t framesSeen_ = 0;
  int32_t bands_ = 0;

  bool shaping_ = false;  // the size rule applies to the frame being evaluated
  CellFlags allowed_{};
  CellFlags seen_{};
  CellFlags walkAge_{};  // frames a region's top has been in the walkway, in its cells
  std::array<int16_t, MaxGridRows * MaxGridCols> region_{};  // row * MaxGridCols + col of one region's cells

  Frame matched_{160, 120};
  std::array<int32_t, MaxGridCols> ratios_{};
  std::array<std::array<std::array<uint8_t, 256>, 3>, MaxGridRows> lut_{};
};

}  // namespace quavomat
