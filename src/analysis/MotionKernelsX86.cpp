// x86 kernels: SSSE3, AVX2 and AVX-512 (BW + VBMI), picked at run time, so the program
// still runs on any x86-64. Each function that uses an instruction set says so in its own
// target attribute (gcc and clang both honour it, where clang ignores target pragmas); the
// file itself is compiled for the baseline, so shared inline code such as memset never
// carries instructions an older CPU lacks.
//
// The normal 160-pixel row fits in registers (15 for AVX2, 8 for AVX-512): darkened, mirrored
// and summed per cell without leaving them. Other widths go per band through the scratch
// rows, each pass over all its rows: (1) saturating old - new into the scratch rows, (2) each
// written mirrored (pixel triplets reversed) into its difference row, (3) the largest
// channel of each pixel summed per cell with psadbw into 64-bit lanes.

#include <immintrin.h>

#include <array>
#include <cstring>

#include "analysis/MotionAnalyser.h"
#include "analysis/MotionKernels.h"

namespace quavomat::kernels {
namespace {

// Mirror: difference byte q of a row of n bytes comes from darkening byte
// n - 3 - q + 2 * (q % 3). For an output vector at offset o, lane i reads
// (n - 3 - o) + relOf(o % 3, i): the lane pattern depends only on o % 3.
constexpr int32_t relOf(int32_t phase, int32_t lane) { return -lane + 2 * ((phase + lane) % 3); }

constexpr int32_t minRel(int32_t phase, int32_t lanes) {
  int32_t m = relOf(phase, 0);
  for (int32_t i = 1; i < lanes; ++i) m = relOf(phase, i) < m ? relOf(phase, i) : m;
  return m;
}

constexpr int32_t spanOf(int32_t phase, int32_t lanes) {
  int32_t m = 0;
  for (int32_t i = 0; i < lanes; ++i) {
    const int32_t r = relOf(phase, i) - minRel(phase, lanes);
    m = r > m ? r : m;
  }
  return m + 1;
}

constexpr int8_t Zeroed = -128;  // pshufb / vpermb lane left zero

// 16 lanes need 18 source bytes: two loads two bytes apart, one pshufb each.
struct Mirror16 {
  alignas(16) int8_t first[3][16]{};
  alignas(16) int8_t second[3][16]{};
  int32_t minRel[3]{};
};

constexpr Mirror16 makeMirror16() {
  Mirror16 m{};
  for (int32_t ph = 0; ph < 3; ++ph) {
    m.minRel[ph] = minRel(ph, 16);
    for (int32_t i = 0; i < 16; ++i) {
      const int32_t r = relOf(ph, i) - m.minRel[ph];
      m.first[ph][i] = r < 16 ? static_cast<int8_t>(r) : Zeroed;
      m.second[ph][i] = r < 16 ? Zeroed : static_cast<int8_t>(r - 2);
    }
  }
  return m;
}
constexpr Mirror16 MirrorMasks16 = makeMirror16();
static_assert(spanOf(0, 16) <= 18 && spanOf(1, 16) <= 18 && spanOf(2, 16) <= 18);

// 64 lanes need at most 68 source bytes: one two-register vpermb.
struct Mirror64 {
  alignas(64) uint8_t index[3][64]{};
  int32_t minRel[3]{};
};

constexpr Mirror64 makeMirror64() {
  Mirror64 m{};
  for (int32_t ph = 0; ph < 3; ++ph) {
    m.minRel[ph] = minRel(ph, 64);
    for (int32_t i = 0; i < 64; ++i) m.index[ph][i] = static_cast<uint8_t>(relOf(ph, i) - m.minRel[ph]);
  }
  return m;
}
constexpr Mirror64 MirrorMasks64 = makeMirror64();
static_assert(spanOf(0, 64) <= 128 && spanOf(1, 64) <= 128 && spanOf(2, 64) <= 128);

// Pixel x of a 16-pixel block sits at byte 3x of three consecutive vectors.
struct Compact16 {
  alignas(16) int8_t from[3][16]{};
};

constexpr Compact16 makeCompact16() {
  Compact16 c{};
  for (int32_t v = 0; v < 3; ++v)
    for (int32_t x = 0; x < 16; ++x) c.from[v][x] = (3 * x) / 16 == v ? static_cast<int8_t>((3 * x) % 16) : Zeroed;
  return c;
}
constexpr Compact16 CompactMasks = makeCompact16();

// Two 5-pixel cells spread to one 8-byte lane each, the rest zero, for psadbw.
constexpr std::array<int8_t, 16> makeSpread5() {
  std::array<int8_t, 16> s{};
  for (int32_t i = 0; i < 16; ++i) s[i] = (i % 8) < 5 ? static_cast<int8_t>(i / 8 * 5 + i % 8) : Zeroed;
  return s;
}
alignas(16) constexpr std::array<int8_t, 16> Spread5 = makeSpread5();

// AVX-512: 40 pixels (120 darkening bytes) per group, as 8 cells of 5 or 5 cells of 8,
// one cell per 64-bit lane; the largest channel of pixel j sits at byte 3j.
constexpr int32_t GroupPixels = 40;

struct CellPick {
  alignas(64) uint8_t index[64]{};
  uint64_t keep = 0;
  int32_t cellsPerGroup = 0;
};

constexpr CellPick makeCellPick(int32_t cellSize) {
  CellPick p{};
  p.cellsPerGroup = GroupPixels / cellSize;
  for (int32_t lane = 0; lane < 64; ++lane) {
    const int32_t cell = lane / 8;
    const int32_t k = lane % 8;
    if (cell < p.cellsPerGroup && k < cellSize) {
      p.index[lane] = static_cast<uint8_t>(3 * (cell * cellSize + k));
      p.keep |= uint64_t{1} << lane;
    }
  }
  return p;
}
constexpr CellPick Pick5 = makeCellPick(5);
constexpr CellPick Pick8 = makeCellPick(8);

// The full 160-pixel row lives in eight registers (the last half full), so the mirror
// and the cell sums of a full-width row never touch memory. Output vector j of the
// mirror comes from the register pair (first, first + 1).
constexpr int32_t FullRow = 3 * ViewWidth;
constexpr int32_t FullRowVectors = (FullRow + 63) / 64;

struct FullMirror {
  alignas(64) uint8_t index[FullRowVectors][64]{};
  int32_t first[FullRowVectors]{};
  bool fits = true;
};

constexpr FullMirror makeFullMirror() {
  FullMirror m{};
  for (int32_t j = 0; j < FullRowVectors; ++j) {
    int32_t lowest = FullRow;
    for (int32_t i = 0; i < 64 && 64 * j + i < FullRow; ++i) {
      const int32_t q = 64 * j + i;
      const int32_t p = FullRow - 3 - q + 2 * (q % 3);
      lowest = p < lowest ? p : lowest;
    }
    m.first[j] = lowest / 64;
    for (int32_t i = 0; i < 64 && 64 * j + i < FullRow; ++i) {
      const int32_t q = 64 * j + i;
      const int32_t r = FullRow - 3 - q + 2 * (q % 3) - 64 * m.first[j];
      m.fits = m.fits && r < 128 && m.first[j] + 1 < FullRowVectors;
      m.index[j][i] = static_cast<uint8_t>(r);
    }
  }
  return m;
}
constexpr FullMirror FullMirrorMasks = makeFullMirror();
static_assert(FullMirrorMasks.fits);

// Cells are taken in runs that lie inside one register pair; each run puts pixel k of
// its j-th cell, one channel at a time, into lane 8j + k.
struct CellRun {
  alignas(64) uint8_t index[3][64]{};
  uint64_t keep = 0;
  int32_t pair = 0;       // registers pair, pair + 1
  int32_t firstCell = 0;  // frame order
  int32_t cells = 0;
};

template <int32_t CellSize>
struct FullRowRuns {
  static constexpr int32_t Cells = ViewWidth / CellSize;
  CellRun run[8]{};
  int32_t count = 0;
};

template <int32_t CellSize>
constexpr FullRowRuns<CellSize> makeRuns() {
  FullRowRuns<CellSize> runs{};
  constexpr int32_t cellBytes = 3 * CellSize;
  for (int32_t c = 0; c < runs.Cells;) {
    CellRun& r = runs.run[runs.count++];
    r.pair = (cellBytes * c) / 64;
    if (r.pair > FullRowVectors - 2) r.pair = FullRowVectors - 2;
    r.firstCell = c;
    while (c < runs.Cells && r.cells < 8 && cellBytes * (c + 1) <= 64 * r.pair + 128) {
      for (int32_t k = 0; k < CellSize; ++k) {
        const int32_t lane = 8 * r.cells + k;
        for (int32_t ch = 0; ch < 3; ++ch)
          r.index[ch][lane] = static_cast<uint8_t>(cellBytes * c + 3 * k + ch - 64 * r.pair);
        r.keep |= uint64_t{1} << lane;
      }
      ++r.cells;
      ++c;
    }
  }
  return runs;
}
constexpr FullRowRuns<5> Runs5 = makeRuns<5>();
constexpr FullRowRuns<8> Runs8 = makeRuns<8>();
static_assert(Runs5.count <= 8 && Runs8.count <= 8);

// AVX2, full width: the 480 bytes of a row are exactly 15 registers. Reversing the bytes of
// each register (pshufb within the lanes, then the lanes swapped) and taking the registers
// in reverse order mirrors the pixels but leaves each one's channels reversed: byte q of
// the mirror is byte q + 2, q or q - 2 of the reversed row as q % 3 is 0, 1 or 2. Register
// j starts at byte 32 j, so which lanes take which repeats with j % 3.
constexpr int32_t FullRowRegs = FullRow / 32;
static_assert(FullRow % 32 == 0);

struct MirrorBlend {
  alignas(32) int8_t reverse[32]{};       // in-lane byte reversal
  alignas(32) int8_t fromAbove[3][32]{};  // by j % 3: lanes that take byte q + 2
  alignas(32) int8_t fromBelow[3][32]{};  // lanes that take byte q - 2
};

constexpr MirrorBlend makeMirrorBlend() {
  MirrorBlend m{};
  for (int32_t i = 0; i < 32; ++i) m.reverse[i] = static_cast<int8_t>(15 - i % 16);
  for (int32_t ph = 0; ph < 3; ++ph)
    for (int32_t i = 0; i < 32; ++i) {
      const int32_t q = 32 * ph + i;
      m.fromAbove[ph][i] = q % 3 == 0 ? -1 : 0;
      m.fromBelow[ph][i] = q % 3 == 2 ? -1 : 0;
    }
  return m;
}
constexpr MirrorBlend MirrorBlendMasks = makeMirrorBlend();

// The cell sums of a full row, in frame order. Byte b of register k holds the largest
// channel of a pixel where b is the pixel's first byte, or its last in the last register,
// whose loads cannot reach past the row. psadbw adds 8-byte groups, but cells (15 or 24
// bytes) do not start on groups. A 16-byte lane, though, holds pixels of at most two cells,
// so one pshufb per register can put each cell's pixels of a lane into a group of its own
// (and drop every other byte); then each 64-bit sum belongs to one cell.
template <int32_t CellSize>
struct FullRowCells {
  static constexpr int32_t Cells = ViewWidth / CellSize;
  static constexpr int32_t Groups = 4 * FullRowRegs;
  static constexpr int32_t NoGroup = Groups;  // a sum that is always 0
  alignas(32) int8_t gather[FullRowRegs][32]{};
  int32_t groups[Cells][3]{};  // the groups that make up each cell
  bool fits = true;
};

template <int32_t CellSize>
constexpr FullRowCells<CellSize> makeFullRowCells() {
  using Cells = FullRowCells<CellSize>;
  Cells t{};
  constexpr int32_t cellBytes = 3 * CellSize;
  int32_t count[Cells::Cells]{};
  for (int32_t c = 0; c < Cells::Cells; ++c)
    for (int32_t& g : t.groups[c]) g = Cells::NoGroup;
  for (int32_t k = 0; k < FullRowRegs; ++k)
    for (int8_t& g : t.gather[k]) g = Zeroed;
  for (int32_t k = 0; k < FullRowRegs; ++k)
    for (int32_t lane = 0; lane < 2; ++lane) {
      int32_t cellOf[2] = {-1, -1};
      int32_t filled[2] = {0, 0};
      for (int32_t i = 16 * lane; i < 16 * lane + 16; ++i) {
        // Each pixel is counted in the register that holds its first byte.
        const int32_t first = k + 1 < FullRowRegs ? 32 * k + i : 32 * k + i - 2;
        if (first % 3 != 0 || first < 32 * k) continue;
        const int32_t cell = first / cellBytes;
        const int32_t half = cellOf[0] < 0 || cellOf[0] == cell ? 0 : 1;
        t.fits = t.fits && (half == 0 || cellOf[1] < 0 || cellOf[1] == cell) && filled[half] < 8;
        if (!t.fits) return t;
        if (cellOf[half] < 0) {
          cellOf[half] = cell;
          t.fits = t.fits && count[cell] < 3;
          if (!t.fits) return t;
          t.groups[cell][count[cell]++] = 4 * k + 2 * lane + half;
        }
        t.gather[k][16 * lane + 8 * half + filled[half]++] = static_cast<int8_t>(i % 16);
      }
    }
  return t;
}
constexpr FullRowCells<5> FullRowCells5 = makeFullRowCells<5>();
constexpr FullRowCells<8> FullRowCells8 = makeFullRowCells<8>();
static_assert(FullRowCells5.fits && FullRowCells8.fits);

uint8_t darkeningOf(uint8_t oldByte, uint8_t newByte) {
  return oldByte > newByte ? static_cast<uint8_t>(oldByte - newByte) : uint8_t{0};
}

void mirrorScalar(const uint8_t* t, uint8_t* diff, int32_t n) {
  for (int32_t q = 0; q < n; ++q) diff[q] = t[n - 3 - q + 2 * (q % 3)];
}

void clearTails(int32_t width, Scratch& s) {
  if (s.clearedForWidth == width) return;
  std::memset(s.darkening, 0, sizeof s.darkening);
  std::memset(s.maxima, 0, sizeof s.maxima);
  s.clearedForWidth = width;
}

#define QUAVOMAT_SSSE3 __attribute__((target("ssse3")))
#define QUAVOMAT_AVX2 __attribute__((target("avx2")))
#define QUAVOMAT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// Helpers are inlined into their kernel, whose instruction set is a superset of theirs.
#define QUAVOMAT_INLINE(isa) inline __attribute__((always_inline)) isa


QUAVOMAT_INLINE(QUAVOMAT_SSSE3) __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

QUAVOMAT_INLINE(QUAVOMAT_SSSE3) void darkenRow128(const uint8_t* oldRow, const uint8_t* newRow, uint8_t* t, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16)
    _mm_store_si128(reinterpret_cast<__m128i*>(t + i), _mm_subs_epu8(load128(oldRow + i), load128(newRow + i)));
  for (; i < n; ++i) t[i] = darkeningOf(oldRow[i], newRow[i]);
}

// The last vector overlaps the one before it when n is not a multiple of 16; it writes
// the same bytes again, so only [0, n) is ever touched.
QUAVOMAT_INLINE(QUAVOMAT_SSSE3) void mirrorRow128(const uint8_t* t, uint8_t* diff, int32_t n) {
  if (n < 16) {
    mirrorScalar(t, diff, n);
    return;
  }
  for (int32_t o = 0;; o = (o + 32 <= n) ? o + 16 : n - 16) {
    const int32_t ph = o % 3;
    const uint8_t* src = t + (n - 3 - o) + MirrorMasks16.minRel[ph];
    const __m128i a = _mm_shuffle_epi8(load128(src), load128(MirrorMasks16.first[ph]));
    const __m128i b = _mm_shuffle_epi8(load128(src + 2), load128(MirrorMasks16.second[ph]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(diff + o), _mm_or_si128(a, b));
    if (o == n - 16) break;
  }
}

QUAVOMAT_INLINE(QUAVOMAT_SSSE3) __m128i max3At128(const uint8_t* p) {
  return _mm_max_epu8(_mm_max_epu8(load128(p), load128(p + 1)), load128(p + 2));
}

QUAVOMAT_INLINE(QUAVOMAT_SSSE3) void maximaRow128(const uint8_t* t, uint8_t* maxima, int32_t width) {
  for (int32_t x = 0; x < width; x += 16) {
    const uint8_t* p = t + 3 * x;
    const __m128i m0 = _mm_shuffle_epi8(max3At128(p), load128(CompactMasks.from[0]));
    const __m128i m1 = _mm_shuffle_epi8(max3At128(p + 16), load128(CompactMasks.from[1]));
    const __m128i m2 = _mm_shuffle_epi8(max3At128(p + 32), load128(CompactMasks.from[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(maxima + x), _mm_or_si128(_mm_or_si128(m0, m1), m2));
  }
}

// Two cells per vector: lane k holds cell 2j + k.
QUAVOMAT_INLINE(QUAVOMAT_SSSE3) void addSums128(const uint8_t* maxima, int32_t width, int32_t cellSize, __m128i* acc) {
  const __m128i zero = _mm_setzero_si128();
  const int32_t cells = (width + cellSize - 1) / cellSize;
  if (cellSize == 8) {
    for (int32_t j = 0; 2 * j < cells; ++j)
      acc[j] = _mm_add_epi64(acc[j], _mm_sad_epu8(load128(maxima + 16 * j), zero));
  } else {
    const __m128i spread = load128(Spread5.data());
    for (int32_t j = 0; 2 * j < cells; ++j)
      acc[j] = _mm_add_epi64(acc[j], _mm_sad_epu8(_mm_shuffle_epi8(load128(maxima + 10 * j), spread), zero));
  }
}

QUAVOMAT_SSSE3 void bandSsse3(const Band& band, Scratch& s) {
  const int32_t n = 3 * band.width;
  clearTails(band.width, s);
  __m128i acc[16];
  for (__m128i& a : acc) a = _mm_setzero_si128();
  for (int32_t r = 0; r < band.rows; ++r)
    darkenRow128(band.oldRows + r * band.oldStride, band.newRows + r * band.newStride, s.row(r), n);
  for (int32_t r = 0; r < band.rows; ++r) {
    mirrorRow128(s.row(r), band.diffRows + r * band.diffStride, n);
    maximaRow128(s.row(r), s.maximaRow(r), band.width);
  }
  for (int32_t r = 0; r < band.rows; ++r) addSums128(s.maximaRow(r), band.width, band.cellSize, acc);
  alignas(16) uint64_t lanes[32];
  for (int32_t j = 0; j < 16; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 2 * j), acc[j]);
  addCellSums(lanes, 2, 2, band);
}

bool supportsSsse3() { return __builtin_cpu_supports("ssse3"); }



QUAVOMAT_INLINE(QUAVOMAT_AVX2) __m256i load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// lo from p, hi from q: lets in-lane shuffles work on two separate 16-byte windows.
QUAVOMAT_INLINE(QUAVOMAT_AVX2) __m256i loadPair(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(lo)), load128(hi), 1);
}

QUAVOMAT_INLINE(QUAVOMAT_AVX2) void darkenRow256(const uint8_t* oldRow, const uint8_t* newRow, uint8_t* t, int32_t n) {
  int32_t i = 0;
  for (; i + 32 <= n; i += 32)
    _mm256_store_si256(reinterpret_cast<__m256i*>(t + i), _mm256_subs_epu8(load256(oldRow + i), load256(newRow + i)));
  for (; i < n; ++i) t[i] = darkeningOf(oldRow[i], newRow[i]);
}

QUAVOMAT_INLINE(QUAVOMAT_AVX2) __m256i max3Pair(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_max_epu8(_mm256_max_epu8(loadPair(lo, hi), loadPair(lo + 1, hi + 1)), loadPair(lo + 2, hi + 2));
}

QUAVOMAT_INLINE(QUAVOMAT_AVX2) __m256i broadcastMask(const int8_t* mask) { return _mm256_broadcastsi128_si256(load128(mask)); }

// 32 pixels per step: the low lane takes pixels 0..15, the high lane 16..31.
QUAVOMAT_INLINE(QUAVOMAT_AVX2) void maximaRow256(const uint8_t* t, uint8_t* maxima, int32_t width) {
  for (int32_t x = 0; x < width; x += 32) {
    const uint8_t* p = t + 3 * x;
    const __m256i m0 = _mm256_shuffle_epi8(max3Pair(p, p + 48), broadcastMask(CompactMasks.from[0]));
    const __m256i m1 = _mm256_shuffle_epi8(max3Pair(p + 16, p + 64), broadcastMask(CompactMasks.from[1]));
    const __m256i m2 = _mm256_shuffle_epi8(max3Pair(p + 32, p + 80), broadcastMask(CompactMasks.from[2]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(maxima + x), _mm256_or_si256(_mm256_or_si256(m0, m1), m2));
  }
}

// Four cells per vector: lane k holds cell 4j + k.
QUAVOMAT_INLINE(QUAVOMAT_AVX2) void addSums256(const uint8_t* maxima, int32_t width, int32_t cellSize, __m256i* acc) {
  const __m256i zero = _mm256_setzero_si256();
  const int32_t cells = (width + cellSize - 1) / cellSize;
  if (cellSize == 8) {
    for (int32_t j = 0; 4 * j < cells; ++j)
      acc[j] = _mm256_add_epi64(acc[j], _mm256_sad_epu8(load256(maxima + 32 * j), zero));
  } else {
    const __m256i spread = broadcastMask(Spread5.data());
    for (int32_t j = 0; 4 * j < cells; ++j) {
      const __m256i v = _mm256_shuffle_epi8(loadPair(maxima + 20 * j, maxima + 20 * j + 10), spread);
      acc[j] = _mm256_add_epi64(acc[j], _mm256_sad_epu8(v, zero));
    }
  }
}

QUAVOMAT_INLINE(QUAVOMAT_AVX2) __m256i darkening256(const uint8_t* oldAt, const uint8_t* newAt) {
  return _mm256_subs_epu8(load256(oldAt), load256(newAt));
}

QUAVOMAT_INLINE(QUAVOMAT_AVX2) __m256i reversed256(__m256i v) {
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, load256(MirrorBlendMasks.reverse)), 0x4e);
}

