// x86 kernels: SSSE3, AVX2 and AVX-512 (BW + VBMI), picked at run time, so the program
// still runs on any x86-64. Each function that uses an instruction set says so in its own
// target attribute (gcc and clang both honour it, where clang ignores target pragmas); the
// file itself is compiled for the baseline, so shared inline code such as memset never
// carries instructions an older CPU lacks.
//
// The normal 160-pixel row goes through registers only (16 of two five-pixel blocks for
// AVX2, 8 for AVX-512): darkened, mirrored and summed per cell without scratch memory. Other widths go per band through the scratch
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

// Column sums: the largest channel of pixel x of a row is added to 16-bit word x of the
// band's five registers (32 pixels each; eight rows of 255 stay far below 2^15). Register w
// takes its 96 bytes from the register pair (ColumnPair[w], + 1): one vpermt2b brings blue and
// green of each pixel into its word, another red into the low byte, the high one zeroed.
constexpr int32_t ColumnRegs = ViewWidth / 32;
constexpr int32_t ColumnPair[ColumnRegs] = {0, 1, 3, 4, 6};
constexpr uint64_t EvenBytes = 0x5555555555555555;

struct ColumnPick {
  alignas(64) uint8_t blueGreen[ColumnRegs][64]{};  // word i: blue, green of pixel i
  alignas(64) uint8_t red[ColumnRegs][64]{};        // word i: red of pixel i, 0
  bool fits = true;
};

constexpr ColumnPick makeColumnPick() {
  ColumnPick c{};
  for (int32_t w = 0; w < ColumnRegs; ++w)
    for (int32_t i = 0; i < 32; ++i) {
      const int32_t r = 3 * (32 * w + i) - 64 * ColumnPair[w];
      c.fits = c.fits && r >= 0 && r + 2 < 128 && ColumnPair[w] + 1 < FullRowVectors;
      c.blueGreen[w][2 * i] = static_cast<uint8_t>(r);
      c.blueGreen[w][2 * i + 1] = static_cast<uint8_t>(r + 1);
      c.red[w][2 * i] = static_cast<uint8_t>(r + 2);
    }
  return c;
}
constexpr ColumnPick ColumnPicks = makeColumnPick();
static_assert(ColumnPicks.fits);

// Five-pixel cells, once per band: word i of Gather5[k][g] picks pixel k of cell 31 - i (so
// the columns come out mirrored) from the column registers (2g, 2g + 1), where that pixel
// lies there (lanes[k][g]); the fifteen picks added give the 32 cells in column order.
struct FiveCellGather {
  alignas(64) uint16_t index[5][3][32]{};
  uint32_t lanes[5][3]{};
};

constexpr FiveCellGather makeFiveCellGather() {
  FiveCellGather f{};
  for (int32_t k = 0; k < 5; ++k)
    for (int32_t i = 0; i < 32; ++i) {
      const int32_t x = 5 * (31 - i) + k;
      const int32_t g = x / 64;
      f.index[k][g][i] = static_cast<uint16_t>(x - 64 * g);
      f.lanes[k][g] |= uint32_t{1} << i;
    }
  return f;
}
constexpr FiveCellGather Gather5 = makeFiveCellGather();

// AVX2, full width: the 480 bytes of a row are 32 blocks of five pixels (15 bytes), two to a
// register, one to each 128-bit lane. A block's pixels never leave its lane, so everything
// is done with in-lane shuffles and no register needs its neighbours: mirroring a block is
// one pshufb (the pixels reversed, each one's channels kept), the largest channel of a pixel
// comes from the lane shifted by one and two bytes, and a block belongs to at most two
// cells. Register k holds blocks 2k and 2k + 1, loaded from byte 30k - 1, so block 2k sits at
// bytes 1..15 of the low lane and block 2k + 1 at bytes 0..14 of the high one; the first and
// the last register take their lanes from two loads so as not to reach outside the row.
constexpr int32_t RowBlocks = FullRow / 15;
constexpr int32_t BlockRegs = RowBlocks / 2;
static_assert(FullRow % 30 == 0 && BlockRegs == 16);

