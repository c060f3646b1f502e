// The slide sums with AVX-512 (BW + VBMI) and with AVX2, picked at run time; the file itself is
// compiled for the baseline, and each function that uses an instruction set says so in its target
// attribute (see MotionKernelsX86.cpp).
//
// AVX-512: a band's row is read in runs of 120 bytes (eight cells of five pixels or five of eight), each
// from two 64-byte loads masked to the used width, so nothing is read past a row and a partial
// cell sees zeros. Within a run, a two-register byte permute puts channel c of pixel k of the
// run's cell j into lane 8j + k, and psadbw sums each cell's lanes: the channel sums of both
// frames in the first pass, each pixel's largest darkening against the matched old frame in the
// second. The match is done in 16-bit lanes: (v * gain + 128) >> 8 is pmulhrsw of v << 7 and the
// gain, and the pack to bytes saturates at 255. The median of the cells' ratios is found by
// halving the range of the clamped ratios and counting, in vectors, the cells at or below it.

#include <immintrin.h>

#include <array>
#include <cstring>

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

// AVX2: no byte permute crosses the 128-bit lanes, so each row is first split into its three
// channels, 32 pixels at a time (pixel x of a 16-pixel half sits at byte 3x + c of three 16-byte
// loads; one pshufb per load and channel). The channel rows are summed per cell with psadbw (five-
// pixel cells spread to one group each by a pshufb), the darkening row is written as bytes and its
// largest channel per pixel taken as the frame-to-frame kernel takes it.
#define QUAVOMAT_SLIDE_AVX2 __attribute__((target("avx2,popcnt")))
#define QUAVOMAT_SLIDE_INLINE2 inline __attribute__((always_inline)) QUAVOMAT_SLIDE_AVX2

constexpr int8_t Zeroed = -128;

struct Split {
  alignas(16) int8_t from[3][3][16]{};  // [channel][load]: pixel x of the half at byte 3x + channel
};

constexpr Split makeSplit() {
  Split s{};
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t v = 0; v < 3; ++v)
      for (int32_t x = 0; x < 16; ++x)
        s.from[c][v][x] = (3 * x + c) / 16 == v ? static_cast<int8_t>((3 * x + c) % 16) : Zeroed;
  return s;
}
constexpr Split SplitMasks = makeSplit();

// Two five-pixel cells of a 10-byte window spread to one 8-byte group each.
constexpr std::array<int8_t, 16> makeSpread5() {
  std::array<int8_t, 16> s{};
  for (int32_t i = 0; i < 16; ++i) s[i] = (i % 8) < 5 ? static_cast<int8_t>(i / 8 * 5 + i % 8) : Zeroed;
  return s;
}
alignas(16) constexpr std::array<int8_t, 16> Spread5 = makeSpread5();

// The row buffers of one band: a row's channels (or its largest channel per pixel), padded so
// that the loads of the last cells stay inside; and copies of rows narrower than 160 pixels,
// zero after their last pixel.
struct Avx2Rows {
  static constexpr int32_t PlaneBytes = ViewWidth + 32;
  alignas(32) uint8_t plane[2][3][Scratch::MaxRows][PlaneBytes];
  alignas(32) uint8_t dark[3 * ViewWidth + 64];
  alignas(32) uint8_t narrow[2][3 * ViewWidth + 64];
};

QUAVOMAT_SLIDE_INLINE2 __m256i load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
QUAVOMAT_SLIDE_INLINE2 __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
QUAVOMAT_SLIDE_INLINE2 __m256i loadPair(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(lo)), load128(hi), 1);
}
QUAVOMAT_SLIDE_INLINE2 __m256i broadcastMask(const int8_t* mask) { return _mm256_broadcastsi128_si256(load128(mask)); }

// Row y of a frame, as read: in place when it is a whole 160-pixel row, else copied.
QUAVOMAT_SLIDE_INLINE2 const uint8_t* rowOf(const FrameView& f, int32_t y, int32_t width, uint8_t* copy) {
  if (width == ViewWidth) return f.row(y);
  // A frame of no width may have no pixels at all.
  if (width > 0) std::memcpy(copy, f.row(y), static_cast<size_t>(3 * width));
  return copy;
}

