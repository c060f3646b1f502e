// The slide sums with AVX-512 (BW + VBMI), picked at run time; the file itself is compiled for
// the baseline, and each function that uses the instruction set says so in its target attribute
// (see MotionKernelsX86.cpp).
//
// A band's row is read in runs of 120 bytes (eight cells of five pixels or five of eight), each
// from two 64-byte loads masked to the used width, so nothing is read past a row and a partial
// cell sees zeros. Within a run, a two-register byte permute puts channel c of pixel k of the
// run's cell j into lane 8j + k, and psadbw sums each cell's lanes: the channel sums of both
// frames in the first pass, each pixel's largest darkening against the matched old frame in the
// second. The match is done in 16-bit lanes: (v * gain + 128) >> 8 is pmulhrsw of v << 7 and the
// gain, and the pack to bytes saturates at 255. The median of the cells' ratios is found by
// halving the range of the clamped ratios and counting, in vectors, the cells at or below it.

#include <immintrin.h>

#include "analysis/SlideSums.h"

namespace quavomat::kernels {
namespace {

// GCC 12 warns about the undefined upper half inside its own cast intrinsics.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define QUAVOMAT_SLIDE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt")))
#define QUAVOMAT_SLIDE_INLINE inline __attribute__((always_inline)) QUAVOMAT_SLIDE_AVX512

constexpr int32_t RunBytes = 120;

struct RunPick {
  alignas(64) uint8_t index[3][64]{};  // channel c of pixel k of the run's cell j: lane 8j + k
  uint64_t keep = 0;
  int32_t cells = 0;
};

constexpr RunPick makeRunPick(int32_t cellSize) {
  RunPick p{};
  p.cells = RunBytes / (3 * cellSize);
  for (int32_t j = 0; j < p.cells; ++j)
    for (int32_t k = 0; k < cellSize; ++k) {
      const int32_t lane = 8 * j + k;
      for (int32_t c = 0; c < 3; ++c) p.index[c][lane] = static_cast<uint8_t>(3 * (j * cellSize + k) + c);
      p.keep |= uint64_t{1} << lane;
    }
  return p;
}
constexpr RunPick Pick5 = makeRunPick(5);
constexpr RunPick Pick8 = makeRunPick(8);
static_assert(Pick5.cells == 8 && Pick8.cells == 5 && ViewWidth * 3 % RunBytes == 0);

// Eight-pixel cells fill whole psadbw groups, so the 15 (cell, channel) sums of a run take two
// permutes instead of three: group g of the first holds entry g of blue 0..4, green 0..4,
// red 0..4, the second entries 8..14.
struct GroupPick {
  alignas(64) uint8_t index[2][64]{};
  uint64_t keep[2]{};
};

constexpr GroupPick makeGroupPick8() {
  GroupPick p{};
  for (int32_t entry = 0; entry < 15; ++entry) {
    const int32_t channel = entry / 5;
    const int32_t cell = entry % 5;
    for (int32_t k = 0; k < 8; ++k) {
      const int32_t lane = 8 * (entry % 8) + k;
      p.index[entry / 8][lane] = static_cast<uint8_t>(3 * (8 * cell + k) + channel);
      p.keep[entry / 8] |= uint64_t{1} << lane;
    }
  }
  return p;
}
constexpr GroupPick Groups8 = makeGroupPick8();

// The channel of each 16-bit lane after unpacking the low and the high bytes of each 128-bit
// lane of a run's first (0) and second (1) register; runs start at multiples of three bytes.
struct ChannelWords {
  alignas(64) uint16_t lo[2][32]{};
  alignas(64) uint16_t hi[2][32]{};
};

constexpr ChannelWords makeChannelWords() {
  ChannelWords w{};
  for (int32_t reg = 0; reg < 2; ++reg)
    for (int32_t lane = 0; lane < 4; ++lane)
      for (int32_t j = 0; j < 8; ++j) {
        w.lo[reg][8 * lane + j] = static_cast<uint16_t>((64 * reg + 16 * lane + j) % 3);
        w.hi[reg][8 * lane + j] = static_cast<uint16_t>((64 * reg + 16 * lane + 8 + j) % 3);
      }
  return w;
}
constexpr ChannelWords Channels = makeChannelWords();

QUAVOMAT_SLIDE_INLINE __m512i load512(const void* p) { return _mm512_loadu_si512(p); }

QUAVOMAT_SLIDE_INLINE __mmask64 firstLanes(int32_t count) {
  return count <= 0 ? __mmask64{0} : count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// Where each run of a row is read, and the lanes the used width leaves it.
struct Runs {
  int32_t count = 0;
  int32_t validCells[8]{};  // cells of the run within the used width
  __mmask64 first[8]{};
  __mmask64 second[8]{};
};

QUAVOMAT_SLIDE_INLINE Runs runsOf(int32_t width, int32_t cols, const RunPick& pick) {
  Runs runs;
  runs.count = (cols + pick.cells - 1) / pick.cells;
  for (int32_t r = 0; r < runs.count; ++r) {
    runs.validCells[r] = cols - r * pick.cells < pick.cells ? cols - r * pick.cells : pick.cells;
    runs.first[r] = firstLanes(3 * width - RunBytes * r);
    runs.second[r] = firstLanes(3 * width - RunBytes * r - 64);
  }
  return runs;
}

// One channel of a run's cells, each cell's lanes summed into its 64-bit lane of acc.
QUAVOMAT_SLIDE_INLINE __m512i addPicked(__m512i acc, __mmask64 keep, __m512i lo, __m512i channel, __m512i hi) {
  return _mm512_add_epi64(acc, _mm512_sad_epu8(_mm512_maskz_permutex2var_epi8(keep, lo, channel, hi), _mm512_setzero_si512()));
}

// Pass 1 at eight pixels: the two groups of sums of both frames, then blue, green and red.
QUAVOMAT_SLIDE_INLINE void channelSums8(const SlideFrames& f, const Runs& runs, int32_t cols, SlideScratch& s) {
  const __m512i first = load512(Groups8.index[0]);
  const __m512i second = load512(Groups8.index[1]);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i green = _mm512_setr_epi64(5, 6, 7, 8, 9, 0, 0, 0);
  const __m512i red = _mm512_setr_epi64(10, 11, 12, 13, 14, 0, 0, 0);
  for (int32_t b = 0; b < f.bands; ++b)
    for (int32_t r = 0; r < runs.count; ++r) {
      const __mmask64 m0 = runs.first[r];
      const __mmask64 m1 = runs.second[r];
      __m512i new0 = zero, new1 = zero, old0 = zero, old1 = zero;
#pragma GCC unroll 8
      for (int32_t y = 8 * b; y < 8 * b + 8; ++y) {
        const uint8_t* n = f.cur.row(y) + RunBytes * r;
        const uint8_t* o = f.old.row(y) + RunBytes * r;
        const __m512i n0 = _mm512_maskz_loadu_epi8(m0, n);
        const __m512i n1 = _mm512_maskz_loadu_epi8(m1, n + 64);
        const __m512i o0 = _mm512_maskz_loadu_epi8(m0, o);
        const __m512i o1 = _mm512_maskz_loadu_epi8(m1, o + 64);
        new0 = addPicked(new0, Groups8.keep[0], n0, first, n1);
        new1 = addPicked(new1, Groups8.keep[1], n0, second, n1);
        old0 = addPicked(old0, Groups8.keep[0], o0, first, o1);
        old1 = addPicked(old1, Groups8.keep[1], o0, second, o1);
      }
      const __mmask8 valid = static_cast<__mmask8>((1u << runs.validCells[r]) - 1);
      const int32_t at = b * cols + r * Pick8.cells;
      _mm512_mask_cvtepi64_storeu_epi32(s.newSum[0] + at, valid, new0);
      _mm512_mask_cvtepi64_storeu_epi32(s.newSum[1] + at, valid, _mm512_permutex2var_epi64(new0, green, new1));
      _mm512_mask_cvtepi64_storeu_epi32(s.newSum[2] + at, valid, _mm512_permutex2var_epi64(new0, red, new1));
      _mm512_mask_cvtepi64_storeu_epi32(s.oldSum[0] + at, valid, old0);
      _mm512_mask_cvtepi64_storeu_epi32(s.oldSum[1] + at, valid, _mm512_permutex2var_epi64(old0, green, old1));
      _mm512_mask_cvtepi64_storeu_epi32(s.oldSum[2] + at, valid, _mm512_permutex2var_epi64(old0, red, old1));
    }
}

// Pass 1: each channel's sum per cell of both frames.
template <int32_t CellSize>
QUAVOMAT_SLIDE_INLINE void channelSums(const SlideFrames& f, const RunPick& pick, const Runs& runs, int32_t cols,
                                       SlideScratch& s) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i blue = load512(pick.index[0]);
  const __m512i green = load512(pick.index[1]);
  const __m512i red = load512(pick.index[2]);
  for (int32_t b = 0; b < f.bands; ++b)
    for (int32_t r = 0; r < runs.count; ++r) {
      const __mmask64 m0 = runs.first[r];
      const __mmask64 m1 = runs.second[r];
      // Named, not an array: GCC keeps an array of vectors in memory.
      __m512i newBlue = zero, newGreen = zero, newRed = zero, oldBlue = zero, oldGreen = zero, oldRed = zero;
#pragma GCC unroll 8
      for (int32_t y = b * CellSize; y < (b + 1) * CellSize; ++y) {
        const uint8_t* n = f.cur.row(y) + RunBytes * r;
        const uint8_t* o = f.old.row(y) + RunBytes * r;
        const __m512i n0 = _mm512_maskz_loadu_epi8(m0, n);
        const __m512i n1 = _mm512_maskz_loadu_epi8(m1, n + 64);
        const __m512i o0 = _mm512_maskz_loadu_epi8(m0, o);
        const __m512i o1 = _mm512_maskz_loadu_epi8(m1, o + 64);
        newBlue = addPicked(newBlue, pick.keep, n0, blue, n1);
        newGreen = addPicked(newGreen, pick.keep, n0, green, n1);
        newRed = addPicked(newRed, pick.keep, n0, red, n1);
        oldBlue = addPicked(oldBlue, pick.keep, o0, blue, o1);
        oldGreen = addPicked(oldGreen, pick.keep, o0, green, o1);
        oldRed = addPicked(oldRed, pick.keep, o0, red, o1);
      }
      const __mmask8 valid = static_cast<__mmask8>((1u << runs.validCells[r]) - 1);
      const int32_t at = b * cols + r * pick.cells;
      _mm512_mask_cvtepi64_storeu_epi32(s.newSum[0] + at, valid, newBlue);
      _mm512_mask_cvtepi64_storeu_epi32(s.newSum[1] + at, valid, newGreen);
      _mm512_mask_cvtepi64_storeu_epi32(s.newSum[2] + at, valid, newRed);
      _mm512_mask_cvtepi64_storeu_epi32(s.oldSum[0] + at, valid, oldBlue);
      _mm512_mask_cvtepi64_storeu_epi32(s.oldSum[1] + at, valid, oldGreen);
      _mm512_mask_cvtepi64_storeu_epi32(s.oldSum[2] + at, valid, oldRed);
    }
}

// The clamped ratio of each cell with light in the old frame, and their median. In floats the
// quotient's integer part is exact here: both sums are exact (below 2^24), and where the exact
// quotient t lies below 512 and is not an integer it is at least 1 / oldSum > 2^-15 from the
// next one, more than the rounding's half unit (2^-16), so rounding never reaches it; above the
// range, rounding is monotonic and MaxGain exact.
QUAVOMAT_SLIDE_INLINE int32_t medianGain(const int32_t* newSum, const int32_t* oldSum, int16_t* ratio, int32_t cells) {
  constexpr int16_t None = 1000;  // above every clamped ratio: counted at no level
  const __m512i zero = _mm512_setzero_si512();
  int32_t count = 0;
  int32_t i = 0;
  for (; i < cells; i += 16) {
    const __mmask16 in = cells - i >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (cells - i)) - 1);
    const __m512i n = _mm512_maskz_loadu_epi32(in, newSum + i);
    const __m512i o = _mm512_maskz_loadu_epi32(in, oldSum + i);
    const __mmask16 lit = _mm512_mask_cmpgt_epi32_mask(in, o, zero);
    const __m512 q = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_slli_epi32(n, 8)), _mm512_cvtepi32_ps(o));
    __m512i r = _mm512_cvttps_epi32(q);
    r = _mm512_min_epi32(_mm512_max_epi32(r, _mm512_set1_epi32(MinGain)), _mm512_set1_epi32(MaxGain));
    r = _mm512_mask_mov_epi32(_mm512_set1_epi32(None), lit, r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ratio + i), _mm512_cvtepi32_epi16(r));
    count += __builtin_popcount(lit);
  }
  if (count == 0) return 256;
  // Whole vectors of 32 for the counting.
  if (i % 32 != 0) _mm256_storeu_si256(reinterpret_cast<__m256i*>(ratio + i), _mm256_set1_epi16(None));
  const int32_t rank = count / 2;
  int32_t lo = MinGain;
  int32_t hi = MaxGain;  // every lit cell is at or below it
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    const __m512i level = _mm512_set1_epi16(static_cast<int16_t>(mid));
    int32_t atOrBelow = 0;
    for (int32_t j = 0; j < i; j += 32)
      atOrBelow += __builtin_popcountll(_mm512_cmple_epi16_mask(load512(ratio + j), level));
    if (atOrBelow > rank)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