// Where a lane's block starts in the lane.
constexpr int32_t blockOffset(int32_t reg, int32_t lane) {
  if (lane == 0) return reg == 0 ? 0 : 1;
  return reg == BlockRegs - 1 ? 1 : 0;
}

// The mirrored block goes to its place in the difference image as a 16-byte store whose last
// byte the next store rewrites. The row's last block cannot reach past the row, so it is
// stored one byte early, and that byte is put right after it.
constexpr bool storedEarly(int32_t reg, int32_t lane) { return reg == 0 && lane == 0; }

struct BlockMirror {
  alignas(32) int8_t index[3][32]{};  // register 0, the middle ones, the last one
};

constexpr int32_t mirrorVariant(int32_t reg) { return reg == 0 ? 0 : reg == BlockRegs - 1 ? 2 : 1; }

constexpr BlockMirror makeBlockMirror() {
  BlockMirror m{};
  constexpr int32_t regOf[3] = {0, 1, BlockRegs - 1};
  for (int32_t v = 0; v < 3; ++v)
    for (int32_t lane = 0; lane < 2; ++lane) {
      for (int32_t i = 0; i < 16; ++i) m.index[v][16 * lane + i] = Zeroed;
      const int32_t from = blockOffset(regOf[v], lane);
      const int32_t to = storedEarly(regOf[v], lane) ? 1 : 0;
      for (int32_t p = 0; p < 15; ++p) m.index[v][16 * lane + to + p] = static_cast<int8_t>(from + 12 - p + 2 * (p % 3));
    }
  return m;
}
constexpr BlockMirror BlockMirrorMasks = makeBlockMirror();

// The largest channels of a register, each pixel's at its first byte, are brought to the
// 8-byte groups of psadbw so that each group holds pixels of one cell. Five-pixel cells are
// the blocks themselves: a mask keeps the pixels' bytes, and both groups of a lane are the
// block's. Eight blocks make five eight-pixel cells; a block's pixels go to the lane's first
// group or its second as the reduction at the end of the band expects (see there).
template <int32_t CellSize>
struct BlockCells {
  alignas(32) int8_t pick[BlockRegs][32]{};  // 5: an AND mask; 8: a pshufb
};

constexpr int32_t EightCellGroup[8][5] = {{0, 0, 0, 0, 0}, {0, 0, 0, 1, 1}, {0, 0, 0, 0, 0}, {0, 1, 1, 1, 1},
                                          {0, 0, 0, 0, 1}, {1, 1, 1, 1, 1}, {0, 0, 1, 1, 1}, {1, 1, 1, 1, 1}};

template <int32_t CellSize>
constexpr BlockCells<CellSize> makeBlockCells() {
  BlockCells<CellSize> c{};
  for (int32_t k = 0; k < BlockRegs; ++k)
    for (int32_t lane = 0; lane < 2; ++lane) {
      int8_t* pick = c.pick[k] + 16 * lane;
      for (int32_t i = 0; i < 16; ++i) pick[i] = CellSize == 5 ? int8_t{0} : Zeroed;
      const int32_t from = blockOffset(k, lane);
      const int32_t block = 2 * k + lane;
      for (int32_t i = 0; i < 5; ++i) {
        if (CellSize == 5)
          pick[from + 3 * i] = -1;
        else
          pick[8 * EightCellGroup[block % 8][i] + i] = static_cast<int8_t>(from + 3 * i);
      }
    }
  return c;
}
constexpr BlockCells<5> BlockCells5 = makeBlockCells<5>();
constexpr BlockCells<8> BlockCells8 = makeBlockCells<8>();

// The eight-pixel table must put every pixel in the cell the band's reduction adds it to.
constexpr bool eightCellGroupsFit() {
  for (int32_t b = 0; b < 8; ++b)
    for (int32_t i = 0; i < 5; ++i) {
      const int32_t cell = (5 * b + i) / 8;
      // The reduction's cell for the group (block b, group g), see fullWidthBand256.
      const int32_t word = 2 * (b / 2) + EightCellGroup[b][i];
      const int32_t reduced = word == 0 ? 0 : word == 7 ? 4 : (word + 1) / 2;
      if (cell != reduced) return false;
    }
  return true;
}
static_assert(eightCellGroupsFit());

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

