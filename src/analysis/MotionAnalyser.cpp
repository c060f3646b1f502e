#include "analysis/MotionAnalyser.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace quavomat {

namespace {

const kernels::KernelEntry* entryOf(AnalysisKernel kernel) {
  for (const kernels::KernelEntry& e : kernels::vectorKernels())
    if (e.kind == kernel) return &e;
  return nullptr;
}

// Fastest first at each cell size, from analysis_bench on an AVX-512 VBMI processor (see
// docs/performance.md); a kernel the CPU or the build lacks is passed over. Every kernel gives
// the same bytes, so the order only moves the time; it is a table rather than a timing at
// start-up, which on a loaded machine would pick differently from run to run.
constexpr AnalysisKernel FastestFirst[2][3] = {
    {AnalysisKernel::Avx512, AnalysisKernel::Avx2, AnalysisKernel::Ssse3},  // 5-pixel cells
    {AnalysisKernel::Avx512, AnalysisKernel::Avx2, AnalysisKernel::Ssse3},  // 8-pixel cells
};

constexpr AnalysisKernel EveryKernel[] = {AnalysisKernel::Reference, AnalysisKernel::Ssse3, AnalysisKernel::Avx2,
                                          AnalysisKernel::Avx512};

std::string kernelList(bool supportedOnly) {
  std::string names;
  for (const AnalysisKernel k : EveryKernel) {
    if (supportedOnly && !MotionAnalyser::KernelSupported(k)) continue;
    names += std::string(names.empty() ? "" : ", ") + MotionAnalyser::KernelName(k);
  }
  return names;
}

std::array<AnalysisKernel, 2> defaultKernels() {
  const KernelRequest request = MotionAnalyser::RequestedKernel();
  if (!request.problem.empty()) throw std::invalid_argument(request.problem);
  if (request.kernel) return {*request.kernel, *request.kernel};
  return {MotionAnalyser::FastestKernel(5), MotionAnalyser::FastestKernel(8)};
}

}  // namespace

AnalysisKernel MotionAnalyser::FastestKernel(int32_t cellSize) {
  if (cellSize != 5 && cellSize != 8) return AnalysisKernel::Reference;
  // The CPU does not change while we run: look once.
  static const std::array<AnalysisKernel, 2> fastest = [] {
    __builtin_cpu_init();
    std::array<AnalysisKernel, 2> kinds{AnalysisKernel::Reference, AnalysisKernel::Reference};
    for (size_t size = 0; size < kinds.size(); ++size)
      for (const AnalysisKernel k : FastestFirst[size])
        if (KernelSupported(k)) {
          kinds[size] = k;
          break;
        }
    return kinds;
  }();
  return fastest[cellSize == 8 ? 1 : 0];
}

bool MotionAnalyser::KernelSupported(AnalysisKernel kernel) {
  if (kernel == AnalysisKernel::Reference) return true;
  const kernels::KernelEntry* e = entryOf(kernel);
  return e != nullptr && e->supported();
}

const char* MotionAnalyser::KernelName(AnalysisKernel kernel) {
  switch (kernel) {
    case AnalysisKernel::Reference: return "reference";
    case AnalysisKernel::Ssse3: return "ssse3";
    case AnalysisKernel::Avx2: return "avx2";
    case AnalysisKernel::Avx512: return "avx512";
  }
  return "unknown";
}

KernelRequest MotionAnalyser::ParseKernel(std::string_view name) {
  if (name.empty()) return {};
  const std::string quoted = std::string(KernelVariable) + ": '" + std::string(name) + "'";
  for (const AnalysisKernel k : EveryKernel) {
    if (name != KernelName(k)) continue;
    if (!KernelSupported(k))
      return {.kernel = std::nullopt,
              .problem = quoted + " is not run by this processor or build; it runs " + kernelList(true)};
    return {.kernel = k, .problem = {}};
  }
  return {.kernel = std::nullopt, .problem = quoted + " is not one of " + kernelList(false)};
}

KernelRequest MotionAnalyser::RequestedKernel() {
  const char* value = std::getenv(KernelVariable);
  return ParseKernel(value != nullptr ? value : "");
}

