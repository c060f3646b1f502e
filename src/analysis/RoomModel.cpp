#include "analysis/RoomModel.h"

#include <algorithm>

namespace quavomat {

void RoomModel::reset() {
  normal_ = {};
  normalSlow_ = {};
  pressed_ = {};
  walkAge_ = {};
  framesSeen_ = 0;
  bands_ = 0;
}

FrameView RoomModel::comparedWith(const FrameView& cur, const FrameView& old, int32_t cellSize, int32_t W, int32_t H) {
  if (!Settings.LightMatch || cellSize <= 0 || W <= 0 || H < cellSize) return old;
  const int32_t bands = H / cellSize;
  const int32_t cols = (W + cellSize - 1) / cellSize;
  if (bands > MaxGridRows || cols > MaxGridCols) return old;
  for (int32_t b = 0; b < bands; ++b) {
    std::array<std::array<int32_t, 3>, MaxGridCols> newSum{}, oldSum{};
    for (int32_t y = b * cellSize; y < (b + 1) * cellSize; ++y) {
      const uint8_t* n = cur.row(y);
      const uint8_t* o = old.row(y);
      for (int32_t x = 0; x < W; ++x) {
        std::array<int32_t, 3>& ns = newSum[static_cast<size_t>(x / cellSize)];
        std::array<int32_t, 3>& os = oldSum[static_cast<size_t>(x / cellSize)];
        for (int32_t c = 0; c < 3; ++c) {
          ns[c] += n[3 * x + c];
          os[c] += o[3 * x + c];
        }
      }
    }
    for (int32_t c = 0; c < 3; ++c) {
      int32_t count = 0;
      for (int32_t i = 0; i < cols; ++i)
        if (oldSum[i][c] > 0) ratios_[count++] = newSum[i][c] * 256 / oldSum[i][c];
      int32_t gain = 256;
      if (count > 0) {
        std::nth_element(ratios_.begin(), ratios_.begin() + count / 2, ratios_.begin() + count);
        gain = std::clamp(ratios_[count / 2], 128, 384);  // from half as bright to half again
      }
      for (int32_t v = 0; v < 256; ++v) lut_[b][c][v] = static_cast<uint8_t>(std::min(255, (v * gain + 128) >> 8));
    }
  }
  if (matched_.width() != old.width || matched_.height() != old.height) matched_.reshape(old.width, old.height);
  for (int32_t y = 0; y < H; ++y) {
    // Rows below the last whole band are never evaluated; they take its matching.
    const auto& lut = lut_[std::min(y / cellSize, bands - 1)];
    const uint8_t* o = old.row(y);
    uint8_t* m = matched_.row(y);
    for (int32_t x = 0; x < W; ++x)
      for (int32_t c = 0; c < 3; ++c) m[3 * x + c] = lut[c][o[3 * x + c]];
  }
  return matched_.view();
}

void RoomModel::takeLooks(const FrameView& cur, int32_t cellSize, int32_t gridW, int32_t bands, int32_t cols,
                          FrameLooks& out) {
  const int32_t W = std::min(cur.width, cols * cellSize);
  for (int32_t r = 0; r < bands; ++r) {
    for (int32_t c = gridW - cols; c < gridW; ++c) out.cell[r][c] = {};
    for (int32_t y = r * cellSize; y < (r + 1) * cellSize; ++y) {
      const uint8_t* p = cur.row(y);
      for (int32_t x = 0; x < W; ++x) {
        Look& look = out.cell[r][gridW - 1 - x / cellSize];  // mirrored, as the sums are
        look[0] += p[3 * x];
        look[1] += p[3 * x + 1];
        look[2] += p[3 * x + 2];
      }
    }
    for (int32_t ch = 0; ch < 3; ++ch) {
      for (int32_t i = 0; i < cols; ++i) ratios_[i] = out.cell[r][gridW - cols + i][ch];
      std::nth_element(ratios_.begin(), ratios_.begin() + cols / 2, ratios_.begin() + cols);
      out.band[r][ch] = ratios_[cols / 2];
    }
  }
}

void RoomModel::beginFrame(const FrameView& cur, const FrameView& old, int32_t cellSize, int32_t gridW, int32_t bands, int32_t cols,
                           int32_t thresholdSum, int64_t frameTimeMs) {
  if (!Settings.Rearm || bands <= 0 || cols <= 0) return;
  if (bands != bands_) {  // another grid or picture: nothing learned applies
    pressed_ = {};
    framesSeen_ = 0;
    bands_ = bands;
  }
  if (framesSeen_ == 0) {  // the first frame's press looks back at the frame it was compared with
    takeLooks(old, cellSize, gridW, bands, cols, looks_[newest_]);
    framesSeen_ = 1;
  }
  newest_ = (newest_ + 1) % History;
  FrameLooks& now = looks_[newest_];
  takeLooks(cur, cellSize, gridW, bands, cols, now);
  ++framesSeen_;
  // Noise alone darkens a free cell's channel by a few levels on average.
  const int64_t freeSum = std::max<int64_t>(int64_t{thresholdSum} * FreePercent / 100, int64_t{2} * cellSize * cellSize);
  for (int32_t r = 0; r < bands; ++r)
    for (int32_t c = gridW - cols; c < gridW; ++c) {
      if (pressed_[r][c] == 0) continue;
      int64_t darkening = 0;
      for (int32_t ch = 0; ch < 3; ++ch) {
        // The look before the press at the light of this frame.
        const int64_t then = before_[r][c][ch], thenBand = std::max(beforeBand_[r][c][ch], 1);
        const int64_t expected = then * now.band[r][ch] / thenBand;
        darkening = std::max(darkening, expected - now.cell[r][c][ch]);
      }
      const int64_t waited = frameTimeMs - pressedAtMs_[r][c];  // a clock that went back counts as long
      if (darkening <= freeSum || waited < 0 || waited >= RearmTimeoutMs) pressed_[r][c] = 0;
    }
}

bool RoomModel::mayPress(int32_t row, int32_t col, int64_t frameTimeMs) {
  if (!Settings.Rearm || bands_ == 0) return true;
  if (pressed_[row][col] != 0) return false;
  pressed_[row][col] = 1;
  pressedAtMs_[row][col] = frameTimeMs;
  // The oldest look kept: a hand that came in over the last frames was not there yet.
  const int32_t kept = std::min(framesSeen_, History);
  const FrameLooks& oldest = looks_[(newest_ - kept + 1 + History) % History];
  before_[row][col] = oldest.cell[row][col];
  beforeBand_[row][col] = oldest.band[row];
  return true;
}

bool RoomModel::shapeFrame(const CellFlags& moving, const CellFlags& muted, int32_t gridW, int32_t bands,
                           int32_t cols, bool walkway) {
  shaping_ = sizeRuleApplies(walkway);
  if (!shaping_) {
    walkAge_ = {};
    return false;
  }
  const int32_t firstCol = gridW - cols;
  for (int32_t r = 0; r < bands; ++r)
    for (int32_t c = firstCol; c < gridW; ++c) allowed_[r][c] = 1, seen_[r][c] = 0;
  CellFlags walkAge{};  // this frame's
  const auto rowOf = [](int32_t at) { return at / MaxGridCols; };
  const auto colOf = [](int32_t at) { return at % MaxGridCols; };
  for (int32_t r0 = 0; r0 < bands; ++r0)
    for (int32_t c0 = firstCol; c0 < gridW; ++c0) {
      if (moving[r0][c0] == 0 || seen_[r0][c0] != 0) continue;
      // The region of (r0, c0), cells touching at a side or a corner, gathered in region_.
      int32_t n = 0;
      region_[n++] = static_cast<int16_t>(r0 * MaxGridCols + c0);
      seen_[r0][c0] = 1;
      for (int32_t next = 0; next < n; ++next) {
        const int32_t r = rowOf(region_[next]), c = colOf(region_[next]);
        for (int32_t nr = std::max(r - GapRows - 1, 0); nr <= std::min(r + GapRows + 1, bands - 1); ++nr)
          for (int32_t nc = std::max(c - 1, firstCol); nc <= std::min(c + 1, gridW - 1); ++nc)
            if (moving[nr][nc] != 0 && seen_[nr][nc] == 0) {
              seen_[nr][nc] = 1;
              region_[n++] = static_cast<int16_t>(nr * MaxGridCols + nc);
            }
      }
      // Its extent: a region taller than half the picture and upright (a standing figure) presses
      // only with its top; an arm reaching in at a slant is as wide as it is tall.
      int32_t top = bands, bottom = -1, left = gridW, right = -1;
      for (int32_t i = 0; i < n; ++i) {
        top = std::min(top, rowOf(region_[i]));
        bottom = std::max(bottom, rowOf(region_[i]));
        left = std::min(left, colOf(region_[i]));
        right = std::max(right, colOf(region_[i]));
      }
      if (walkway) {
        // Someone walking in the walkway: a region whose top has stayed in it for WalkFrames (a
        // hand raised through it passes in fewer) and that does not reach above it.
        bool inWalkway = false, above = false;
        uint8_t age = 0;
        for (int32_t i = 0; i < n; ++i) {
          const int32_t r = rowOf(region_[i]), c = colOf(region_[i]);
          if (r == top) {
            inWalkway = inWalkway || muted[r][c] != 0;
            if (muted[r][c] == 0)
              for (int32_t below = r + 1; below < bands; ++below) above = above || muted[below][c] != 0;
          }
          for (int32_t nr = std::max(r - 1, 0); nr <= std::min(r + 1, bands - 1); ++nr)
            for (int32_t nc = std::max(c - 1, firstCol); nc <= std::min(c + 1, gridW - 1); ++nc)
              age = std::max(age, walkAge_[nr][nc]);
        }
        if (inWalkway && !above) {
          age = static_cast<uint8_t>(std::min(age + 1, 255));
          for (int32_t i = 0; i < n; ++i) walkAge[rowOf(region_[i])][colOf(region_[i])] = age;
          if (age >= WalkFrames) {
            for (int32_t i = 0; i < n; ++i) allowed_[rowOf(region_[i])][colOf(region_[i])] = 0;
            continue;
          }
        }
      }
      const int32_t height = bottom - top + 1, width = right - left + 1;
      if (height * 100 <= SpanPercent * bands || width * UprightRatio > height) continue;
      for (int32_t i = 0; i < n; ++i)
        allowed_[rowOf(region_[i])][colOf(region_[i])] = rowOf(region_[i]) <= top + EndReach ? 1 : 0;
    }
  walkAge_ = walkAge;
  return true;
}

void RoomModel::learn(const CellSumGrid& sums, CellSumGrid& normal, int32_t up, int32_t down, int32_t gridW,
                      int32_t bands, int32_t cols) {
  // A quantile that follows the sums by steps: up while they are above it, down while below,
  // so that it settles where QuantilePercent of them are below.
  for (int32_t r = 0; r < bands; ++r)
    for (int32_t c = gridW - cols; c < gridW; ++c) {
      int32_t& m = normal[r][c];
      m = sums[r][c] > m ? m + up : std::max(0, m - down);
    }
}

void RoomModel::endFrame(const CellSumGrid& sums, const CellSumGrid* slower, int32_t cellSize, int32_t gridW,
                         int32_t bands, int32_t cols, bool held) {
  if (!Settings.MotionModel || held) return;
  const int32_t step = StepLevels * cellSize * cellSize;
  const int32_t up = step * QuantilePercent / 100, down = step - up;
  learn(sums, normal_, up, down, gridW, bands, cols);
  if (slower != nullptr) learn(*slower, normalSlow_, up, down, gridW, bands, cols);
}

}  // namespace quavomat