// The halves of a register to 16 bytes each. Opaque to the compiler, which otherwise keeps
// copies of overlapping stores and stores them again after the loop.
QUAVOMAT_INLINE(QUAVOMAT_AVX2) void storeLow(uint8_t* at, __m256i v) {
  asm volatile("vmovdqu %x1, %0" : "=m"(*reinterpret_cast<__m128i_u*>(at)) : "x"(v));
}
QUAVOMAT_INLINE(QUAVOMAT_AVX2) void storeHigh(uint8_t* at, __m256i v) {
  asm volatile("vextracti128 $1, %1, %0" : "=m"(*reinterpret_cast<__m128i_u*>(at)) : "x"(v));
}

// The normal frame, registers only, one register of two blocks at a time; see BlockMirror.
// The psadbw sums of a row (below 2^15 over a band) are packed four registers to one, so the
// band's sums stay in four registers of 16-bit groups, reduced to cells once per band.
template <int32_t CellSize>
QUAVOMAT_INLINE(QUAVOMAT_AVX2) void fullWidthBand256(const Band& band, const BlockCells<CellSize>& cells) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc[BlockRegs / 4] = {zero, zero, zero, zero};
  // Locals, since the byte and vector stores below may alias the band's fields.
  const int32_t rows = band.rows;
  const uint8_t* oldRow = band.oldRows;
  const uint8_t* newRow = band.newRows;
  uint8_t* diff = band.diffRows;
  const ptrdiff_t oldStride = band.oldStride;
  const ptrdiff_t newStride = band.newStride;
  const ptrdiff_t diffStride = band.diffStride;
  for (int32_t r = 0; r < rows; ++r, oldRow += oldStride, newRow += newStride, diff += diffStride) {
    __m256i sums[BlockRegs];
    // The frames come from the outer caches; fetching four rows ahead measured a tenth faster.
#pragma GCC unroll 8
    for (int32_t line = 0; line < (FullRow + 63) / 64; ++line) {
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(oldRow) + 4 * oldStride + 64 * line), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(newRow) + 4 * newStride + 64 * line), _MM_HINT_T0);
    }
    // The stores go up the difference row, each one rewriting the last byte of the one before.