AnalysisKernel MotionAnalyser::kernel(int32_t cellSize) const {
  return cellSize == 5 || cellSize == 8 ? choice_[cellSize == 8 ? 1 : 0].kind : AnalysisKernel::Reference;
}

MotionAnalyser::MotionAnalyser() : MotionAnalyser(defaultKernels()) {}

MotionAnalyser::MotionAnalyser(AnalysisKernel kernel) : MotionAnalyser(std::array<AnalysisKernel, 2>{kernel, kernel}) {}

MotionAnalyser::MotionAnalyser(AnalysisKernel forFivePixelCells, AnalysisKernel forEightPixelCells)
    : MotionAnalyser(std::array<AnalysisKernel, 2>{forFivePixelCells, forEightPixelCells}) {}

MotionAnalyser::MotionAnalyser(const std::array<AnalysisKernel, 2>& kinds) {
  for (size_t i = 0; i < kinds.size(); ++i) {
    const AnalysisKernel kernel = kinds[i];
    if (!KernelSupported(kernel))
      throw std::invalid_argument(std::string("analysis kernel \"") + KernelName(kernel) +
                                  "\" is not supported by this processor or build");
    choice_[i].kind = kernel;
    if (kernel != AnalysisKernel::Reference) {
      choice_[i].run = entryOf(kernel)->run;
      choice_[i].evaluate = entryOf(kernel)->evaluate;
      choice_[i].frame = entryOf(kernel)->frame;
    }
  }
  useKernelFor(5);
}

void MotionAnalyser::CountDownNotes(SwitchModel& model, midi::MidiSink& out, FrameObserver* observer) {
  // Every record is visited, used by the layout or not: an earlier layout's note may
  // still be counting down.
  for (int32_t i = 0; i < SwitchCount; ++i) {
    TSwitch& s = model.Switches[i];
    if (s.Remain == 0) continue;
    if (--s.Remain == 0) {
      out.midiout(s.Channel, s.Note, false);
      if (observer) observer->released(i, s.Note, s.Channel);
    }
  }
}

void MotionAnalyser::AnalyseFrame(const FrameView& cur, const FrameView& old, SwitchModel& model,
                                  const AnalysisSettings& settings, midi::MidiSink& out) {
  Controllers.beginFrame(model);
  analyseMotion(cur, old, model, settings, out);
  Controllers.send(model, settings.FramesPerSecond, out);
}

void MotionAnalyser::analyseMotion(const FrameView& cur, const FrameView& old, SwitchModel& model,
                                   const AnalysisSettings& settings, midi::MidiSink& out) {
  LastMaxSum = 0;
  Guards.HeldLastFrame = false;
  // The grid may have changed since the last frame.
  useKernelFor(model.CellSize);
  if (Guards.Scene.On || Guards.Slide.On || Guards.Calibration.learning() ||
      Guards.Calibration.appliesTo(model.CellSize, model.GridW) || model.AnyMuted || Room.Settings.any() || Cover.On) {
    analyseGuarded(cur, old, model, settings, out);
    return;
  }
  const int32_t cellSize = model.CellSize;
  // Cells of no size would put every pixel in cell 0 of a grid without columns.
  if (cellSize <= 0)
    throw std::logic_error("AnalyseFrame: cell size " + std::to_string(cellSize) + "; set the grid size first");
  const int32_t W = std::min({ViewWidth, cur.width, old.width});
  const int32_t H = std::min({ViewHeight, cur.height, old.height});
  if (bandKernel_ == nullptr || (cellSize != 5 && cellSize != 8) || W < 0 || W > model.GridW * cellSize) {
    analyseReference(cur, old, model, settings, out);
    return;
  }
  std::fill_n(ColSum.begin(), model.GridW, 0);
  const int32_t T = settings.Threshold * cellSize * cellSize;

  // The kernel does the pixel work of a band; evaluating it stays here, so presses and
  // their messages come in the same order as in the plain loop.
  kernels::Band band{.newRows = cur.data, .newStride = cur.stride, .oldRows = old.data, .oldStride = old.stride,
                     .diffRows = DiffBmp.data(), .diffStride = DiffBmp.stride(), .rows = cellSize, .width = W,
                     .cellSize = cellSize, .gridW = model.GridW, .colSum = ColSum.data()};
  int32_t y = 0;
  if (stepFrame(band, H / cellSize, T, model, settings, out)) y = H / cellSize * cellSize;
  for (int32_t r = 0; y + cellSize <= H; ++r, y += cellSize) {
    band.newRows = cur.row(y);
    band.oldRows = old.row(y);
    band.diffRows = DiffBmp.row(y);
    bandKernel_(band, scratch_);
    evaluateBand(r, T, model, settings, out);
  }
  if (y < H) {
    // Rows after the last whole band: drawn and summed, never evaluated.
    band.newRows = cur.row(y);
    band.oldRows = old.row(y);
    band.diffRows = DiffBmp.row(y);
    band.rows = H - y;
    bandKernel_(band, scratch_);
  }
}

