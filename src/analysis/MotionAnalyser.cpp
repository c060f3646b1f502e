#include "analysis/MotionAnalyser.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quavomat {

namespace {

const kernels::KernelEntry* entryOf(AnalysisKernel kernel) {
  for (const kernels::KernelEntry& e : kernels::vectorKernels())
    if (e.kind == kernel) return &e;
  return nullptr;
}

}  // namespace

AnalysisKernel MotionAnalyser::FastestKernel() {
  // The CPU does not change while we run: look once.
  static const AnalysisKernel fastest = [] {
    __builtin_cpu_init();
    for (const kernels::KernelEntry& e : kernels::vectorKernels())
      if (e.supported()) return e.kind;
    return AnalysisKernel::Reference;
  }();
  return fastest;
}

bool MotionAnalyser::KernelSupported(AnalysisKernel kernel) {
  if (kernel == AnalysisKernel::Reference) return true;
  const kernels::KernelEntry* e = entryOf(kernel);
  return e != nullptr && e->supported();
}

const char* MotionAnalyser::KernelName(AnalysisKernel kernel) {
  if (kernel == AnalysisKernel::Reference) return "reference";
  const kernels::KernelEntry* e = entryOf(kernel);
  return e != nullptr ? e->name : "unknown";
}

MotionAnalyser::MotionAnalyser() : MotionAnalyser(FastestKernel()) {}

MotionAnalyser::MotionAnalyser(AnalysisKernel kernel) : kernel_(kernel) {
  if (!KernelSupported(kernel))
    throw std::invalid_argument(std::string("analysis kernel \"") + KernelName(kernel) +
                                "\" is not supported by this processor or build");
  if (kernel != AnalysisKernel::Reference) bandKernel_ = entryOf(kernel)->run;
}

void MotionAnalyser::CountDownNotes(SwitchModel& model, midi::MidiSink& out) {
  // Every record is visited, used by the layout or not: an earlier layout's note may
  // still be counting down.
  for (TSwitch& s : model.Switches) {
    if (s.Remain == 0) continue;
    if (--s.Remain == 0) out.midiout(s.Channel, s.Note, false);
  }
}

void MotionAnalyser::AnalyseFrame(const FrameView& cur, const FrameView& old, SwitchModel& model,
                                  const AnalysisSettings& settings, midi::MidiSink& out) {
  const int32_t cellSize = model.CellSize;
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

void MotionAnalyser::evaluateBand(int32_t row, int32_t thresholdSum, SwitchModel& model,
                                  const AnalysisSettings& settings, midi::MidiSink& out) {
  const int32_t cellSize = model.CellSize;
  const TSwitch& selected = model.Switches[model.SelSwitch];
  for (int32_t col = 0; col < model.GridW; ++col) {
    const int32_t n = model.CellMap[row][col];
    const int32_t S = ColSum[col];
    uint8_t& level = Level[row][col];
    if (S > thresholdSum) {
      const uint8_t before = level;
      level = FullLevel;
      // A cell that stays busy presses once; only a quiet frame re-arms it.
      if (before != FullLevel && n != 0) {
        TSwitch& p = model.Switches[n - 1];
        out.midiout(p.Channel, p.Note, false);
        p.Remain = settings.NoteLength;
        if (settings.Velocity) {
          // S <= 255 * cellSize^2 and S > T, so the divisor is positive here: 5..125.
          const int32_t v = (S - thresholdSum) * 120 / (255 * cellSize * cellSize - thresholdSum) + 5;
          out.NoteOnVel(p.Channel, p.Note, v);
        } else {
          out.midiout(p.Channel, p.Note, true);
        }
      }
    } else if (level > 0) {
      --level;
    }
    uint8_t mapByte = level;
    if (n != 0) mapByte = static_cast<uint8_t>(mapByte + ((row == selected.Y && col == selected.X) ? SelectedMark : SwitchMark));
    MapBmp.at(row, col) = mapByte;
    ColSum[col] = 0;
  }
}

}  // namespace quavomat