// The normal frame, registers only. Register k of the frame row becomes register
// 14 - k of the mirror; each mirror register also needs two bytes of its neighbours, which
// a lane permute (the upper half of one register with the lower half of the next) and
// palignr bring in. The largest channel comes from the row loaded again one and two bytes
// on: loads are cheaper than the shuffles that would move the bytes.
template <int32_t CellSize>
QUAVOMAT_INLINE(QUAVOMAT_AVX2) void fullWidthBand256(const Band& band, const FullRowCells<CellSize>& cells) {
  using Cells = FullRowCells<CellSize>;
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc[FullRowRegs];
#pragma GCC unroll 15
  for (int32_t k = 0; k < FullRowRegs; ++k) acc[k] = zero;
  for (int32_t r = 0; r < band.rows; ++r) {
    const uint8_t* oldRow = band.oldRows + r * band.oldStride;
    const uint8_t* newRow = band.newRows + r * band.newStride;
    uint8_t* diff = band.diffRows + r * band.diffStride;
    __m256i dark = darkening256(oldRow + FullRow - 32, newRow + FullRow - 32);
    __m256i cur = reversed256(dark);
    __m256i below = _mm256_permute2x128_si256(cur, cur, 0x08);  // nothing before the mirror's first byte
#pragma GCC unroll 15
    for (int32_t j = 0; j < FullRowRegs; ++j) {
      const int32_t k = FullRowRegs - 1 - j;
      const uint8_t* o = oldRow + 32 * k;
      const uint8_t* n = newRow + 32 * k;
      const __m256i largest = k + 1 < FullRowRegs
                                  ? _mm256_max_epu8(dark, _mm256_max_epu8(darkening256(o + 1, n + 1), darkening256(o + 2, n + 2)))
                                  : _mm256_max_epu8(dark, _mm256_max_epu8(darkening256(o - 1, n - 1), darkening256(o - 2, n - 2)));
      const __m256i sums = _mm256_sad_epu8(_mm256_shuffle_epi8(largest, load256(cells.gather[k])), zero);
      acc[k] = _mm256_add_epi64(acc[k], sums);

      const __m256i nextDark = k > 0 ? darkening256(o - 32, n - 32) : zero;
      const __m256i next = reversed256(nextDark);
      const __m256i above = _mm256_permute2x128_si256(cur, next, 0x21);
      const __m256i up2 = _mm256_alignr_epi8(above, cur, 2);     // byte q + 2
      const __m256i down2 = _mm256_alignr_epi8(cur, below, 14);  // byte q - 2
      const __m256i mirror =
          _mm256_blendv_epi8(_mm256_blendv_epi8(cur, up2, load256(MirrorBlendMasks.fromAbove[j % 3])), down2,
                             load256(MirrorBlendMasks.fromBelow[j % 3]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(diff + 32 * j), mirror);
      below = above;
      cur = next;
      dark = nextDark;
    }
  }
  alignas(32) uint64_t sums[Cells::Groups + 1];
  for (int32_t k = 0; k < FullRowRegs; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 4 * k), acc[k]);
  sums[Cells::NoGroup] = 0;
  int32_t* column = band.colSum + band.gridW - 1;
  for (const auto& g : cells.groups) *column-- += static_cast<int32_t>(sums[g[0]] + sums[g[1]] + sums[g[2]]);
}

