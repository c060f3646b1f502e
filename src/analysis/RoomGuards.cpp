#include "analysis/RoomGuards.h"

#include <algorithm>
#include <utility>

namespace quavomat {

// A ring: once count_ reaches Capacity, next_ points at the oldest time, which is overwritten.
void HeldFrames::add(int64_t frameTimeMs) {
  times_[next_] = frameTimeMs;
  next_ = (next_ + 1) % Capacity;
  count_ = std::min(count_ + 1, Capacity);
}

int32_t HeldFrames::inLastSecond(int64_t nowMs) const {
  int32_t n = 0;
  for (int32_t i = 0; i < count_; ++i) {
    const int64_t age = nowMs - times_[i];
    // A frame exactly 1000 ms old no longer counts, nor does one timed after nowMs.
    if (age >= 0 && age < 1000) ++n;
  }
  return n;
}

void NoiseCalibration::start(int64_t durationMs) {
  cancel();
  state_ = State::Learning;
  skipNext_ = true;
  durationMs_ = std::clamp<int64_t>(durationMs, 0, int64_t{MaxSeconds} * 1000);
  // Room for a 60 fps camera over the whole time; the learning ends early if it fills up.
  maxFrames_ = static_cast<int32_t>(durationMs_ * 60 / 1000) + 2;
  samples_.assign(static_cast<size_t>(maxFrames_) * MaxGridRows * MaxGridCols, 0);
}

void NoiseCalibration::cancel() {
  state_ = State::Idle;
  frames_ = 0;
  heldFrames_ = 0;
  samples_.clear();
  samples_.shrink_to_fit();
  noise_ = {};
  marksShown_ = false;
}

bool NoiseCalibration::observe(const CellSums& sums, int32_t bands, int32_t usedCols, int32_t gridW,
                               int32_t cellSize, int64_t frameTimeMs, bool held) {
  if (state_ != State::Learning) return false;
  if (std::exchange(skipNext_, false)) return false;
  // A different grid, or a picture of a different size, starts the learning over from here.
  if (frames_ > 0 && (cellSize != cellSize_ || gridW != gridW_ || bands != bands_ || usedCols != usedCols_))
    frames_ = heldFrames_ = 0;
  if (frames_ == 0) {
    firstFrameMs_ = frameTimeMs;
    cellSize_ = cellSize;
    gridW_ = gridW;
    bands_ = bands;
    usedCols_ = usedCols;
  }
  // Let-through frames from the front of a cell's samples, held ones from the back.
  const int32_t slot = held ? maxFrames_ - 1 - heldFrames_ : frames_ - heldFrames_;
  for (int32_t r = 0; r < bands; ++r)
    for (int32_t c = gridW - usedCols; c < gridW; ++c)
      samples_[(static_cast<size_t>(r) * MaxGridCols + c) * maxFrames_ + slot] =
          static_cast<uint16_t>(std::clamp(sums[r][c], 0, 65535));
  ++frames_;
  if (held) ++heldFrames_;
  if (frameTimeMs - firstFrameMs_ < durationMs_ && frames_ < maxFrames_) return false;
  finish();
  return true;
}

void NoiseCalibration::finish() {
  noise_ = {};
  const int32_t through = frames_ - heldFrames_;
  const bool withHeld = heldFrames_ * 10 > frames_;
  const int32_t used = withHeld ? frames_ : through;
  const int32_t rank = std::max(0, (used * Percentile + 99) / 100 - 1);  // nearest rank
  for (int32_t r = 0; r < bands_; ++r)
    for (int32_t c = gridW_ - usedCols_; c < gridW_; ++c) {
      uint16_t* first = samples_.data() + (static_cast<size_t>(r) * MaxGridCols + c) * maxFrames_;
      if (withHeld && through < maxFrames_ - heldFrames_)
        std::copy(first + maxFrames_ - heldFrames_, first + maxFrames_, first + through);
      std::nth_element(first, first + rank, first + used);
      const int32_t p = first[rank];
      // A short learning sees few of the noise's peaks: leave an eighth of headroom above it.
      noise_[r][c] = p + p / 8 + 1;
    }
  samples_.clear();
  samples_.shrink_to_fit();
  state_ = State::Ready;
  marksShown_ = true;
}

int32_t NoiseCalibration::raisedCells(int32_t thresholdSum) const {
  if (state_ != State::Ready) return 0;
  int32_t n = 0;
  for (int32_t r = 0; r < MaxGridRows; ++r)
    for (int32_t c = 0; c < MaxGridCols; ++c)
      if (noise_[r][c] > thresholdSum) ++n;
  return n;
}

int32_t activityPercent(int32_t maxSum, int32_t thresholdSum) {
  if (maxSum <= 0) return 0;
  if (thresholdSum <= 0) return 999;
  // The product is formed in 64 bits because maxSum * 100 could overflow 32.
  return static_cast<int32_t>(std::min<int64_t>(int64_t{maxSum} * 100 / thresholdSum, 999));
}

}  // namespace quavomat