// The plain one-pass loop: the reference every vector kernel is checked against.
void MotionAnalyser::analyseReference(const FrameView& cur, const FrameView& old, SwitchModel& model,
                                      const AnalysisSettings& settings, midi::MidiSink& out) {
  const int32_t W = std::min({ViewWidth, cur.width, old.width});
  const int32_t H = std::min({ViewHeight, cur.height, old.height});
  const int32_t cellSize = model.CellSize;
  std::fill_n(ColSum.begin(), model.GridW, 0);
  const int32_t T = settings.Threshold * cellSize * cellSize;

  int32_t band = 0;
  int32_t rowsInBand = 0;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* newRow = cur.row(y);
    const uint8_t* oldRow = old.row(y);
    uint8_t* diffRow = DiffBmp.row(y);
    // Mirrored: the frame's left edge feeds the rightmost cells and the difference
    // image's right edge.
    int32_t x = 0;
    for (int32_t col = model.GridW - 1; x < W; --col) {
      const int32_t cellEnd = std::min(x + cellSize, W);
      int32_t sum = 0;
      for (; x < cellEnd; ++x) {
        uint8_t* d = diffRow + 3 * (W - 1 - x);
        const uint8_t* n = newRow + 3 * x;
        const uint8_t* o = oldRow + 3 * x;
        const int32_t blue = std::max(int32_t{o[0]} - int32_t{n[0]}, 0);
        const int32_t green = std::max(int32_t{o[1]} - int32_t{n[1]}, 0);
        const int32_t red = std::max(int32_t{o[2]} - int32_t{n[2]}, 0);
        d[0] = static_cast<uint8_t>(blue);
        d[1] = static_cast<uint8_t>(green);
        d[2] = static_cast<uint8_t>(red);
        sum += std::max({blue, green, red});
      }
      ColSum[col] += sum;
    }
    if (++rowsInBand < cellSize) continue;
    rowsInBand = 0;
    evaluateBand(band, T, model, settings, out);
    ++band;
  }
  // Rows after the last whole band entered the difference image but are never evaluated;
  // their sums are dropped by the clear at the start of the next frame.
}

bool MotionAnalyser::stepFrame(const kernels::Band& band, int32_t bands, int32_t thresholdSum, SwitchModel& model,
                               const AnalysisSettings& settings, midi::MidiSink& out) {
  if (frameStep_ == nullptr || evaluator_ == nullptr || model.GridW <= 0 || model.GridW > MaxGridCols || bands <= 0 ||
      bands > MaxGridRows)
    return false;
  const TSwitch& selected = model.Switches[model.SelSwitch];
  const bool selectedInGrid = selected.X >= 0 && selected.X < model.GridW;
  int32_t largest = 0;
  const kernels::FrameBands frame{
      .band = band,
      .bands = bands,
      .cells = {.colSum = nullptr, .cellMap = model.CellMap[0].data(), .level = Level[0].data(),
                .map = &MapBmp.at(0, 0), .gridW = model.GridW, .thresholdSum = thresholdSum,
                .selectedCol = selectedInGrid ? selected.X : -1, .fade = settings.Fade, .largest = &largest},
      .selectedRow = selectedInGrid ? selected.Y : -1,
      .rowSums = rowSums_[0].data(),
      .presses = rowPresses_.data()};
  if (!frameStep_(frame)) return false;
  // The controllers and the presses in the plain loop's order: row by row, in column order.
  for (int32_t row = 0; row < bands; ++row) {
    const auto& sums = rowSums_[size_t(row)];
    if (Controllers.active()) Controllers.takeRow(row, sums.data(), thresholdSum, model);
    for (uint32_t presses = rowPresses_[size_t(row)]; presses != 0; presses &= presses - 1) {
      const int32_t col = std::countr_zero(presses);
      press(model.CellMap[row][col] - 1, model, sums[size_t(col)], thresholdSum, settings, out);
    }
  }
  LastMaxSum = std::max(LastMaxSum, largest);
  return true;
}