QUAVOMAT_AVX2 void bandAvx2(const Band& band, Scratch& s) {
  if (band.width == ViewWidth) {
    if (band.cellSize == 8)
      fullWidthBand256(band, FullRowCells8);
    else
      fullWidthBand256(band, FullRowCells5);
    return;
  }
  const int32_t n = 3 * band.width;
  clearTails(band.width, s);
  __m256i acc[8];
  for (__m256i& a : acc) a = _mm256_setzero_si256();
  for (int32_t r = 0; r < band.rows; ++r)
    darkenRow256(band.oldRows + r * band.oldStride, band.newRows + r * band.newStride, s.row(r), n);
  for (int32_t r = 0; r < band.rows; ++r) {
    mirrorRow128(s.row(r), band.diffRows + r * band.diffStride, n);
    maximaRow256(s.row(r), s.maximaRow(r), band.width);
  }
  for (int32_t r = 0; r < band.rows; ++r) addSums256(s.maximaRow(r), band.width, band.cellSize, acc);
  alignas(32) uint64_t lanes[32];
  for (int32_t j = 0; j < 8; ++j) _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 4 * j), acc[j]);
  addCellSums(lanes, 4, 4, band);
}

// Four registers of 32-bit lanes, each 0 or -1, as one byte per lane in column order.
QUAVOMAT_INLINE(QUAVOMAT_AVX2) __m256i packLanes(__m256i a, __m256i b, __m256i c, __m256i d) {
  // The packs work within 128-bit lanes: the bytes come as a0-3 b0-3 c0-3 d0-3 a4-7 ... d4-7.
  const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// All 32 columns at once; the columns past gridW are written back unchanged.
QUAVOMAT_AVX2 uint32_t evaluateAvx2(const BandCells& c) {
  static_assert(MaxGridCols == 32);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i threshold = _mm256_set1_epi32(c.thresholdSum);
  __m256i busy32[4];
  __m256i none32[4];
  for (int32_t k = 0; k < 4; ++k) {
    busy32[k] = _mm256_cmpgt_epi32(load256(c.colSum + 8 * k), threshold);
    none32[k] = _mm256_cmpeq_epi32(load256(c.cellMap + 8 * k), zero);
  }
  const __m256i busy = packLanes(busy32[0], busy32[1], busy32[2], busy32[3]);
  const __m256i none = packLanes(none32[0], none32[1], none32[2], none32[3]);
  const __m256i column =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                       26, 27, 28, 29, 30, 31);
  const __m256i used = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(c.gridW)), column);
  const __m256i selected = _mm256_cmpeq_epi8(_mm256_set1_epi8(static_cast<char>(c.selectedCol)), column);

  const __m256i full = _mm256_set1_epi8(static_cast<char>(FullLevel));
  const __m256i before = load256(c.level);
  const __m256i faded = _mm256_subs_epu8(before, _mm256_set1_epi8(c.fade ? 1 : 0));
  const __m256i after = _mm256_blendv_epi8(faded, full, busy);
  // A cell that stays busy presses once; only a quiet frame re-arms it.
  const __m256i pressed = _mm256_andnot_si256(_mm256_or_si256(none, _mm256_cmpeq_epi8(before, full)), busy);
  const __m256i mark = _mm256_andnot_si256(
      none, _mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(SwitchMark)),
                               _mm256_set1_epi8(static_cast<char>(SelectedMark)), selected));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.level), _mm256_blendv_epi8(before, after, used));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.map),
                      _mm256_blendv_epi8(load256(c.map), _mm256_add_epi8(after, mark), used));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(pressed, used)));
}

