#pragma once
// Vector kernels for the pixel work of the frame analysis: the mirrored darkening rows and
// the per-cell sums of one band. The band evaluation (levels, presses, map bytes) is not
// theirs; it stays in MotionAnalyser, so press order and MIDI are the plain code's.
// Every kernel gives the same bytes and sums as the plain one, for any used width up to
// 160, any row stride and cell sizes 5 and 8. UI thread only.

#include <cstddef>
#include <cstdint>
#include <span>

#include "layout/SwitchModel.h"

namespace quavomat {

enum class AnalysisKernel {
  Reference,  // the plain one-pass loop; every other kernel must match it bit for bit
  Ssse3,
  Avx2,
  Avx512,  // AVX-512 BW with VBMI byte permutes
};

namespace kernels {

// The darkening of a band's rows is kept here between the passes over it. Each pass runs
// over all rows of the band before the next starts, so no load waits on a store that has
// just been issued. The pads let the vector loads reach before and after a row without
// leaving the buffer. Everything past the used width is zero, so those pixels add nothing
// to a partial cell; the kernels write only zeros there, so it is cleared only when the
// width changes.
struct Scratch {
  static constexpr int32_t MaxRows = 8;
  static constexpr int32_t FrontPad = 128;
  static constexpr int32_t BackPad = 256;
  static constexpr int32_t RowBytes = 3 * ViewWidth + BackPad + 32;  // a multiple of 64
  static constexpr int32_t MaximaBytes = ViewWidth + 96;
  alignas(64) uint8_t darkening[FrontPad + MaxRows * RowBytes];
  alignas(64) uint8_t maxima[MaxRows * MaximaBytes];  // largest channel per pixel, frame order
  int32_t clearedForWidth = -1;

  uint8_t* row(int32_t r) { return darkening + FrontPad + r * RowBytes; }
  uint8_t* maximaRow(int32_t r) { return maxima + r * MaximaBytes; }
};
static_assert(Scratch::RowBytes % 64 == 0 && Scratch::MaximaBytes % 64 == 0);

// One band of pixel rows (CellSize rows, or fewer after the last whole band).
struct Band {
  const uint8_t* newRows;  // row 0 of the band in the newest frame
  ptrdiff_t newStride;
  const uint8_t* oldRows;  // row 0 of the band in the frame before
  ptrdiff_t oldStride;
  uint8_t* diffRows;       // row 0 of the band in the difference image
  ptrdiff_t diffStride;
  int32_t rows;      // 1..Scratch::MaxRows
  int32_t width;     // used width W, 0..160
  int32_t cellSize;  // 5 or 8
  int32_t gridW;     // GridW; width <= gridW * cellSize
  int32_t* colSum;   // the band's sums are added to ColSum[gridW - 1 - cell]
};

using BandKernel = void (*)(const Band& band, Scratch& scratch);

// One grid row after its band was summed, every array indexed by grid column.
struct BandCells {
  const int32_t* colSum;   // the band's sums
  const int32_t* cellMap;  // 1-based switch number, 0 = none
  uint8_t* level;          // afterimage levels, stepped here
  uint8_t* map;            // switch-map bytes, written here
  int32_t gridW;           // columns used, 1..MaxGridCols; the others are left as they are
  int32_t thresholdSum;
  int32_t selectedCol;     // the selected switch's column when it lies in this row, else -1
  bool fade;               // whether quiet cells fall one level
  int32_t* largest;        // the largest of the used columns' sums, written here
};

// The threshold test of a row: a busy cell goes to the full level, a quiet one fades by
// one, and the map bytes follow. Returns a bit per column whose switch is pressed now (busy
// after a frame that was not, with a switch there), for the caller to play in column order.
using BandEvaluator = uint32_t (*)(const BandCells& cells);

// Every whole band of a frame, each evaluated as soon as it is summed, in one call: a band's
// sums go from the registers they are formed in to the threshold test, and what is the same for
// every band is set up once. The presses are only recorded, for the caller to play row by row.
struct FrameBands {
  Band band;         // band 0, of cellSize rows; the others follow it
  int32_t bands;     // whole bands
  BandCells cells;   // row 0's; colSum is not used, cellMap, level and map step by MaxGridCols
  int32_t selectedRow;  // the selected switch's row, whose column is cells.selectedCol
  int32_t* rowSums;  // bands x MaxGridCols: each band's sums, written
  uint32_t* presses;  // bands: each row's presses, written
};

// Whether the kernel took the frame; one that does not leaves everything as it was.
using FrameStep = bool (*)(const FrameBands& frame);

struct KernelEntry {
  AnalysisKernel kind;
  bool (*supported)();  // whether this CPU runs it
  BandKernel run;
  BandEvaluator evaluate;  // nullptr: the plain loop
  FrameStep frame;         // nullptr: band by band
};

// The vector kernels built for this processor family, widest first; empty where none is.
// Which one runs at a cell size is MotionAnalyser's choice.
std::span<const KernelEntry> vectorKernels();

// Adds per-cell sums held as 64-bit lanes, cellsPerGroup cells in each group of
// lanesPerGroup lanes, to ColSum in mirrored column order.
inline void addCellSums(const uint64_t* lanes, int32_t cellsPerGroup, int32_t lanesPerGroup, const Band& band) {
  const int32_t cells = (band.width + band.cellSize - 1) / band.cellSize;
  int32_t* column = band.colSum + band.gridW - 1;
  for (int32_t first = 0; first < cells; first += cellsPerGroup, lanes += lanesPerGroup) {
    const int32_t count = cells - first < cellsPerGroup ? cells - first : cellsPerGroup;
    for (int32_t k = 0; k < count; ++k) *column-- += static_cast<int32_t>(lanes[k]);
  }
}

}  // namespace kernels
}  // namespace quavomat