void MotionAnalyser::evaluateBand(int32_t row, int32_t thresholdSum, SwitchModel& model,
                                  const AnalysisSettings& settings, midi::MidiSink& out) {
  const TSwitch& selected = model.Switches[model.SelSwitch];
  if (Controllers.active()) Controllers.takeRow(row, ColSum.data(), thresholdSum, model);
  if (evaluator_ != nullptr && model.GridW > 0 && model.GridW <= MaxGridCols) {
    // Levels and map bytes in vectors; the presses, rare, one by one in column order.
    const bool selectedHere = selected.Y == row && selected.X >= 0 && selected.X < model.GridW;
    int32_t largest = 0;
    uint32_t presses = evaluator_({.colSum = ColSum.data(), .cellMap = model.CellMap[row].data(),
                                   .level = Level[row].data(), .map = &MapBmp.at(row, 0), .gridW = model.GridW,
                                   .thresholdSum = thresholdSum, .selectedCol = selectedHere ? selected.X : -1,
                                   .fade = settings.Fade, .largest = &largest});
    for (; presses != 0; presses &= presses - 1) {
      const int32_t col = std::countr_zero(presses);
      const int32_t index = model.CellMap[row][col] - 1;
      press(index, model, ColSum[col], thresholdSum, settings, out);
    }
    LastMaxSum = std::max(LastMaxSum, largest);
    std::fill_n(ColSum.begin(), model.GridW, 0);
    return;
  }
  for (int32_t col = 0; col < model.GridW; ++col) {
    const int32_t n = model.CellMap[row][col];
    const int32_t S = ColSum[col];
    LastMaxSum = std::max(LastMaxSum, S);
    uint8_t& level = Level[row][col];
    if (S > thresholdSum) {
      const uint8_t before = level;
      level = FullLevel;
      // A cell that stays busy presses once; only a quiet frame re-arms it.
      if (before != FullLevel && n != 0) press(n - 1, model, S, thresholdSum, settings, out);
    } else if (level > 0 && settings.Fade) {
      --level;
    }
    uint8_t mapByte = level;
    if (n != 0) mapByte = static_cast<uint8_t>(mapByte + ((row == selected.Y && col == selected.X) ? SelectedMark : SwitchMark));
    MapBmp.at(row, col) = mapByte;
    ColSum[col] = 0;
  }
}

void MotionAnalyser::press(int32_t index, SwitchModel& model, int32_t S, int32_t thresholdSum,
                           const AnalysisSettings& settings, midi::MidiSink& out) {
  // A controller switch's motion is its value, sent after the frame; it plays no note.
  if (model.Sends[index].controller()) return;
  TSwitch& p = model.Switches[index];
  out.midiout(p.Channel, p.Note, false);
  p.Remain = settings.NoteLength;
  int32_t velocity = midi::FixedVelocity;
  if (settings.Velocity) {
    velocity = VelocityOf(settings.Curve, S, thresholdSum, model.CellSize);
    out.NoteOnVel(p.Channel, p.Note, velocity);
  } else {
    out.midiout(p.Channel, p.Note, true);
  }
  if (Observer) Observer->pressed(index, p.Note, velocity & 0x7F, p.Channel);
}

