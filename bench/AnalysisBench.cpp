// One analysed frame (countdown + analysis) on 160 x 120 frames with realistic motion:
// a noisy scene with a dark hand-sized blob moving across it. Each kernel this CPU runs is
// measured at both cell sizes in the same run, the plain reference first, beside the floor of
// a saturating subtract of the frame alone, and the kernel the program dispatches to at each
// cell size (its name is the row's label); the 16 frames (900 KB) stay in cache. Then the path of
// the room guards on the kernel the program picks, with and without the slide catch.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/MotionAnalyser.h"
#include "SubtractFloor.h"
#include "midi/MidiOut.h"

namespace quavomat {
namespace {

std::vector<Frame> movingScene(int32_t frames) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  std::vector<Frame> out;
  for (int32_t i = 0; i < frames; ++i) {
    Frame f(160, 120);
    const int32_t cx = 20 + (i * 9) % 120;
    const int32_t cy = 60 + ((i * 5) % 30) - 15;
    for (int32_t y = 0; y < 120; ++y) {
      uint8_t* row = f.row(y);
      for (int32_t x = 0; x < 160; ++x) {
        const bool inBlob = (x - cx) * (x - cx) + (y - cy) * (y - cy) < 18 * 18;
        const int base = inBlob ? 50 : 150 + (x + y) / 4;
        for (int ch = 0; ch < 3; ++ch) row[3 * x + ch] = static_cast<uint8_t>(std::clamp(base + noise(rng) + ch * 10, 0, 255));
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

// No kernel: the one the program runs, as chosen for the cell size (or by QUAVOMAT_KERNEL).
void analysedFrame(benchmark::State& state, std::optional<AnalysisKernel> kernel) {
  const bool small = state.range(0) == 5;
  const std::vector<Frame> scene = movingScene(16);
  SwitchModel model;
  MotionAnalyser analyser = kernel ? MotionAnalyser(*kernel) : MotionAnalyser();
  model.SetGridSize(small, analyser.MapBmp);
  state.SetLabel(MotionAnalyser::KernelName(analyser.kernel(model.CellSize)));
  // A row of switches across the middle, as the row layout places them.
  for (int32_t i = 0; i < 16; ++i) {
    model.Switches[i] = {.X = i * (model.GridW / 16), .Y = model.GridH / 2, .Program = 0, .Note = 48 + i,
                         .Channel = 0, .Remain = 0};
    model.CellMap[model.GridH / 2][i * (model.GridW / 16)] = i + 1;
  }
  midi::MidiOut out;
  const AnalysisSettings settings;
  size_t i = 0;
  for (auto _ : state) {
    const Frame& cur = scene[(i + 1) % scene.size()];
    const Frame& old = scene[i % scene.size()];
    MotionAnalyser::CountDownNotes(model, out);
    analyser.AnalyseFrame(cur.view(), old.view(), model, settings, out);
    benchmark::DoNotOptimize(analyser.MapBmp.Pixels.data());
    ++i;
  }
}

// The same frames through the path of the room guards, on the kernel the program picks: with
// the scene guard alone (at a share no frame reaches, so it holds nothing), and with the slide
// catch comparing each frame with the one two steps before it as well. Their difference is the
// slide catch's own cost. Then the same on each kernel this CPU runs: the slide catch takes the
// vector path of the kernel's instruction set (the plain one with the reference and SSSE3 kernels).
// And with the presence of a hand against the room in place of the scene guard: their
// difference is the presence's own cost.
enum class Guarded { SceneGuard, SlideCatch, Presence };

void guardedFrame(benchmark::State& state, Guarded guarded, std::optional<AnalysisKernel> kernel) {
  const bool slide = guarded == Guarded::SlideCatch;
  const bool small = state.range(0) == 5;
  const std::vector<Frame> scene = movingScene(16);
  SwitchModel model;
  MotionAnalyser analyser = kernel ? MotionAnalyser(*kernel) : MotionAnalyser();
  model.SetGridSize(small, analyser.MapBmp);
  for (int32_t i = 0; i < 16; ++i) {
    model.Switches[i] = {.X = i * (model.GridW / 16), .Y = model.GridH / 2, .Program = 0, .Note = 48 + i,
                         .Channel = 0, .Remain = 0};
    model.CellMap[model.GridH / 2][i * (model.GridW / 16)] = i + 1;
  }
  if (slide)
    analyser.Guards.Slide.On = true;
  else if (guarded == Guarded::Presence)
    analyser.Cover.On = true;
  else
    analyser.Guards.Scene = {.On = true, .SharePercent = 100};
  midi::MidiOut out;
  AnalysisSettings settings;
  size_t i = 0;
  for (auto _ : state) {
    const Frame& cur = scene[(i + 2) % scene.size()];
    const Frame& old = scene[(i + 1) % scene.size()];
    if (slide) settings.SlideOld = scene[i % scene.size()].view();
    settings.FrameTimeMs += 66;
    MotionAnalyser::CountDownNotes(model, out);
    analyser.AnalyseFrame(cur.view(), old.view(), model, settings, out);
    benchmark::DoNotOptimize(analyser.MapBmp.Pixels.data());
    ++i;
  }
}

void registerGuarded() {
  std::vector<std::optional<AnalysisKernel>> kernels{std::nullopt};
  for (const AnalysisKernel kernel :
       {AnalysisKernel::Reference, AnalysisKernel::Ssse3, AnalysisKernel::Avx2, AnalysisKernel::Avx512})
    if (MotionAnalyser::KernelSupported(kernel)) kernels.push_back(kernel);
  for (const std::optional<AnalysisKernel> kernel : kernels)
    for (const Guarded guarded : {Guarded::SceneGuard, Guarded::SlideCatch, Guarded::Presence}) {
      if (guarded == Guarded::Presence && kernel) continue;  // its own loop, the same on every kernel
      std::string name = guarded == Guarded::SlideCatch ? "guardedFrame/slideCatch"
                         : guarded == Guarded::Presence ? "guardedFrame/presence"
                                                        : "guardedFrame/sceneGuard";
      if (kernel) name += std::string("/") + MotionAnalyser::KernelName(*kernel);
      benchmark::RegisterBenchmark(name.c_str(), guardedFrame, guarded, kernel)
          ->Arg(5)
          ->Arg(8)
          ->ArgName("CellSize")
          ->Unit(benchmark::kMicrosecond);
    }
}

void registerKernels() {
  // The floor first, so that the fastest kernel can be read against it in the same run.
  registerSubtractFloor(MotionAnalyser::FastestKernel(), movingScene(16));
  for (const AnalysisKernel kernel :
       {AnalysisKernel::Reference, AnalysisKernel::Ssse3, AnalysisKernel::Avx2, AnalysisKernel::Avx512}) {
    if (!MotionAnalyser::KernelSupported(kernel)) continue;
    const std::string name = std::string("analysedFrame/") + MotionAnalyser::KernelName(kernel);
    benchmark::RegisterBenchmark(name.c_str(), analysedFrame, kernel)
        ->Arg(5)
        ->Arg(8)
        ->ArgName("CellSize")
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("analysedFrame/dispatched", analysedFrame, std::nullopt)
      ->Arg(5)
      ->Arg(8)
      ->ArgName("CellSize")
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace
}  // namespace quavomat

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (const quavomat::KernelRequest forced = quavomat::MotionAnalyser::RequestedKernel(); !forced.problem.empty()) {
    std::fprintf(stderr, "analysis_bench: %s\n", forced.problem.c_str());
    return 1;
  }
  quavomat::registerKernels();
  quavomat::registerGuarded();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