// The three channel rows of 160 pixels (zeros past the width).
QUAVOMAT_SLIDE_INLINE2 void splitRow(const uint8_t* row, uint8_t* blue, uint8_t* green, uint8_t* red) {
  uint8_t* out[3] = {blue, green, red};
  for (int32_t g = 0; g < ViewWidth / 32; ++g) {
    const uint8_t* p = row + 96 * g;
    const __m256i v0 = loadPair(p, p + 48);
    const __m256i v1 = loadPair(p + 16, p + 64);
    const __m256i v2 = loadPair(p + 32, p + 80);
#pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c) {
      const __m256i a = _mm256_shuffle_epi8(v0, broadcastMask(SplitMasks.from[c][0]));
      const __m256i b = _mm256_shuffle_epi8(v1, broadcastMask(SplitMasks.from[c][1]));
      const __m256i d = _mm256_shuffle_epi8(v2, broadcastMask(SplitMasks.from[c][2]));
      _mm256_store_si256(reinterpret_cast<__m256i*>(out[c] + 32 * g), _mm256_or_si256(_mm256_or_si256(a, b), d));
    }
  }
}

// Each cell's sum over the band's rows of a byte row per pixel, four cells per vector (lane k of
// vector j: cell 4j + k).
template <int32_t CellSize>
QUAVOMAT_SLIDE_INLINE2 __m256i quadSums(const uint8_t (*rows)[Avx2Rows::PlaneBytes], int32_t j) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc = zero;
#pragma GCC unroll 8
  for (int32_t t = 0; t < CellSize; ++t) {
    const __m256i v = CellSize == 8 ? load256(rows[t] + 32 * j)
                                    : _mm256_shuffle_epi8(loadPair(rows[t] + 20 * j, rows[t] + 20 * j + 10),
                                                          broadcastMask(Spread5.data()));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(v, zero));
  }
  return acc;
}

// The four sums of a quad as 32-bit integers.
QUAVOMAT_SLIDE_INLINE2 __m128i narrowed(__m256i quad) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(quad, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
}

// As medianGain above, in vectors of eight and sixteen.
QUAVOMAT_SLIDE_INLINE2 int32_t medianGain256(const int32_t* newSum, const int32_t* oldSum, int16_t* ratio, int32_t cells) {
  constexpr int16_t None = 1000;
  const __m256i zero = _mm256_setzero_si256();
  int32_t count = 0;
  int32_t i = 0;
  for (; i < cells; i += 8) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(cells - i), lanes);
    const __m256i n = _mm256_and_si256(load256(newSum + i), in);
    const __m256i o = _mm256_and_si256(load256(oldSum + i), in);
    const __m256i lit = _mm256_cmpgt_epi32(o, zero);
    const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(n, 8)), _mm256_cvtepi32_ps(o));
    __m256i r = _mm256_cvttps_epi32(q);
    r = _mm256_min_epi32(_mm256_max_epi32(r, _mm256_set1_epi32(MinGain)), _mm256_set1_epi32(MaxGain));
    r = _mm256_blendv_epi8(_mm256_set1_epi32(None), r, lit);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ratio + i), words);
    count += __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lit))));
  }
  if (count == 0) return 256;
  if (i % 16 != 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(ratio + i), _mm_set1_epi16(None));
  const int32_t rank = count / 2;
  int32_t lo = MinGain;
  int32_t hi = MaxGain;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    const __m256i above = _mm256_set1_epi16(static_cast<int16_t>(mid));
    int32_t atOrBelow = 0;
    for (int32_t j = 0; j < i; j += 16) {
      const __m256i over = _mm256_cmpgt_epi16(load256(ratio + j), above);
      atOrBelow += 16 - __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(over))) / 2;
    }
    if (atOrBelow > rank)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

QUAVOMAT_SLIDE_INLINE2 __m256i matched256(__m256i o, __m256i gainsLo, __m256i gainsHi) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_unpacklo_epi8(o, zero), 7), gainsLo);
  const __m256i hi = _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_unpackhi_epi8(o, zero), 7), gainsHi);
  return _mm256_packus_epi16(lo, hi);
}

QUAVOMAT_SLIDE_INLINE2 __m256i max3Pair(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_max_epu8(_mm256_max_epu8(loadPair(lo, hi), loadPair(lo + 1, hi + 1)), loadPair(lo + 2, hi + 2));
}

