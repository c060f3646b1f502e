#pragma once
// Guards against the room's light, both off unless the player turns them on. The scene
// guard holds back a frame in which a large share of the picture changed at once (the
// camera's automatic exposure, a lamp switched on): it presses nothing and raises no
// afterimage. The noise calibration learns, while nobody moves, how much each cell's sum
// jitters, and raises the threshold of the cells whose jitter reaches the player's
// threshold; every other cell keeps the player's threshold exactly. UI thread only.

#include <array>
#include <cstdint>
#include <vector>

#include "layout/SwitchModel.h"

namespace quavomat {

using CellSums = std::array<std::array<int32_t, MaxGridCols>, MaxGridRows>;

// The share of cells in use above their threshold beyond which a frame counts as a change of
// the whole picture. On the room benchmark (docs/room.md) 15 % is the smallest share that keeps
// the hand's entries within half a point of what larger shares keep (at 10 % an arm crossing a
// flickering picture is held back, 10 points fewer), and each step up lets more of an exposure
// step's first and last frames through.
inline constexpr int32_t DefaultSceneSharePercent = 15;

// Map byte bit 4: the cell's threshold was raised by the calibration (shown until the next
// pattern change).
inline constexpr uint8_t CalibratedMark = 16;

struct SceneGuard {
  bool On = false;
  int32_t SharePercent = DefaultSceneSharePercent;  // 1..100
};

// The slide catch. A hand that slides into a cell over several frames darkens it a little in
// each and may never pass the threshold in one. With the catch on, each frame is also compared
// with the one Steps steps (of 66 ms) before it: a cell that this slower comparison finds
// above its threshold, where the frame-to-frame one does not, presses its switch. It presses
// once: any press or frame-to-frame motion of the cell spends it, and it comes back when the
// slower comparison finds the cell still. A frame in which that comparison finds more than the
// scene guard's share of the cells above their threshold (exposure, light) presses nothing by it.
inline constexpr int32_t DefaultSlideSteps = 2;
inline constexpr int32_t MaxSlideSteps = 8;

struct SlideCatch {
  bool On = false;
  int32_t Steps = DefaultSlideSteps;  // 2..MaxSlideSteps
  // 1 where the slower comparison has pressed or seen the cell's motion already.
  std::array<std::array<uint8_t, MaxGridCols>, MaxGridRows> Spent{};
};

// Frames held back by the scene guard, by the time of the frame.
class HeldFrames {
 public:
  void add(int64_t frameTimeMs);
  // Held frames whose time lies within the second before nowMs.
  int32_t inLastSecond(int64_t nowMs) const;

 private:
  // More frames than this in one second do not come from a camera.
  static constexpr int32_t Capacity = 128;
  std::array<int64_t, Capacity> times_{};
  int32_t next_ = 0;
  int32_t count_ = 0;
};

class NoiseCalibration {
 public:
  // Of a still cell's sums, this percentile is its noise, and the threshold goes just above it.
  static constexpr int32_t Percentile = 99;
  static constexpr int32_t MaxSeconds = 60;

  enum class State { Idle, Learning, Ready };

  // Learns for durationMs of frame time from the frame after next (the next one may still
  // carry the motion of the request, or be the first one, compared with white). Forgets an
  // earlier result.
  void start(int64_t durationMs);
  // Forgets everything; every cell has the player's threshold again.
  void cancel();
  State state() const { return state_; }
  bool learning() const { return state_ == State::Learning; }

  // One still frame's sums of the cells in use: bands whole rows, the used columns at the
  // right of the grid. held: the scene guard held the frame back. Returns true when this frame
  // ended the learning. Held frames are learnt from as well when they are more than a tenth of
  // the learning's frames (a flickering lamp, which would otherwise hold back every frame for
  // ever); fewer are a step of the exposure, which is not the room's noise.
  bool observe(const CellSums& sums, int32_t bands, int32_t usedCols, int32_t gridW, int32_t cellSize,
               int64_t frameTimeMs, bool held = false);

  // Whether the result belongs to the grid in use (a change of switch size makes it moot).
  bool appliesTo(int32_t cellSize, int32_t gridW) const {
    return state_ == State::Ready && cellSize == cellSize_ && gridW == gridW_;
  }
  // A cell's noise sum: the cell moves only when its sum is above this and above the threshold.
  int32_t noise(int32_t row, int32_t col) const { return noise_[row][col]; }
  int32_t effectiveThreshold(int32_t row, int32_t col, int32_t thresholdSum) const {
    return noise_[row][col] > thresholdSum ? noise_[row][col] : thresholdSum;
  }
  // Cells whose threshold the noise raises above thresholdSum.
  int32_t raisedCells(int32_t thresholdSum) const;

  bool marksShown() const { return marksShown_; }
  void hideMarks() { marksShown_ = false; }

 private:
  void finish();

  State state_ = State::Idle;
  int64_t durationMs_ = 0;
  int64_t firstFrameMs_ = 0;
  int32_t frames_ = 0;
  int32_t heldFrames_ = 0;  // of frames_; kept at the end of each cell's samples
  int32_t maxFrames_ = 0;
  bool skipNext_ = false;
  int32_t cellSize_ = 0;
  int32_t gridW_ = 0;
  int32_t bands_ = 0;
  int32_t usedCols_ = 0;
  std::vector<uint16_t> samples_;  // cell-major: all frames of one cell together
  CellSums noise_{};
  bool marksShown_ = false;
};

// What the analysis keeps for the guards.
struct RoomGuards {
  SceneGuard Scene;
  NoiseCalibration Calibration;
  SlideCatch Slide;
  HeldFrames Held;
  bool HeldLastFrame = false;
};

// The strongest cell's sum as a whole percentage of the threshold sum, for the status readout;
// 999 stands for "far above" (and any motion at threshold 0).
int32_t activityPercent(int32_t maxSum, int32_t thresholdSum);

}  // namespace quavomat