QUAVOMAT_SLIDE_INLINE __m512i matched(__m512i o, __m512i gainsLo, __m512i gainsHi) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lo = _mm512_mulhrs_epi16(_mm512_slli_epi16(_mm512_unpacklo_epi8(o, zero), 7), gainsLo);
  const __m512i hi = _mm512_mulhrs_epi16(_mm512_slli_epi16(_mm512_unpackhi_epi8(o, zero), 7), gainsHi);
  return _mm512_packus_epi16(lo, hi);
}

// Pass 2: each pixel's largest darkening against the matched old frame, summed per cell.
template <int32_t CellSize>
QUAVOMAT_SLIDE_INLINE void darkeningSums(const SlideFrames& f, const RunPick& pick, const Runs& runs,
                                         const int32_t gain[3], CellSums& out) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i gains = _mm512_setr_epi32(gain[0] | gain[1] << 16, gain[2], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i lo0 = _mm512_permutexvar_epi16(load512(Channels.lo[0]), gains);
  const __m512i hi0 = _mm512_permutexvar_epi16(load512(Channels.hi[0]), gains);
  const __m512i lo1 = _mm512_permutexvar_epi16(load512(Channels.lo[1]), gains);
  const __m512i hi1 = _mm512_permutexvar_epi16(load512(Channels.hi[1]), gains);
  const __m512i blue = load512(pick.index[0]);
  const __m512i green = load512(pick.index[1]);
  const __m512i red = load512(pick.index[2]);
  for (int32_t b = 0; b < f.bands; ++b) {
    int32_t* column = out[b].data() + f.gridW - 1;
    for (int32_t r = 0; r < runs.count; ++r) {
      const __mmask64 m0 = runs.first[r];
      const __mmask64 m1 = runs.second[r];
      __m512i acc = zero;
#pragma GCC unroll 8
      for (int32_t y = b * CellSize; y < (b + 1) * CellSize; ++y) {
        const uint8_t* n = f.cur.row(y) + RunBytes * r;
        const uint8_t* o = f.old.row(y) + RunBytes * r;
        const __m512i d0 = _mm512_subs_epu8(matched(_mm512_maskz_loadu_epi8(m0, o), lo0, hi0), _mm512_maskz_loadu_epi8(m0, n));
        const __m512i d1 =
            _mm512_subs_epu8(matched(_mm512_maskz_loadu_epi8(m1, o + 64), lo1, hi1), _mm512_maskz_loadu_epi8(m1, n + 64));
        const __m512i largest = _mm512_max_epu8(
            _mm512_max_epu8(_mm512_maskz_permutex2var_epi8(pick.keep, d0, blue, d1),
                            _mm512_maskz_permutex2var_epi8(pick.keep, d0, green, d1)),
            _mm512_maskz_permutex2var_epi8(pick.keep, d0, red, d1));
        acc = _mm512_add_epi64(acc, _mm512_sad_epu8(largest, zero));
      }
      alignas(64) int64_t lanes[8];
      _mm512_store_si512(lanes, acc);
      for (int32_t j = 0; j < runs.validCells[r]; ++j) *column-- = static_cast<int32_t>(lanes[j]);
    }
  }
}

