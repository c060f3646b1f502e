/*
 * Times a bare saturating subtract over consecutive frames with Google Benchmark. Registration
 * picks the AVX2 or AVX-512 routine and stores it with the scene in a closure, which the timing
 * loop later runs. Each byte becomes old minus new, clamped at zero: 30 - 10 gives 20, 10 - 30
 * gives 0.
 */
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include "SubtractFloor.h"

namespace quavomat {
namespace {

__attribute__((target("avx2"))) void subtractAvx2(const Frame& cur, const Frame& old, Frame& diff) {
  for (int32_t y = 0; y < cur.height(); ++y) {
    const uint8_t* n = cur.row(y);
    const uint8_t* o = old.row(y);
    uint8_t* d = diff.row(y);
    // Whole 32-byte blocks only: a 160-pixel row is 480 bytes, exactly 15 blocks, so no tail
    // remains.
    for (int32_t i = 0; i + 32 <= 3 * cur.width(); i += 32)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                          _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + i)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + i))));
  }
}

__attribute__((target("avx512f,avx512bw"))) void subtractAvx512(const Frame& cur, const Frame& old, Frame& diff) {
  const int32_t bytes = 3 * cur.width();
  // Mask for the row's tail: 480 bytes leave 32 after seven blocks, so the low 32 bits are set. A
  // multiple of 64 gives zero, and the tail step is skipped.
  const __mmask64 last = (__mmask64{1} << (bytes % 64)) - 1;
  for (int32_t y = 0; y < cur.height(); ++y) {
    const uint8_t* n = cur.row(y);
    const uint8_t* o = old.row(y);
    uint8_t* d = diff.row(y);
    int32_t i = 0;
    for (; i + 64 <= bytes; i += 64)
      _mm512_storeu_si512(d + i, _mm512_subs_epu8(_mm512_loadu_si512(o + i), _mm512_loadu_si512(n + i)));
    if (i < bytes)
      _mm512_mask_storeu_epi8(d + i, last,
                              _mm512_subs_epu8(_mm512_maskz_loadu_epi8(last, o + i), _mm512_maskz_loadu_epi8(last, n + i)));
  }
}

void subtractFloor(benchmark::State& state, void (*subtract)(const Frame&, const Frame&, Frame&),
                   const std::vector<Frame>& scene) {
  // The routines take their bounds from the current frame, so scene frames must fit 160x120.
  Frame diff(160, 120);
  size_t i = 0;
  for (auto _ : state) {
    // The modulo wraps, pairing the last frame with the first.
    subtract(scene[(i + 1) % scene.size()], scene[i % scene.size()], diff);
    // Together these keep the otherwise unread stores from being optimised away.
    benchmark::DoNotOptimize(diff.data());
    benchmark::ClobberMemory();
    ++i;
  }
}

}  // namespace

void registerSubtractFloor(AnalysisKernel kernel, std::vector<Frame> scene) {
  void (*subtract)(const Frame&, const Frame&, Frame&) = nullptr;
  const char* name = nullptr;
  if (kernel == AnalysisKernel::Avx512) {
    subtract = subtractAvx512;
    name = "floor/saturatingSubtract/avx512";
  } else if (kernel == AnalysisKernel::Avx2) {
    subtract = subtractAvx2;
    name = "floor/saturatingSubtract/avx2";
  }
  if (subtract == nullptr) return;
  // Captured by copy, because the benchmark runs after this function has returned.
  benchmark::RegisterBenchmark(name, [subtract, scene](benchmark::State& state) { subtractFloor(state, subtract, scene); })
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace quavomat