namespace {

// The plain loop's pixel work for one band, in the kernels' form, for the guarded path's
// cell sizes and widths that no vector kernel takes.
void plainBand(const kernels::Band& band, kernels::Scratch&) {
  const int32_t W = band.width;
  for (int32_t y = 0; y < band.rows; ++y) {
    const uint8_t* newRow = band.newRows + y * band.newStride;
    const uint8_t* oldRow = band.oldRows + y * band.oldStride;
    uint8_t* diffRow = band.diffRows + y * band.diffStride;
    int32_t x = 0;
    for (int32_t col = band.gridW - 1; x < W; --col) {
      const int32_t cellEnd = std::min(x + band.cellSize, W);
      int32_t sum = 0;
      for (; x < cellEnd; ++x) {
        uint8_t* d = diffRow + 3 * (W - 1 - x);
        const uint8_t* n = newRow + 3 * x;
        const uint8_t* o = oldRow + 3 * x;
        const int32_t blue = std::max(int32_t{o[0]} - int32_t{n[0]}, 0);
        const int32_t green = std::max(int32_t{o[1]} - int32_t{n[1]}, 0);
        const int32_t red = std::max(int32_t{o[2]} - int32_t{n[2]}, 0);
        d[0] = static_cast<uint8_t>(blue);
        d[1] = static_cast<uint8_t>(green);
        d[2] = static_cast<uint8_t>(red);
        sum += std::max({blue, green, red});
      }
      band.colSum[col] += sum;
    }
  }
}

}  // namespace

int32_t MotionAnalyser::sumBands(const FrameView& cur, const FrameView& old, Frame& diff, const SwitchModel& model,
                                 int32_t W, int32_t H, CellSums& sums) {
  const int32_t cellSize = model.CellSize;
  const bool vector = bandKernel_ != nullptr && (cellSize == 5 || cellSize == 8) && W >= 0 &&
                      W <= model.GridW * cellSize && cellSize <= kernels::Scratch::MaxRows;
  const kernels::BandKernel run = vector ? bandKernel_ : &plainBand;
  std::fill_n(ColSum.begin(), model.GridW, 0);
  kernels::Band band{.newRows = cur.data, .newStride = cur.stride, .oldRows = old.data, .oldStride = old.stride,
                     .diffRows = diff.data(), .diffStride = diff.stride(), .rows = cellSize, .width = W,
                     .cellSize = cellSize, .gridW = model.GridW, .colSum = ColSum.data()};
  int32_t bands = 0;
  int32_t y = 0;
  for (; y + cellSize <= H; ++bands, y += cellSize) {
    band.newRows = cur.row(y);
    band.oldRows = old.row(y);
    band.diffRows = diff.row(y);
    run(band, scratch_);
    for (int32_t c = 0; c < model.GridW; ++c) sums[bands][c] = std::exchange(ColSum[c], 0);
  }
  if (y < H) {
    band.newRows = cur.row(y);
    band.oldRows = old.row(y);
    band.diffRows = diff.row(y);
    band.rows = H - y;
    run(band, scratch_);  // their sums wait for the next frame's clear, as in the plain loop
  }
  return bands;
}

// The slide catch's comparison of cur with a frame some steps before it, into SlideSum; see
// SlideSums.h.
void MotionAnalyser::slideSums(const FrameView& cur, const FrameView& old, const SwitchModel& model, int32_t W,
                               int32_t bands) {
  kernels::slideKernelFor(kernel(model.CellSize))(
      {.cur = cur, .old = old, .width = W, .bands = bands, .cellSize = model.CellSize, .gridW = model.GridW},
      slideScratch_, SlideSum);
}