#pragma GCC unroll 16
    for (int32_t j = 0; j < BlockRegs; ++j) {
      const int32_t k = BlockRegs - 1 - j;
      __m256i dark;
      if (k == 0)
        dark = _mm256_subs_epu8(loadPair(oldRow, oldRow + 15), loadPair(newRow, newRow + 15));
      else if (k == BlockRegs - 1)
        dark = _mm256_subs_epu8(loadPair(oldRow + FullRow - 31, oldRow + FullRow - 16),
                                loadPair(newRow + FullRow - 31, newRow + FullRow - 16));
      else
        dark = _mm256_subs_epu8(load256(oldRow + 30 * k - 1), load256(newRow + 30 * k - 1));

      const __m256i mirror = _mm256_shuffle_epi8(dark, load256(BlockMirrorMasks.index[mirrorVariant(k)]));
      uint8_t* out = diff + 30 * j;
      storeHigh(out, mirror);
      if (k == 0) {
        storeLow(out + 14, mirror);
        // Byte 14 is the last of the block before, the pixel of frame bytes 15..17.
        out[14] = static_cast<uint8_t>(_mm256_extract_epi8(dark, 16 + 2));
      } else {
        storeLow(out + 15, mirror);
      }

      const __m256i largest =
          _mm256_max_epu8(_mm256_max_epu8(dark, _mm256_srli_si256(dark, 1)), _mm256_srli_si256(dark, 2));
      const __m256i picked = CellSize == 5 ? _mm256_and_si256(largest, load256(cells.pick[k]))
                                           : _mm256_shuffle_epi8(largest, load256(cells.pick[k]));
      sums[k] = _mm256_sad_epu8(picked, zero);
      if (k % 4 == 0) {
        // Words, per lane: the groups of registers k, k + 1, k + 2, k + 3, two each.
        const __m256i packed = _mm256_packus_epi32(_mm256_packus_epi32(sums[k], sums[k + 1]),
                                                   _mm256_packus_epi32(sums[k + 2], sums[k + 3]));
        acc[k / 4] = _mm256_add_epi16(acc[k / 4], packed);
      }
    }
  }
  for (int32_t q = 0; q < BlockRegs / 4; ++q) {
    if constexpr (CellSize == 5) {
      // Both groups of a lane are its block's cell, so pairs of words add up to cells 8q + 0,
      // 2, 4, 6 in the low lane and 8q + 1, 3, 5, 7 in the high one, taken in mirrored order.
      const __m256i cellSums = _mm256_madd_epi16(acc[q], _mm256_set1_epi16(1));
      const __m256i mirrored = _mm256_permutevar8x32_epi32(cellSums, _mm256_setr_epi32(7, 3, 6, 2, 5, 1, 4, 0));
      int32_t* at = band.colSum + band.gridW - 8 - 8 * q;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(load256(at), mirrored));
    } else {
      // Blocks 8q .. 8q + 7 are cells 5q .. 5q + 4. With the lanes added, word 2r + g holds
      // group g of both blocks of register 4q + r; EightCellGroup puts cell 0 in word 0, cell 1
      // in words 1 and 2, cell 2 in 3 and 4, cell 3 in 5 and 6, cell 4 in word 7.
      const __m128i s = _mm_add_epi16(_mm256_castsi256_si128(acc[q]), _mm256_extracti128_si256(acc[q], 1));
      const __m128i t = _mm_add_epi16(s, _mm_srli_si128(s, 2));
      int32_t* column = band.colSum + band.gridW - 1 - 5 * q;
      column[0] += _mm_extract_epi16(s, 0);
      column[-1] += _mm_extract_epi16(t, 1);
      column[-2] += _mm_extract_epi16(t, 3);
      column[-3] += _mm_extract_epi16(t, 5);
      column[-4] += _mm_extract_epi16(s, 7);
    }
  }
}

