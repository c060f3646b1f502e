// The slide catch's sums on every path against the long way round (support/SlideReference.h),
// on hand-made frames: a textured room whose brightness changed by a different share in each
// channel between the old frame and the new, a hand in it, at both cell sizes, at widths that
// end in a partial cell, and over exactly the bytes each frame needs (a read past the last
// pixel leaves the allocation, which ASan reports).
#include "analysis/SlideSums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/MotionAnalyser.h"
#include "midi/MidiOut.h"
#include "support/SlideReference.h"

namespace quavomat {
namespace {

struct RawFrame {
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;
  std::vector<uint8_t> bytes;

  RawFrame(int32_t w, int32_t h, int32_t rowPad) : width(w), height(h), stride(3 * w + rowPad) {
    bytes.resize(h == 0 ? 0 : static_cast<size_t>(stride * (h - 1) + 3 * w));
  }
  uint8_t* row(int32_t y) { return bytes.data() + y * stride; }
  FrameView view() const { return {bytes.data(), width, height, stride}; }
};

struct Scene {
  int32_t cellSize;
  int32_t width;
  int32_t bands;
  int32_t rowPad;
  std::array<int32_t, 3> oldPercent;  // the old frame's brightness per channel, of the new one's
  bool hand;                          // a dark hand over a few cells of the new frame
  int32_t blackColumns;               // pixel columns at the left that are black in the old frame
};

// A room with texture and a little noise, its pixel values fixed by the position.
int32_t roomValue(int32_t x, int32_t y, int32_t channel) {
  const uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(channel) * 83492791u;
  return 40 + (x * 7 + y * 13 + channel * 29) % 150 + static_cast<int32_t>(h % 9);
}

std::pair<RawFrame, RawFrame> framesOf(const Scene& s) {
  const int32_t height = s.bands * s.cellSize + 3;  // rows after the last band are not read
  RawFrame cur(s.width, height, s.rowPad);
  RawFrame old(s.width, height, s.rowPad + 2);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < s.width; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t room = roomValue(x, y, c);
        const bool inHand = s.hand && (x - s.width / 2) * (x - s.width / 2) + (y - 12) * (y - 12) < 100;
        cur.row(y)[3 * x + c] = static_cast<uint8_t>(inHand ? room / 3 : room);
        old.row(y)[3 * x + c] =
            x < s.blackColumns ? uint8_t{0} : static_cast<uint8_t>(std::min(255, room * s.oldPercent[c] / 100));
      }
  return {std::move(cur), std::move(old)};
}

const Scene Scenes[] = {
    {5, 160, 24, 0, {80, 90, 100}, true, 0},     // the old frame darker: gains above 256
    {8, 160, 15, 0, {120, 105, 95}, true, 0},    // brighter in two channels
    {5, 157, 7, 1, {40, 100, 260}, true, 0},     // beyond the match both ways: gains clamped
    {8, 83, 3, 5, {250, 33, 100}, false, 0},     // the same at eight pixels, a partial cell
    {5, 13, 2, 3, {70, 130, 100}, true, 6},      // black cells in the old frame are not counted
    {8, 5, 1, 0, {90, 90, 90}, false, 0},        // less than one cell
    {5, 160, 3, 0, {100, 100, 100}, false, 160},  // nothing but black: no gain at all
    {8, 159, 15, 2, {200, 50, 100}, true, 0},    // ratios of exactly a half and of twice
    {5, 0, 4, 0, {100, 100, 100}, false, 0},     // no width
};

std::string nameOf(const Scene& s) {
  return "cells of " + std::to_string(s.cellSize) + ", width " + std::to_string(s.width) + ", " +
         std::to_string(s.bands) + " bands, old at " + std::to_string(s.oldPercent[0]) + "/" +
         std::to_string(s.oldPercent[1]) + "/" + std::to_string(s.oldPercent[2]) + " %";
}

void expectRowsEqual(const CellSums& got, const CellSums& want, int32_t bands, int32_t gridW) {
  for (int32_t r = 0; r < bands; ++r)
    for (int32_t c = 0; c < gridW; ++c) ASSERT_EQ(got[r][c], want[r][c]) << "cell (" << c << ", " << r << ")";
}

TEST(SlideSums, EveryPathGivesTheSumsOfTheLongWayRound) {
  std::vector<std::pair<const char*, kernels::SlideKernel>> paths{{"plain", &kernels::slidePlain}};
  for (const kernels::SlideEntry& e : kernels::vectorSlideKernels())
    if (e.supported()) paths.emplace_back(e.name, e.run);
  auto scratch = std::make_unique<kernels::SlideScratch>();
  for (const Scene& s : Scenes) {
    const auto [cur, old] = framesOf(s);
    const int32_t gridW = s.cellSize == 5 ? 32 : 20;
    const CellSums want = testing::referenceSlideSums(cur.view(), old.view(), s.width, s.bands, s.cellSize, gridW);
    for (const auto& [name, path] : paths) {
      SCOPED_TRACE(nameOf(s) + ", " + name);
      CellSums got;
      for (auto& row : got) row.fill(-1);  // the columns the width does not reach must be cleared
      path({.cur = cur.view(), .old = old.view(), .width = s.width, .bands = s.bands, .cellSize = s.cellSize,
            .gridW = gridW},
           *scratch, got);
      expectRowsEqual(got, want, s.bands, gridW);
    }
  }
}

// The same through the analysis, as the slide catch runs it, with every kernel of this processor.
TEST(SlideSums, TheAnalysisWithTheSlideCatchOnHoldsThem) {
  for (const AnalysisKernel kernel :
       {AnalysisKernel::Reference, AnalysisKernel::Ssse3, AnalysisKernel::Avx2, AnalysisKernel::Avx512}) {
    if (!MotionAnalyser::KernelSupported(kernel)) continue;
    for (const Scene& s : Scenes) {
      SCOPED_TRACE(nameOf(s) + ", " + MotionAnalyser::KernelName(kernel));
      const auto [cur, old] = framesOf(s);
      MotionAnalyser analyser(kernel);
      SwitchModel model;
      model.SetGridSize(s.cellSize == 5, analyser.MapBmp);
      analyser.Guards.Slide.On = true;
      midi::MidiOut out;
      AnalysisSettings settings;
      settings.SlideOld = old.view();
      analyser.AnalyseFrame(cur.view(), cur.view(), model, settings, out);
      const int32_t bands = std::min(s.bands * s.cellSize + 3, ViewHeight) / s.cellSize;
      expectRowsEqual(analyser.SlideSum,
                      testing::referenceSlideSums(cur.view(), old.view(), s.width, bands, s.cellSize, model.GridW),
                      bands, model.GridW);
    }
  }
}

}  // namespace
}  // namespace quavomat