bool supportsAvx2() { return __builtin_cpu_supports("avx2"); }



QUAVOMAT_INLINE(QUAVOMAT_AVX512) __m512i load512(const void* p) { return _mm512_loadu_si512(p); }

QUAVOMAT_INLINE(QUAVOMAT_AVX512) __mmask64 firstLanes(int32_t count) {
  return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// Masks only on the last, partial vector: masked stores are slow on some cores, and
// masked loads never touch bytes past n, so no scalar tail is needed.
QUAVOMAT_INLINE(QUAVOMAT_AVX512) void darkenRow512(const uint8_t* oldRow, const uint8_t* newRow, uint8_t* t, int32_t n) {
  int32_t i = 0;
  for (; i + 64 <= n; i += 64) _mm512_store_si512(t + i, _mm512_subs_epu8(load512(oldRow + i), load512(newRow + i)));
  if (i < n) {
    const __mmask64 m = firstLanes(n - i);
    _mm512_store_si512(t + i, _mm512_subs_epu8(_mm512_maskz_loadu_epi8(m, oldRow + i), _mm512_maskz_loadu_epi8(m, newRow + i)));
  }
}

QUAVOMAT_INLINE(QUAVOMAT_AVX512) __m512i mirrored512(const uint8_t* t, int32_t n, int32_t o) {
  const int32_t ph = o % 3;
  const uint8_t* src = t + (n - 3 - o) + MirrorMasks64.minRel[ph];
  return _mm512_permutex2var_epi8(load512(src), load512(MirrorMasks64.index[ph]), load512(src + 64));
}

QUAVOMAT_INLINE(QUAVOMAT_AVX512) void mirrorRow512(const uint8_t* t, uint8_t* diff, int32_t n) {
  int32_t o = 0;
  for (; o + 64 <= n; o += 64) _mm512_storeu_si512(diff + o, mirrored512(t, n, o));
  if (o < n) _mm512_mask_storeu_epi8(diff + o, firstLanes(n - o), mirrored512(t, n, o));
}

QUAVOMAT_INLINE(QUAVOMAT_AVX512) __m512i max3At512(const uint8_t* p) {
  return _mm512_max_epu8(_mm512_max_epu8(load512(p), load512(p + 1)), load512(p + 2));
}

QUAVOMAT_INLINE(QUAVOMAT_AVX512) void addSums512(const uint8_t* t, int32_t width, const CellPick& pick, __m512i* acc) {
  const __m512i index = load512(pick.index);
  const __m512i zero = _mm512_setzero_si512();
  for (int32_t g = 0; GroupPixels * g < width; ++g) {
    const uint8_t* p = t + 3 * GroupPixels * g;
    const __m512i cells = _mm512_maskz_permutex2var_epi8(pick.keep, max3At512(p), index, max3At512(p + 64));
    acc[g] = _mm512_add_epi64(acc[g], _mm512_sad_epu8(cells, zero));
  }
}

// GCC 12 warns about the undefined upper half inside its own cast intrinsic.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <int32_t CellSize>
QUAVOMAT_INLINE(QUAVOMAT_AVX512) void fullWidthBand512(const Band& band, const FullRowRuns<CellSize>& runs) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i acc[8];
#pragma GCC unroll 8
  for (int32_t p = 0; p < 8; ++p) acc[p] = zero;
  for (int32_t r = 0; r < band.rows; ++r) {
    const uint8_t* oldRow = band.oldRows + r * band.oldStride;
    const uint8_t* newRow = band.newRows + r * band.newStride;
    uint8_t* diff = band.diffRows + r * band.diffStride;
    __m512i d[FullRowVectors];
#pragma GCC unroll 8
    for (int32_t k = 0; k < FullRowVectors - 1; ++k) d[k] = _mm512_subs_epu8(load512(oldRow + 64 * k), load512(newRow + 64 * k));
    {
      constexpr int32_t last = FullRowVectors - 1;
      const __mmask64 m = firstLanes(FullRow - 64 * last);
      d[last] = _mm512_subs_epu8(_mm512_maskz_loadu_epi8(m, oldRow + 64 * last), _mm512_maskz_loadu_epi8(m, newRow + 64 * last));
    }
#pragma GCC unroll 8
    for (int32_t j = 0; j < FullRowVectors; ++j) {
      const int32_t f = FullMirrorMasks.first[j];
      const __m512i v = _mm512_permutex2var_epi8(d[f], load512(FullMirrorMasks.index[j]), d[f + 1]);
      if (64 * j + 64 <= FullRow)
        _mm512_storeu_si512(diff + 64 * j, v);
      else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(diff + 64 * j), _mm512_castsi512_si256(v));
    }
#pragma GCC unroll 8
    for (int32_t p = 0; p < runs.count; ++p) {
      const CellRun& run = runs.run[p];
      const __m512i lo = d[run.pair];
      const __m512i hi = d[run.pair + 1];
      const __m512i blue = _mm512_maskz_permutex2var_epi8(run.keep, lo, load512(run.index[0]), hi);
      const __m512i green = _mm512_maskz_permutex2var_epi8(run.keep, lo, load512(run.index[1]), hi);
      const __m512i red = _mm512_maskz_permutex2var_epi8(run.keep, lo, load512(run.index[2]), hi);
      const __m512i largest = _mm512_max_epu8(_mm512_max_epu8(blue, green), red);
      acc[p] = _mm512_add_epi64(acc[p], _mm512_sad_epu8(largest, zero));
    }
  }
  int32_t* column = band.colSum + band.gridW - 1;
  for (int32_t p = 0; p < runs.count; ++p) {
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, acc[p]);
    for (int32_t j = 0; j < runs.run[p].cells; ++j) *column-- += static_cast<int32_t>(lanes[j]);
  }
}

