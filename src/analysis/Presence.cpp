#include "analysis/Presence.h"

#include <algorithm>

namespace quavomat {

void Presence::reset() {
  ready_ = false;
  width_ = height_ = cellSize_ = 0;
  count_ = {};
  sum_ = {};
  covered_ = {};
  armed_ = {};
}

void Presence::take(const FrameView& cur, int32_t W, int32_t H) {
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = cur.row(y);
    uint16_t* r = room_.data() + static_cast<ptrdiff_t>(y) * ViewWidth * 3;
    for (int32_t i = 0; i < W * 3; ++i) r[i] = static_cast<uint16_t>(p[i] << 8);
    std::fill_n(coveredSince_.begin() + static_cast<ptrdiff_t>(y) * ViewWidth, W, int64_t{-1});
  }
  width_ = W;
  height_ = H;
  ready_ = true;
}

namespace {

// 2^24 / level: a division by a room's level as a multiplication.
constexpr std::array<int32_t, 256> Reciprocals = [] {
  std::array<int32_t, 256> r{};
  for (int32_t level = 1; level < 256; ++level) r[level] = (1 << 24) / level;
  return r;
}();

}  // namespace

// A rolling shutter reads a lamp's flicker as bands of rows, and an exposure step changes every
// row alike: each row and channel of the room is scaled by the median of how much brighter the
// frame is than the room along that row. A hand, an arm or a passer-by is a small part of a row.
void Presence::matchRows(const FrameView& cur, int32_t W, int32_t H) {
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = cur.row(y);
    const uint16_t* r = room_.data() + static_cast<ptrdiff_t>(y) * ViewWidth * 3;
    // The median from a histogram of the ratios, from half as bright to twice, in steps of 1/256.
    std::array<std::array<uint8_t, GainBins>, 3> bins{};
    std::array<int32_t, 3> counted{};
    for (int32_t x = 0; x < W; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t roomLevel = r[3 * x + c] >> 8;
        if (roomLevel < 16) continue;  // too dark to say how much brighter it became
        const int32_t ratio = (p[3 * x + c] * Reciprocals[roomLevel]) >> 16;
        ++bins[c][std::clamp(ratio - MinGain, 0, GainBins - 1)];
        ++counted[c];
      }
    for (int32_t c = 0; c < 3; ++c) {
      int32_t gain = 256;
      if (counted[c] > 0) {
        int32_t bin = 0;
        for (int32_t below = 0; bin < GainBins - 1; ++bin)
          if ((below += bins[c][bin]) > counted[c] / 2) break;
        gain = MinGain + bin;
      }
      gain_[y][c] = gain;
      inverse_[y][c] = (1 << 24) / gain;
    }
  }
}

void Presence::observe(const FrameView& cur, int32_t W, int32_t H, int32_t cellSize, int32_t gridW, int32_t bands,
                       int32_t cols, int32_t threshold, int64_t frameTimeMs, bool held) {
  W = std::min(W, ViewWidth);
  H = std::min(H, ViewHeight);
  for (int32_t r = 0; r < bands; ++r)
    for (int32_t c = gridW - cols; c < gridW; ++c) count_[r][c] = sum_[r][c] = 0;
  if (!ready_ || W != width_ || H != height_ || cellSize != cellSize_) {
    // A new source or grid: this frame is the room; nothing is covered yet.
    cellSize_ = cellSize;
    take(cur, W, H);
    covered_ = {};
    for (auto& row : armed_) row.fill(1);
    return;
  }
  matchRows(cur, W, H);
  const int32_t area = cellSize * cellSize;
  const int32_t gridWidth = std::min(W, cols * cellSize);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = cur.row(y);
    const int32_t pixel0 = y * ViewWidth;
    uint16_t* room = room_.data() + static_cast<ptrdiff_t>(pixel0) * 3;
    int64_t* since = coveredSince_.data() + pixel0;
    const std::array<int32_t, 3>& gain = gain_[y];
    const std::array<int32_t, 3>& inverse = inverse_[y];
    const int32_t r = y / cellSize;
    for (int32_t x = 0; x < W; ++x) {
      int32_t darkest = 0;
      std::array<int32_t, 3> seen{};  // the frame at the room's brightness, 8.8
      for (int32_t c = 0; c < 3; ++c) {
        // A pixel the camera shows at full scale may be brighter than that: it cannot be darker.
        const int32_t expected = std::min((room[3 * x + c] * gain[c] + (1 << 15)) >> 16, 255);
        darkest = std::max(darkest, expected - p[3 * x + c]);
        seen[c] = std::min((p[3 * x + c] * inverse[c]) >> 8, 0xFFFF);
      }
      const bool isCovered = darkest > threshold;
      if (isCovered) {
        // Something stays in front of the room: after a while it is part of it.
        if (since[x] < 0) since[x] = frameTimeMs;
        if (!held && frameTimeMs - since[x] >= AbsorbMs) {
          for (int32_t c = 0; c < 3; ++c) room[3 * x + c] = static_cast<uint16_t>(seen[c]);
          since[x] = -1;
        }
      } else {
        since[x] = -1;
        if (!held)
          for (int32_t c = 0; c < 3; ++c)
            room[3 * x + c] = static_cast<uint16_t>(room[3 * x + c] + ((seen[c] - room[3 * x + c]) >> LearnShift));
      }
      if (r < bands && x < gridWidth) {
        const int32_t col = gridW - 1 - x / cellSize;
        count_[r][col] += isCovered;
        sum_[r][col] += std::max(darkest, 0);
      }
    }
  }
  const int32_t need = needed();
  for (int32_t r = 0; r < bands; ++r)
    for (int32_t c = gridW - cols; c < gridW; ++c) {
      const int32_t n = count_[r][c];
      covered_[r][c] = n >= need;
      if (n * 8 <= area * FreeEighths) armed_[r][c] = 1;
    }
}

}  // namespace quavomat