template <int32_t CellSize>
QUAVOMAT_SLIDE_INLINE void slideCells(const SlideFrames& f, SlideScratch& s, CellSums& out) {
  const RunPick& pick = CellSize == 5 ? Pick5 : Pick8;
  const int32_t cols = (f.width + CellSize - 1) / CellSize;
  const Runs runs = runsOf(f.width, cols, pick);
  if constexpr (CellSize == 8)
    channelSums8(f, runs, cols, s);
  else
    channelSums<CellSize>(f, pick, runs, cols, s);
  const int32_t cells = f.bands * cols;
  const int32_t gain[3] = {medianGain(s.newSum[0], s.oldSum[0], s.ratio[0], cells),
                           medianGain(s.newSum[1], s.oldSum[1], s.ratio[1], cells),
                           medianGain(s.newSum[2], s.oldSum[2], s.ratio[2], cells)};
  for (int32_t b = 0; b < f.bands; ++b) std::fill_n(out[b].begin(), f.gridW, 0);
  darkeningSums<CellSize>(f, pick, runs, gain, out);
}

QUAVOMAT_SLIDE_AVX512 void slideAvx512(const SlideFrames& f, SlideScratch& s, CellSums& out) {
  if (f.width < 0 || f.width > ViewWidth || f.width > f.gridW * f.cellSize)
    slidePlain(f, s, out);
  else if (f.cellSize == 5)
    slideCells<5>(f, s, out);
  else if (f.cellSize == 8)
    slideCells<8>(f, s, out);
  else
    slidePlain(f, s, out);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool supportsAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("popcnt");
}

}  // namespace

SlideKernel vectorSlideKernel() {
  __builtin_cpu_init();
  return supportsAvx512() ? &slideAvx512 : nullptr;
}

}  // namespace quavomat::kernels
