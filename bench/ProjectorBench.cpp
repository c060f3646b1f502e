// One projector frame: the newest picture and the switches handed to the view, then the whole
// view drawn into an image of the screen's size, as the raster paint engine draws the window.
// The worst case the layouts give: three rows (48 switches), every one at level 15, so every
// cell is filled, outlined and labelled.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/ProjectorView.h"
#include "layout/Patterns.h"

namespace quavomat::app {
namespace {

void projectorFrame(benchmark::State& state) {
  const QSize size(int(state.range(0)), int(state.range(1)));
  const bool small = state.range(2) == 5;
  SwitchModel model;
  MapBitmap map;
  midi::NullSink out;
  model.SetGridSize(small, map);
  SetPattern(4, 0, model, out);
  LevelGrid levels{};
  for (auto& row : levels) row.fill(15);
  Frame picture(160, 120);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 480; ++x) picture.row(y)[x] = uint8_t(x + y);
  ProjectorView view;
  view.resize(size);
  // The window's backing store on X11 and Wayland: 32-bit premultiplied.
  QImage screen(size, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.showFrame(picture.view(), model, levels, DefaultTrailColor);
    QPainter painter(&screen);
    view.paintInto(painter, size);
    painter.end();
    benchmark::DoNotOptimize(screen.constBits());
  }
  state.SetLabel(std::to_string(size.width()) + "x" + std::to_string(size.height()) + (small ? " small" : " large"));
}

BENCHMARK(projectorFrame)
    ->Args({1920, 1080, 5})
    ->Args({1920, 1080, 8})
    ->Args({960, 720, 5})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace quavomat::app

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