// A guard needs the whole frame's sums before the first cell is evaluated: the pixel work of
// every band comes first, then the bands are evaluated in the plain order, so presses and
// their messages keep the order they have without the guards.
void MotionAnalyser::analyseGuarded(const FrameView& cur, const FrameView& old, SwitchModel& model,
                                    const AnalysisSettings& settings, midi::MidiSink& out) {
  const int32_t cellSize = model.CellSize;
  const int32_t W = std::min({ViewWidth, cur.width, old.width});
  const int32_t H = std::min({ViewHeight, cur.height, old.height});
  const int32_t T = settings.Threshold * cellSize * cellSize;
  const int32_t bands = sumBands(cur, Room.comparedWith(cur, old, cellSize, W, H), DiffBmp, model, W, H, CellSum);

  // The cells the picture reaches: whole bands, and the columns at the right that its width feeds.
  const int32_t usedCols = std::min(model.GridW, (std::max(W, 0) + cellSize - 1) / cellSize);
  FrameVerdict verdict;
  verdict.calibrated = Guards.Calibration.appliesTo(cellSize, model.GridW);
  const auto thresholdOf = [&](int32_t r, int32_t c) {
    return Room.threshold(r, c, verdict.calibrated ? Guards.Calibration.effectiveThreshold(r, c, T) : T);
  };
  const auto movingIn = [&](const CellSums& sums) {
    int64_t moving = 0;
    for (int32_t r = 0; r < bands; ++r)
      for (int32_t c = model.GridW - usedCols; c < model.GridW; ++c)
        if (sums[r][c] > thresholdOf(r, c) && !model.Muted[r][c]) ++moving;
    return moving;
  };
  // Muted cells are not in use: a walkway left out must not hold back the performer's frames.
  int64_t inUse = int64_t{bands} * usedCols;
  if (model.AnyMuted)
    for (int32_t r = 0; r < bands; ++r)
      for (int32_t c = model.GridW - usedCols; c < model.GridW; ++c) inUse -= model.Muted[r][c];
  const int64_t share = Guards.Scene.SharePercent;
  verdict.held = Guards.Scene.On && inUse > 0 && movingIn(CellSum) * 100 > share * inUse;
  if (verdict.held) Guards.Held.add(settings.FrameTimeMs);
  Guards.HeldLastFrame = verdict.held;
  Guards.Calibration.observe(CellSum, bands, usedCols, model.GridW, cellSize, settings.FrameTimeMs, verdict.held);

  // The slower comparison needs a frame of the same size; a source that changed size has none yet.
  const FrameView& slideOld = settings.SlideOld;
  if (Guards.Slide.On && slideOld.data != nullptr && slideOld.width >= W && slideOld.height >= H && bands > 0) {
    slideSums(cur, slideOld, model, W, bands);
    verdict.slideSums = true;
    // What the brightness matching leaves of a change of the whole picture (a lamp, a large
    // step) still must not press.
    verdict.slidePresses = !verdict.held && !(inUse > 0 && movingIn(SlideSum) * 100 > share * inUse);
  }

  if (Cover.On)
    Cover.observe(cur, W, H, cellSize, model.GridW, bands, usedCols, settings.Threshold, settings.FrameTimeMs,
                  verdict.held);

  if (Room.sizeRuleApplies(model.AnyMuted)) {
    // Every cell the picture reaches counts, muted or not: a walkway's cells are part of the
    // passer-by's region, a cell without a switch part of the arm's.
    const int32_t firstCol = model.GridW - usedCols;
    for (int32_t r = 0; r < bands; ++r)
      for (int32_t c = firstCol; c < model.GridW; ++c) {
        const int32_t E = thresholdOf(r, c);
        Moving[r][c] = !verdict.held && (Cover.On ? Cover.covered(r, c)
                                                   : (CellSum[r][c] > E || (verdict.slideSums &&
                                                                            SlideSum[r][c] > Room.slowThreshold(r, c, E))));
      }
  }
  Room.shapeFrame(Moving, model.Muted, model.GridW, bands, usedCols, model.AnyMuted);
  Room.beginFrame(cur, old, cellSize, model.GridW, bands, usedCols, T, settings.FrameTimeMs);
  for (int32_t r = 0; r < bands; ++r) evaluateGuardedBand(r, T, verdict, model, settings, out);
  Room.endFrame(CellSum, verdict.slideSums ? &SlideSum : nullptr, cellSize, model.GridW, bands, usedCols, verdict.held);
}

