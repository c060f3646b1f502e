#pragma once
// The slide catch's sums computed the long way, cell by cell: each channel's ratio of the new
// cell sum to the old in 256ths, their median by a partial sort, a table of matched values, and
// each pixel's largest darkening against the matched old frame. What the analysis must give.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "analysis/RoomGuards.h"
#include "core/Frame.h"

namespace quavomat::testing {

inline CellSums referenceSlideSums(const FrameView& cur, const FrameView& old, int32_t width, int32_t bands,
                                   int32_t cellSize, int32_t gridW) {
  const int32_t cols = (width + cellSize - 1) / cellSize;
  const auto cellSum = [&](const FrameView& f, int32_t band, int32_t col, int32_t channel) {
    int32_t sum = 0;
    for (int32_t y = band * cellSize; y < (band + 1) * cellSize; ++y)
      for (int32_t x = col * cellSize; x < std::min((col + 1) * cellSize, width); ++x) sum += f.row(y)[3 * x + channel];
    return sum;
  };
  std::array<std::array<uint8_t, 256>, 3> matched{};
  for (int32_t c = 0; c < 3; ++c) {
    std::vector<int32_t> ratios;
    for (int32_t b = 0; b < bands; ++b)
      for (int32_t col = 0; col < cols; ++col) {
        const int32_t o = cellSum(old, b, col, c);
        if (o > 0) ratios.push_back(cellSum(cur, b, col, c) * 256 / o);
      }
    int32_t gain = 256;
    if (!ratios.empty()) {
      std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
      gain = std::clamp(ratios[ratios.size() / 2], 128, 384);
    }
    for (int32_t v = 0; v < 256; ++v) matched[c][v] = static_cast<uint8_t>(std::min(255, (v * gain + 128) >> 8));
  }
  CellSums sums{};
  for (int32_t b = 0; b < bands; ++b)
    for (int32_t col = 0; col < cols; ++col) {
      int32_t sum = 0;
      for (int32_t y = b * cellSize; y < (b + 1) * cellSize; ++y)
        for (int32_t x = col * cellSize; x < std::min((col + 1) * cellSize, width); ++x) {
          int32_t largest = 0;
          for (int32_t c = 0; c < 3; ++c)
            largest = std::max(largest, matched[c][old.row(y)[3 * x + c]] - cur.row(y)[3 * x + c]);
          sum += largest;
        }
      sums[b][gridW - 1 - col] = sum;
    }
  return sums;
}

}  // namespace quavomat::testing