template <int32_t CellSize>
QUAVOMAT_SLIDE_AVX2 void slideCells256(const SlideFrames& f, SlideScratch& s, CellSums& out) {
  Avx2Rows rows;
  std::memset(&rows, 0, sizeof rows);
  const int32_t W = f.width;
  const int32_t cols = (W + CellSize - 1) / CellSize;
  const int32_t quads = (cols + 3) / 4;
  const FrameView* frames[2] = {&f.cur, &f.old};
  for (int32_t b = 0; b < f.bands; ++b) {
    for (int32_t t = 0; t < CellSize; ++t)
      for (int32_t k = 0; k < 2; ++k) {
        auto& plane = rows.plane[k];
        splitRow(rowOf(*frames[k], b * CellSize + t, W, rows.narrow[k]), plane[0][t], plane[1][t], plane[2][t]);
      }
    // A quad past the band's last cell writes into the next band's cells, which come later, or
    // into the scratch's pad.
    for (int32_t j = 0; j < quads; ++j)
      for (int32_t c = 0; c < 3; ++c) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.newSum[c] + b * cols + 4 * j),
                         narrowed(quadSums<CellSize>(rows.plane[0][c], j)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.oldSum[c] + b * cols + 4 * j),
                         narrowed(quadSums<CellSize>(rows.plane[1][c], j)));
      }
  }
  const int32_t cells = f.bands * cols;
  int32_t gain[3];
  for (int32_t c = 0; c < 3; ++c) gain[c] = medianGain256(s.newSum[c], s.oldSum[c], s.ratio[c], cells);

  // The gain of each 16-bit lane after unpacking register k's low and high bytes of each
  // 128-bit lane; registers start at byte 32k, so the pattern repeats every three.
  alignas(32) int16_t gainWords[3][2][16];
  for (int32_t phase = 0; phase < 3; ++phase)
    for (int32_t lane = 0; lane < 2; ++lane)
      for (int32_t j = 0; j < 8; ++j) {
        gainWords[phase][0][8 * lane + j] = static_cast<int16_t>(gain[(32 * phase + 16 * lane + j) % 3]);
        gainWords[phase][1][8 * lane + j] = static_cast<int16_t>(gain[(32 * phase + 16 * lane + 8 + j) % 3]);
      }
  for (int32_t b = 0; b < f.bands; ++b) std::fill_n(out[b].begin(), f.gridW, 0);
  for (int32_t b = 0; b < f.bands; ++b) {
    for (int32_t t = 0; t < CellSize; ++t) {
      const uint8_t* n = rowOf(f.cur, b * CellSize + t, W, rows.narrow[0]);
      const uint8_t* o = rowOf(f.old, b * CellSize + t, W, rows.narrow[1]);
#pragma GCC unroll 15
      for (int32_t k = 0; k < 3 * ViewWidth / 32; ++k) {
        const __m256i m = matched256(load256(o + 32 * k), load256(gainWords[k % 3][0]), load256(gainWords[k % 3][1]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(rows.dark + 32 * k), _mm256_subs_epu8(m, load256(n + 32 * k)));
      }
      uint8_t* largest = rows.plane[0][0][t];
      for (int32_t x = 0; x < ViewWidth; x += 32) {
        const uint8_t* p = rows.dark + 3 * x;
        const __m256i m0 = _mm256_shuffle_epi8(max3Pair(p, p + 48), broadcastMask(SplitMasks.from[0][0]));
        const __m256i m1 = _mm256_shuffle_epi8(max3Pair(p + 16, p + 64), broadcastMask(SplitMasks.from[0][1]));
        const __m256i m2 = _mm256_shuffle_epi8(max3Pair(p + 32, p + 80), broadcastMask(SplitMasks.from[0][2]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(largest + x), _mm256_or_si256(_mm256_or_si256(m0, m1), m2));
      }
    }
    int32_t* column = out[b].data() + f.gridW - 1;
    for (int32_t j = 0; j < quads; ++j) {
      alignas(16) int32_t quad[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(quad), narrowed(quadSums<CellSize>(rows.plane[0][0], j)));
      for (int32_t k = 0; k < 4 && 4 * j + k < cols; ++k) *column-- = quad[k];
    }
  }
}

QUAVOMAT_SLIDE_AVX2 void slideAvx2(const SlideFrames& f, SlideScratch& s, CellSums& out) {
  if (f.width < 0 || f.width > ViewWidth || f.width > f.gridW * f.cellSize)
    slidePlain(f, s, out);
  else if (f.cellSize == 5)
    slideCells256<5>(f, s, out);
  else if (f.cellSize == 8)
    slideCells256<8>(f, s, out);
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

bool supportsAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

constexpr SlideEntry Paths[] = {
    {AnalysisKernel::Avx512, "avx512", supportsAvx512, slideAvx512},
    {AnalysisKernel::Avx2, "avx2", supportsAvx2, slideAvx2},
};

}  // namespace

std::span<const SlideEntry> vectorSlideKernels() { return Paths; }

}  // namespace quavomat::kernels
