// Mouse presses and drags at any position, mixed with layout and grid changes; the cell
// map must stay consistent with the switch table after every step.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>

#include "FuzzCheck.h"
#include "layout/Patterns.h"
#include "layout/SwitchEditing.h"
#include "midi/MidiOut.h"

using namespace quavomat;

namespace {

constexpr int32_t kUnwritten = std::numeric_limits<int32_t>::min();

// How many switches a layout writes (entries 0 .. n - 1): lay it out once more on a
// table that starts out unwritten and see where the writes stop.
int32_t laidOutCount(bool small, int32_t pattern, int32_t chord) {
  SwitchModel probe;
  MapBitmap map;
  midi::MidiOut out;
  for (TSwitch& s : probe.Switches) s.X = s.Y = kUnwritten;
  probe.SetGridSize(small, map);
  SetPattern(pattern, chord, probe, out);
  int32_t n = 0;
  while (n < SwitchCount && (probe.Switches[n].X != kUnwritten || probe.Switches[n].Y != kUnwritten)) ++n;
  for (int32_t i = n; i < SwitchCount; ++i)
    FUZZ_CHECK(probe.Switches[i].X == kUnwritten && probe.Switches[i].Y == kUnwritten,
               "pattern %d writes switch %d but not switch %d", pattern, i, n);
  return n;
}

void checkInvariants(const SwitchModel& m, int32_t laidOut, const char* step) {
  FUZZ_CHECK(m.SelSwitch >= 0 && m.SelSwitch < laidOut, "after %s: selected switch %d of %d", step, m.SelSwitch,
             laidOut);
  int named[SwitchCount] = {};
  for (int32_t r = 0; r < m.GridH; ++r)
    for (int32_t c = 0; c < m.GridW; ++c) {
      const int32_t n = m.CellMap[r][c];
      if (n == 0) continue;
      FUZZ_CHECK(n >= 1 && n <= laidOut, "after %s: cell (%d, %d) names switch %d of %d", step, c, r, n, laidOut);
      const TSwitch& s = m.Switches[n - 1];
      FUZZ_CHECK(s.X == c && s.Y == r, "after %s: cell (%d, %d) names switch %d, which is at (%d, %d)", step, c, r,
                 n - 1, s.X, s.Y);
      FUZZ_CHECK(++named[n - 1] == 1, "after %s: switch %d is named by two cells", step, n - 1);
    }
  for (int32_t i = 0; i < laidOut; ++i) {
    const TSwitch& s = m.Switches[i];
    FUZZ_CHECK(s.X >= 0 && s.X < m.GridW && s.Y >= 0 && s.Y < m.GridH,
               "after %s: switch %d at (%d, %d) is outside the %d x %d grid", step, i, s.X, s.Y, m.GridW, m.GridH);
  }
}

// Positions mostly near the view, sometimes anywhere an int can reach.
int32_t position(FuzzedDataProvider& fdp) {
  if (fdp.ConsumeIntegralInRange<int>(0, 7) == 0) return fdp.ConsumeIntegral<int32_t>();
  return fdp.ConsumeIntegralInRange<int32_t>(-40, 200);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  SwitchModel model;
  MapBitmap map;
  midi::MidiOut out;
  bool small = true;
  int32_t pattern = 0;
  int32_t chord = 0;
  // As at start-up: the small grid and layout 0.
  model.SetGridSize(small, map);
  SetPattern(pattern, chord, model, out);
  int32_t laidOut = laidOutCount(small, pattern, chord);
  checkInvariants(model, laidOut, "start-up");

  while (fdp.remaining_bytes() > 0) {
    switch (fdp.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: {  // a switch-size change re-applies the layout
        small = fdp.ConsumeBool();
        model.SetGridSize(small, map);
        SetPattern(pattern, chord, model, out);
        laidOut = laidOutCount(small, pattern, chord);
        checkInvariants(model, laidOut, "a grid change");
        break;
      }
      case 1: {
        // Patterns outside 0 .. 8 are refused and leave everything as it was.
        const int32_t p = fdp.ConsumeIntegralInRange<int32_t>(-1, PatternCount);
        const int32_t c = fdp.ConsumeIntegralInRange<int32_t>(0, 11);
        if (SetPattern(p, c, model, out)) {
          pattern = p;
          chord = c;
          laidOut = laidOutCount(small, pattern, chord);
        }
        checkInvariants(model, laidOut, "a layout");
        break;
      }
      case 2: {
        const auto button = static_cast<MouseButton>(fdp.ConsumeIntegralInRange<int>(0, 2));
        const int32_t x = position(fdp);
        const int32_t y = position(fdp);
        PaintBox2MouseDown(button, x, y, model, out);
        checkInvariants(model, laidOut, "a mouse press");
        break;
      }
      default: {  // drags are the common case
        const bool held = fdp.ConsumeIntegralInRange<int>(0, 7) != 0;
        const int32_t x = position(fdp);
        const int32_t y = position(fdp);
        PaintBox2MouseMove(held, x, y, model, out);
        checkInvariants(model, laidOut, "a mouse move");
        break;
      }
    }
  }
  return 0;
}