QUAVOMAT_AVX2 void bandAvx2(const Band& band, Scratch& s) {
  if (band.width == ViewWidth) {
    if (band.cellSize == 8)
      fullWidthBand256(band, BlockCells8);
    else
      fullWidthBand256(band, BlockCells5);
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
  // Sums are never negative, so a column past gridW counts as 0 for the largest.
  __m256i largest = zero;
  const __m256i gridW = _mm256_set1_epi32(c.gridW);
  for (int32_t k = 0; k < 4; ++k) {
    const __m256i sums = load256(c.colSum + 8 * k);
    busy32[k] = _mm256_cmpgt_epi32(sums, threshold);
    none32[k] = _mm256_cmpeq_epi32(load256(c.cellMap + 8 * k), zero);
    const __m256i usedHere = _mm256_cmpgt_epi32(gridW, _mm256_add_epi32(_mm256_set1_epi32(8 * k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    largest = _mm256_max_epi32(largest, _mm256_and_si256(sums, usedHere));
  }
  __m128i top = _mm_max_epi32(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
  top = _mm_max_epi32(top, _mm_shuffle_epi32(top, 0x4e));
  top = _mm_max_epi32(top, _mm_shuffle_epi32(top, 0xb1));
  *c.largest = _mm_cvtsi128_si32(top);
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
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The normal frame, registers only: a row's darkening is mirrored into the difference image
// and its pixels' largest channels added to the band's column sums, which become cell sums
// once, at the end of the band: in low and high, as the 32 dwords from colSum + gridW - 32
// (five-pixel cells) or from colSum + gridW - 20 (eight: 20 sums, then zeros).
template <int32_t CellSize>
QUAVOMAT_INLINE(QUAVOMAT_AVX512) void fullWidthSums512(const Band& band, __m512i& low, __m512i& high) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i columns[ColumnRegs];
#pragma GCC unroll 8
  for (int32_t w = 0; w < ColumnRegs; ++w) columns[w] = zero;
  const int32_t rows = band.rows;
  const uint8_t* oldRow = band.oldRows;
  const uint8_t* newRow = band.newRows;
  uint8_t* diff = band.diffRows;
  const ptrdiff_t oldStride = band.oldStride;
  const ptrdiff_t newStride = band.newStride;
  const ptrdiff_t diffStride = band.diffStride;
  for (int32_t r = 0; r < rows; ++r, oldRow += oldStride, newRow += newStride, diff += diffStride) {
    // As in the AVX2 band: the frames come from the outer caches.
#pragma GCC unroll 8
    for (int32_t line = 0; line < FullRowVectors; ++line) {
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(oldRow) + 4 * oldStride + 64 * line), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(newRow) + 4 * newStride + 64 * line), _MM_HINT_T0);
    }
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
    for (int32_t w = 0; w < ColumnRegs; ++w) {
      const __m512i lo = d[ColumnPair[w]];
      const __m512i hi = d[ColumnPair[w] + 1];
      const __m512i blueGreen = _mm512_permutex2var_epi8(lo, load512(ColumnPicks.blueGreen[w]), hi);
      const __m512i red = _mm512_maskz_permutex2var_epi8(EvenBytes, lo, load512(ColumnPicks.red[w]), hi);
      // Low bytes: the largest of blue and red, then of all three; the high bytes cleared.
      const __m512i two = _mm512_max_epu8(blueGreen, red);
      columns[w] = _mm512_add_epi16(columns[w], _mm512_maskz_max_epu8(EvenBytes, two, _mm512_srli_epi16(two, 8)));
    }
  }
  if constexpr (CellSize == 5) {
    __m512i part[5];
#pragma GCC unroll 5
    for (int32_t k = 0; k < 5; ++k) {
      const auto& index = Gather5.index[k];
      const auto& lanes = Gather5.lanes[k];
      part[k] = _mm512_add_epi16(
          _mm512_add_epi16(_mm512_maskz_permutex2var_epi16(lanes[0], columns[0], load512(index[0]), columns[1]),
                           _mm512_maskz_permutex2var_epi16(lanes[1], columns[2], load512(index[1]), columns[3])),
          _mm512_maskz_permutexvar_epi16(lanes[2], load512(index[2]), columns[4]));
    }
    const __m512i cells =
        _mm512_add_epi16(_mm512_add_epi16(part[0], part[1]), _mm512_add_epi16(_mm512_add_epi16(part[2], part[3]), part[4]));
    low = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(cells));
    high = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(cells, 1));
  } else {
    // Each 128-bit lane is one cell, cell 4w + l in lane l of register w; its sum goes to every
    // dword of the lane.
    __m512i lane[ColumnRegs];
#pragma GCC unroll 8
    for (int32_t w = 0; w < ColumnRegs; ++w) {
      const __m512i pairs = _mm512_madd_epi16(columns[w], _mm512_set1_epi16(1));
      const __m512i halves = _mm512_add_epi32(pairs, _mm512_shuffle_epi32(pairs, _MM_PERM_BADC));
      lane[w] = _mm512_add_epi32(halves, _mm512_shuffle_epi32(halves, _MM_PERM_CDAB));
    }
    // The 20 cells mirrored: 19 .. 12 from registers 4 and 3, 11 .. 4 from 2 and 1, 3 .. 0 from 0.
    const __m512i down = _mm512_setr_epi32(28, 24, 20, 16, 12, 8, 4, 0, 28, 24, 20, 16, 12, 8, 4, 0);
    const __m512i upper = _mm512_mask_blend_epi32(0xff00, _mm512_permutex2var_epi32(lane[3], down, lane[4]),
                                                  _mm512_permutex2var_epi32(lane[1], down, lane[2]));
    low = upper;
    high = _mm512_maskz_permutexvar_epi32(0x000f, _mm512_setr_epi32(12, 8, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                          lane[0]);
  }
}

template <int32_t CellSize>
QUAVOMAT_INLINE(QUAVOMAT_AVX512) void fullWidthBand512(const Band& band) {
  __m512i low;
  __m512i high;
  fullWidthSums512<CellSize>(band, low, high);
  if constexpr (CellSize == 5) {
    int32_t* at = band.colSum + band.gridW - 32;
    _mm512_storeu_si512(at, _mm512_add_epi32(load512(at), low));
    _mm512_storeu_si512(at + 16, _mm512_add_epi32(load512(at + 16), high));
  } else {
    int32_t* at = band.colSum + band.gridW - 20;
    _mm512_storeu_si512(at, _mm512_add_epi32(load512(at), low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), _mm_add_epi32(load128(at + 16), _mm512_castsi512_si128(high)));
  }
}

QUAVOMAT_AVX512 void bandAvx512(const Band& band, Scratch& s) {
  // The normal frame: registers only. Other widths go through the scratch rows.
  if (band.width == ViewWidth) {
    if (band.cellSize == 8)
      fullWidthBand512<8>(band);
    else
      fullWidthBand512<5>(band);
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

// The AVX2 evaluation with mask registers for the per-column tests: a grid row is one
// 32-bit mask, the sums two registers, the bytes the low half of one.
QUAVOMAT_AVX512 uint32_t evaluateAvx512(const BandCells& c) {
  static_assert(MaxGridCols == 32);
  const __mmask32 used = c.gridW >= 32 ? ~__mmask32{0} : (__mmask32{1} << c.gridW) - 1;
  const __mmask32 all = ~__mmask32{0};
  const __m512i threshold = _mm512_set1_epi32(c.thresholdSum);
  const __m512i low = load512(c.colSum);
  const __m512i high = load512(c.colSum + 16);
  const __mmask32 busy = _mm512_kunpackw(_mm512_cmpgt_epi32_mask(high, threshold), _mm512_cmpgt_epi32_mask(low, threshold));
  const __m512i lowMap = load512(c.cellMap);
  const __m512i highMap = load512(c.cellMap + 16);
  const __mmask32 none = _mm512_kunpackw(_mm512_testn_epi32_mask(highMap, highMap), _mm512_testn_epi32_mask(lowMap, lowMap));
  // Sums are never negative, so a column past gridW counts as 0 for the largest.
  *c.largest = _mm512_reduce_max_epi32(_mm512_max_epi32(_mm512_maskz_mov_epi32(static_cast<__mmask16>(used), low),
                                                        _mm512_maskz_mov_epi32(static_cast<__mmask16>(used >> 16), high)));
  const __m512i full = _mm512_set1_epi8(static_cast<char>(FullLevel));
  const __m512i before = _mm512_maskz_loadu_epi8(all, c.level);
  const auto wasFull = static_cast<__mmask32>(_mm512_cmpeq_epi8_mask(before, full));
  const __m512i faded = _mm512_subs_epu8(before, _mm512_set1_epi8(c.fade ? 1 : 0));
  const __m512i after = _mm512_mask_mov_epi8(faded, busy, full);
  const __mmask32 selected = c.selectedCol >= 0 ? __mmask32{1} << c.selectedCol : 0;
  const __m512i mark = _mm512_mask_mov_epi8(_mm512_set1_epi8(static_cast<char>(SwitchMark)), selected,
                                            _mm512_set1_epi8(static_cast<char>(SelectedMark)));
  _mm512_mask_storeu_epi8(c.level, used, after);
  _mm512_mask_storeu_epi8(c.map, used, _mm512_mask_add_epi8(after, static_cast<__mmask32>(~none), after, mark));
  // A cell that stays busy presses once; only a quiet frame re-arms it.
  return busy & ~none & ~wasFull & used;
}

// The normal grids (32 columns of five pixels, 20 of eight) band after band, each evaluated as
// evaluateAvx512 does, from the registers its sums are formed in.
template <int32_t CellSize>
QUAVOMAT_AVX512 void fullWidthFrame512(const FrameBands& f) {
  constexpr int32_t gridW = ViewWidth / CellSize;
  constexpr __mmask32 used = gridW >= 32 ? ~__mmask32{0} : (__mmask32{1} << gridW) - 1;
  const BandCells& c = f.cells;
  const __m512i threshold = _mm512_set1_epi32(c.thresholdSum);
  const __m512i full = _mm512_set1_epi8(static_cast<char>(FullLevel));
  const __m512i fadeStep = _mm512_set1_epi8(c.fade ? 1 : 0);
  const __m512i switchMark = _mm512_set1_epi8(static_cast<char>(SwitchMark));
  const __m512i selectedMark = _mm512_set1_epi8(static_cast<char>(SelectedMark));
  const __mmask32 selectedCol = c.selectedCol >= 0 ? __mmask32{1} << c.selectedCol : 0;
  __m512i largest = _mm512_setzero_si512();
  Band band = f.band;
  for (int32_t r = 0; r < f.bands; ++r) {
    __m512i low;
    __m512i high;
    fullWidthSums512<CellSize>(band, low, high);
    int32_t* sums = f.rowSums + r * MaxGridCols;
    _mm512_storeu_si512(sums, low);
    _mm512_storeu_si512(sums + 16, high);
    // Columns past gridW hold zeros, which never exceed a sum.
    largest = _mm512_max_epi32(largest, _mm512_max_epi32(low, high));
    const __mmask32 busy =
        _mm512_kunpackw(_mm512_cmpgt_epi32_mask(high, threshold), _mm512_cmpgt_epi32_mask(low, threshold));
    const int32_t* cellMap = c.cellMap + r * MaxGridCols;
    const __m512i lowMap = load512(cellMap);
    const __m512i highMap = load512(cellMap + 16);
    const __mmask32 none =
        _mm512_kunpackw(_mm512_testn_epi32_mask(highMap, highMap), _mm512_testn_epi32_mask(lowMap, lowMap));
    uint8_t* level = c.level + r * MaxGridCols;
    uint8_t* map = c.map + r * MaxGridCols;
    const __m512i before = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(level)));
    const auto wasFull = static_cast<__mmask32>(_mm512_cmpeq_epi8_mask(before, full));
    const __m512i after = _mm512_mask_mov_epi8(_mm512_subs_epu8(before, fadeStep), busy, full);
    const __m512i mark = _mm512_mask_mov_epi8(switchMark, r == f.selectedRow ? selectedCol : 0, selectedMark);
    _mm512_mask_storeu_epi8(level, used, after);
    _mm512_mask_storeu_epi8(map, used, _mm512_mask_add_epi8(after, static_cast<__mmask32>(~none), after, mark));
    f.presses[r] = busy & ~none & ~wasFull & used;
    band.newRows += CellSize * band.newStride;
    band.oldRows += CellSize * band.oldStride;
    band.diffRows += CellSize * band.diffStride;
  }
  *c.largest = _mm512_reduce_max_epi32(largest);
}

QUAVOMAT_AVX512 bool frameAvx512(const FrameBands& f) {
  const Band& band = f.band;
  if (band.width != ViewWidth || band.rows != band.cellSize || f.cells.gridW != band.gridW) return false;
  if (band.cellSize == 5 && band.gridW == ViewWidth / 5)
    fullWidthFrame512<5>(f);
  else if (band.cellSize == 8 && band.gridW == ViewWidth / 8)
    fullWidthFrame512<8>(f);
  else
    return false;
  return true;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool supportsAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}


constexpr KernelEntry Kernels[] = {
    {AnalysisKernel::Avx512, supportsAvx512, bandAvx512, evaluateAvx512, frameAvx512},
    {AnalysisKernel::Avx2, supportsAvx2, bandAvx2, evaluateAvx2, nullptr},
    {AnalysisKernel::Ssse3, supportsSsse3, bandSsse3, nullptr, nullptr},
};

}  // namespace

std::span<const KernelEntry> vectorKernels() { return Kernels; }

}  // namespace quavomat::kernels