QUAVOMAT_AVX512 void bandAvx512(const Band& band, Scratch& s) {
  // The normal frame: registers only. Other widths go through the scratch rows.
  if (band.width == ViewWidth) {
    if (band.cellSize == 8)
      fullWidthBand512(band, Runs8);
    else
      fullWidthBand512(band, Runs5);
    return;
  }
  const int32_t n = 3 * band.width;
  clearTails(band.width, s);
  const CellPick& pick = band.cellSize == 8 ? Pick8 : Pick5;
  __m512i acc[4];
  for (__m512i& a : acc) a = _mm512_setzero_si512();
  for (int32_t r = 0; r < band.rows; ++r)
    darkenRow512(band.oldRows + r * band.oldStride, band.newRows + r * band.newStride, s.row(r), n);
  for (int32_t r = 0; r < band.rows; ++r) {
    mirrorRow512(s.row(r), band.diffRows + r * band.diffStride, n);
    addSums512(s.row(r), band.width, pick, acc);
  }
  alignas(64) uint64_t lanes[32];
  for (int32_t g = 0; g < 4; ++g) _mm512_store_si512(lanes + 8 * g, acc[g]);
  addCellSums(lanes, pick.cellsPerGroup, 8, band);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool supportsAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}


constexpr KernelEntry Kernels[] = {
    // Every processor with these AVX-512 parts has AVX2, whose 32 lanes already hold a grid row.
    {AnalysisKernel::Avx512, "avx512", supportsAvx512, bandAvx512, evaluateAvx2},
    {AnalysisKernel::Avx2, "avx2", supportsAvx2, bandAvx2, evaluateAvx2},
    {AnalysisKernel::Ssse3, "ssse3", supportsSsse3, bandSsse3, nullptr},
};

}  // namespace

std::span<const KernelEntry> vectorKernels() { return Kernels; }

}  // namespace quavomat::kernels