void MotionAnalyser::evaluateGuardedBand(int32_t row, int32_t thresholdSum, const FrameVerdict& verdict,
                                         SwitchModel& model, const AnalysisSettings& settings, midi::MidiSink& out) {
  const int32_t cellSize = model.CellSize;
  const TSwitch& selected = model.Switches[model.SelSwitch];
  const NoiseCalibration& calibration = Guards.Calibration;
  const bool marks = verdict.calibrated && calibration.marksShown();
  const auto writeMap = [&](int32_t col, int32_t n, uint8_t level) {
    uint8_t mapByte = level;
    if (marks && calibration.noise(row, col) > thresholdSum) mapByte = static_cast<uint8_t>(mapByte + CalibratedMark);
    if (n != 0) mapByte = static_cast<uint8_t>(mapByte + ((row == selected.Y && col == selected.X) ? SelectedMark : SwitchMark));
    MapBmp.at(row, col) = mapByte;
  };
  for (int32_t col = 0; col < model.GridW; ++col) {
    const int32_t n = model.CellMap[row][col];
    const bool plays = n != 0 && !model.Muted[row][col];
    const int32_t S = CellSum[row][col];
    const int32_t E =
        Room.threshold(row, col, verdict.calibrated ? calibration.effectiveThreshold(row, col, thresholdSum) : thresholdSum);
    if (!model.Muted[row][col]) LastMaxSum = std::max(LastMaxSum, S);  // the readout is of what can play
    if (Controllers.active() && n != 0 && model.Sends[n - 1].controller())
      Controllers.take(n - 1, plays && !verdict.held ? ControllerAmount(S, E, cellSize) : 0);
    uint8_t& level = Level[row][col];
    if (Cover.On) {
      evaluateCovered(row, col, n, plays, thresholdSum, verdict, model, settings, out);
      writeMap(col, n, level);
      continue;
    }
    uint8_t& spent = Guards.Slide.Spent[row][col];
    const int32_t slow = verdict.slideSums ? SlideSum[row][col] : 0;
    if (verdict.slideSums && slow <= E) spent = 0;
    if (S > E) {
      // In a held frame the cell changed with the whole picture: its level neither rises nor
      // fades, so a hand that keeps moving over it presses in the next frame, and a cell
      // already at full level does not press again.
      if (!Room.shapeAllows(row, col)) {
        // Inside a region larger than a hand, below its top: a passer-by or a large body. Like a
        // held frame, the level stays; a hand that comes to the region's top presses then.
        spent = 1;
      } else if (!verdict.held) {
        const uint8_t before = level;
        level = FullLevel;
        spent = 1;  // the slower comparison will see this motion for some steps yet
        if (before != FullLevel && plays && Room.mayPress(row, col, settings.FrameTimeMs))
          press(n - 1, model, S, E, settings, out);
      }
    } else if (verdict.slidePresses && spent == 0 && slow > Room.slowThreshold(row, col, E) &&
               !Room.shapeAllows(row, col)) {
      spent = 1;  // a body's slow motion: the size rule's region is not a hand
    } else if (verdict.slidePresses && spent == 0 && slow > Room.slowThreshold(row, col, E)) {
      // A hand that slid in over the last steps.
      const uint8_t before = level;
      level = FullLevel;
      spent = 1;
      if (before != FullLevel && plays && Room.mayPress(row, col, settings.FrameTimeMs))
        press(n - 1, model, slow, E, settings, out);
    } else if (level > 0 && settings.Fade) {
      --level;
    }
    writeMap(col, n, level);
  }
}

// A cell plays when the hand has come to cover it, however slowly; it shows full while covered.
void MotionAnalyser::evaluateCovered(int32_t row, int32_t col, int32_t n, bool plays, int32_t thresholdSum,
                                     const FrameVerdict& verdict, SwitchModel& model, const AnalysisSettings& settings,
                                     midi::MidiSink& out) {
  uint8_t& level = Level[row][col];
  if (Cover.covered(row, col) && !verdict.held) {
    if (Cover.entered(row, col)) {
      // Inside a region larger than a hand, below its top, the cell is spent as well: a passer-by
      // that the performer's body cuts in two must not press it from the other part.
      Cover.spend(row, col);
      // Its darkening against the room is the press's strength; a cell covered by pixels just past
      // the threshold is the softest press.
      if (plays && Room.shapeAllows(row, col))
        press(n - 1, model, std::max(Cover.darkening(row, col), thresholdSum + 1), thresholdSum, settings, out);
    }
    level = FullLevel;
  } else if (level > 0 && settings.Fade) {
    --level;
  }
}

}  // namespace quavomat
