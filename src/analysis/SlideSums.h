#pragma once
// The slide catch's comparison of a frame with one some steps before it. Over a few steps the
// camera's automatic exposure, a cloud or the white balance may have changed the whole picture
// by more than the threshold, so the old frame is first matched to the new one's brightness,
// channel by channel: by the median over the cells of how much brighter or darker each became
// (a hand or an arm covers fewer than half of the cells and does not move the median). Then each
// cell's sum is that of its pixels' largest darkening against the matched old frame, as the
// frame-to-frame comparison sums it, without a difference image. Every path gives the plain
// path's sums exactly. UI thread only.

#include <algorithm>
#include <cstdint>
#include <span>

#include "analysis/MotionKernels.h"
#include "analysis/RoomGuards.h"
#include "core/Frame.h"

namespace quavomat::kernels {

struct SlideFrames {
  FrameView cur;
  FrameView old;     // at least as wide and as high as the part of cur that is read
  int32_t width;     // pixels of each row compared, 0..160
  int32_t bands;     // whole bands of cellSize rows compared
  int32_t cellSize;  // > 0
  int32_t gridW;     // cell c of a band (frame order) goes to sums[band][gridW - 1 - c]
};

struct SlideScratch {
  static constexpr int32_t Cells = MaxGridRows * MaxGridCols;
  static constexpr int32_t Pad = 64;  // room for a vector store that runs past the last cell
  // Each channel's sum per cell of both frames, cell band * columns + column in frame order.
  alignas(64) int32_t newSum[3][Cells + Pad];
  alignas(64) int32_t oldSum[3][Cells + Pad];
  alignas(64) int16_t ratio[3][Cells + Pad];  // the vector paths' clamped ratios
};

// The sums of rows 0 .. bands - 1 of sums (columns 0 .. gridW - 1; those the width does not
// reach are 0).
using SlideKernel = void (*)(const SlideFrames& frames, SlideScratch& scratch, CellSums& sums);

// The old frame's channel value v matched at gain 256ths.
constexpr int32_t matchedValue(int32_t v, int32_t gain) { return std::min(255, (v * gain + 128) >> 8); }

// How much brighter a cell became, in 256ths, as far as the match follows it: from half as
// bright to half again.
inline constexpr int32_t MinGain = 128;
inline constexpr int32_t MaxGain = 384;
constexpr int32_t clampedRatio(int32_t newSum, int32_t oldSum) {
  // newSum * 256 / oldSum below MinGain, and at or above MaxGain, without the division.
  if (2 * newSum < oldSum) return MinGain;
  if (2 * newSum >= 3 * oldSum) return MaxGain;
  return newSum * 256 / oldSum;
}

// The plain path: scalar code any processor runs.
void slidePlain(const SlideFrames& frames, SlideScratch& scratch, CellSums& sums);

struct SlideEntry {
  AnalysisKernel kind;  // the analysis kernel of the same instruction set
  const char* name;
  bool (*supported)();  // whether this CPU runs it
  SlideKernel run;
};

// The vector paths built for this processor family, fastest first; empty where none is.
std::span<const SlideEntry> vectorSlideKernels();

// The path for an analyser running kernel: the vector path of the kernel's instruction set, the
// plain one for the reference kernel and where this processor or build has no such path.
SlideKernel slideKernelFor(AnalysisKernel kernel);

}  // namespace quavomat::kernels
