// What the limiter adds to one audio period of the synthesiser: the period rendered by FluidSynth
// alone and through SynthEngine::render (FluidSynth, then the limiter), with the three default
// programs playing sixteen notes each, at velocity 96 (the limiter passes it untouched) and at
// 127 (it holds it down).
#include <benchmark/benchmark.h>

#include <vector>

#include "midi/outputs/SynthEngine.h"

namespace quavomat::midi::outputs {
namespace {

void period(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const bool limited = state.range(1) != 0;
  const int velocity = static_cast<int>(state.range(2));
  auto engine = SynthEngine::create(48000, "/usr/share/sounds/sf2/TimGM6mb.sf2", DefaultGain);
  if (!engine) {
    state.SkipWithError(engine.error().message.c_str());
    return;
  }
  const int programs[] = {0, 16, 32};
  for (int channel = 0; channel < 3; ++channel) {
    engine.value()->apply(programChange(channel, programs[channel]));
    for (int i = 0; i < 16; ++i) engine.value()->apply(noteOn(channel, 38 + 3 * i, velocity));
  }
  std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  for (auto _ : state) {
    if (limited) {
      engine.value()->render(left.data(), right.data(), frames);
    } else {
      fluid_synth_write_float(engine.value()->synth.get(), frames, left.data(), 0, 1, right.data(), 0, 1);
    }
    benchmark::DoNotOptimize(left.data());
  }
}
BENCHMARK(period)->ArgNames({"frames", "limited", "velocity"})->ArgsProduct({{128}, {0, 1}, {96, 127}});

// The limiter alone on a period that it holds down throughout.
void limiterAlone(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  PeakLimiter limiter(48000);
  for (auto _ : state) {
    for (int i = 0; i < frames; ++i) left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = (i & 1) ? 2.0f : -2.0f;
    limiter.process(left.data(), right.data(), frames);
    benchmark::DoNotOptimize(left.data());
  }
}
BENCHMARK(limiterAlone)->Arg(128);

}  // namespace
}  // namespace quavomat::midi::outputs

BENCHMARK_MAIN();
