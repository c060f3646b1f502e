#include "analysis/SlideSums.h"

#include <array>

namespace quavomat::kernels {

namespace {

// The median of the cells' clamped ratios of one channel, from a histogram: the element a sort
// would put at count / 2. Cells the old frame leaves black say nothing about the brightness.
int32_t medianGain(const int32_t* newSum, const int32_t* oldSum, int32_t cells) {
  std::array<uint16_t, MaxGain - MinGain + 1> histogram{};
  int32_t count = 0;
  for (int32_t i = 0; i < cells; ++i) {
    if (oldSum[i] <= 0) continue;
    ++histogram[clampedRatio(newSum[i], oldSum[i]) - MinGain];
    ++count;
  }
  if (count == 0) return 256;
  int32_t rank = count / 2;
  int32_t bin = 0;
  while (rank >= histogram[bin]) rank -= histogram[bin++];
  return MinGain + bin;
}

}  // namespace

void slidePlain(const SlideFrames& f, SlideScratch& k, CellSums& out) {
  const int32_t cellSize = f.cellSize;
  const int32_t W = f.width;
  const int32_t cols = (W + cellSize - 1) / cellSize;
  const int32_t cells = f.bands * cols;
  // A band's rows added byte by byte first (a loop the compiler keeps in vectors), then each
  // cell's channels summed from those column sums.
  std::array<int32_t, 3 * ViewWidth> newColumns;
  std::array<int32_t, 3 * ViewWidth> oldColumns;
  for (int32_t b = 0; b < f.bands; ++b) {
    std::fill_n(newColumns.begin(), 3 * W, 0);
    std::fill_n(oldColumns.begin(), 3 * W, 0);
    for (int32_t y = b * cellSize; y < (b + 1) * cellSize; ++y) {
      const uint8_t* n = f.cur.row(y);
      const uint8_t* o = f.old.row(y);
      for (int32_t i = 0; i < 3 * W; ++i) {
        newColumns[i] += n[i];
        oldColumns[i] += o[i];
      }
    }
    for (int32_t x0 = 0, cell = b * cols; x0 < W; x0 += cellSize, ++cell) {
      const int32_t end = 3 * std::min(x0 + cellSize, W);
      int32_t nb = 0, ng = 0, nr = 0, ob = 0, og = 0, orr = 0;
      for (int32_t i = 3 * x0; i < end; i += 3) {
        nb += newColumns[i];
        ng += newColumns[i + 1];
        nr += newColumns[i + 2];
        ob += oldColumns[i];
        og += oldColumns[i + 1];
        orr += oldColumns[i + 2];
      }
      k.newSum[0][cell] = nb;
      k.newSum[1][cell] = ng;
      k.newSum[2][cell] = nr;
      k.oldSum[0][cell] = ob;
      k.oldSum[1][cell] = og;
      k.oldSum[2][cell] = orr;
    }
  }
  const int32_t blueGain = medianGain(k.newSum[0], k.oldSum[0], cells);
  const int32_t greenGain = medianGain(k.newSum[1], k.oldSum[1], cells);
  const int32_t redGain = medianGain(k.newSum[2], k.oldSum[2], cells);
  for (int32_t r = 0; r < f.bands; ++r) std::fill_n(out[r].begin(), f.gridW, 0);
  // Each row's darkening against the matched old row first, in one loop over its bytes that
  // the compiler can keep in 16-bit vector lanes, then the largest channel of each pixel summed
  // per cell. A gain below 512 is low + 256 * high with high 0 or 1, so the match is
  // ((v * low + 128) >> 8) + v * high, every step within 16 bits.
  std::array<uint16_t, 3 * ViewWidth> low;
  std::array<uint16_t, 3 * ViewWidth> high;
  const int32_t gains[3] = {blueGain, greenGain, redGain};
  for (int32_t i = 0; i < 3 * W; ++i) {
    low[i] = static_cast<uint16_t>(gains[i % 3] & 0xFF);
    high[i] = static_cast<uint16_t>(gains[i % 3] >> 8 != 0 ? 0xFFFF : 0);
  }
  std::array<uint8_t, 3 * ViewWidth> dark;
  for (int32_t y = 0; y < f.bands * cellSize; ++y) {
    const uint8_t* n = f.cur.row(y);
    const uint8_t* o = f.old.row(y);
    for (int32_t i = 0; i < 3 * W; ++i) {
      const uint16_t v = o[i];
      const uint16_t m = static_cast<uint16_t>(static_cast<uint16_t>(static_cast<uint16_t>(v * low[i] + 128) >> 8) + (v & high[i]));
      const uint16_t capped = m < 255 ? m : uint16_t{255};
      dark[i] = static_cast<uint8_t>(capped > n[i] ? capped - n[i] : 0);
    }
    int32_t* sum = out[y / cellSize].data() + f.gridW - 1;
    for (int32_t x0 = 0; x0 < W; x0 += cellSize, --sum) {
      const int32_t end = 3 * std::min(x0 + cellSize, W);
      int32_t cell = 0;
      for (int32_t i = 3 * x0; i < end; i += 3) cell += std::max({dark[i], dark[i + 1], dark[i + 2]});
      *sum += cell;
    }
  }
}

SlideKernel slideKernelFor(AnalysisKernel kernel) {
  for (const SlideEntry& e : vectorSlideKernels())
    if (e.kind == kernel && e.supported()) return e.run;
  return &slidePlain;
}

}  // namespace quavomat::kernels
