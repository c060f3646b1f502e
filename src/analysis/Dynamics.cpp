/*
 * Turns a cell's summed darkening into MIDI numbers: a velocity for a press, and a smoothed value
 * for a controller switch. Both measure how far the sum lies between the threshold sum and the
 * largest sum possible. For controllers a frame runs in a fixed order: beginFrame clears the
 * amounts, takeRow fills them, and send moves each stored value towards its amount and emits a
 * message only when the rounded value changes.
 */
#include "analysis/Dynamics.h"

#include <algorithm>
#include <cmath>

namespace quavomat {

namespace {

struct ShapeName {
  VelocityShape shape;
  const char* name;
};
constexpr ShapeName ShapeNames[] = {
    {VelocityShape::Linear, "linear"},
    {VelocityShape::Soft, "soft"},
    {VelocityShape::Hard, "hard"},
    {VelocityShape::Range, "range"},
};

// Rounded-down root of a non-negative n; the loops correct the floating-point estimate to the
// exact whole number.
int64_t squareRoot(int64_t n) {
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

// The largest sum a cell can have: every pixel darkened from white to black.
int32_t largestSum(int32_t cellSize) { return 255 * cellSize * cellSize; }

}  // namespace

const char* VelocityShapeName(VelocityShape shape) {
  for (const ShapeName& s : ShapeNames)
    if (s.shape == shape) return s.name;
  return "linear";
}

std::optional<VelocityShape> ParseVelocityShape(std::string_view name) {
  for (const ShapeName& s : ShapeNames)
    if (name == s.name) return s.shape;
  return std::nullopt;
}

int32_t VelocityOf(const VelocityCurve& curve, int32_t S, int32_t T, int32_t cellSize) {
  const int32_t span = largestSum(cellSize) - T;
  if (curve.Shape == VelocityShape::Linear) {
    // S <= 255 * cellSize^2 and S > T, so the divisor is positive here: 5..125.
    return (S - T) * 120 / span + 5;
  }
  // A press needs S > T, so a threshold at the largest sum never gets here; stay in range anyway.
  if (span <= 0) return curve.Shape == VelocityShape::Range ? curve.Max : 125;
  const int64_t excess = std::clamp<int64_t>(int64_t{S} - T, 0, span);
  int64_t v = 0;
  switch (curve.Shape) {
    case VelocityShape::Linear:
      break;
    case VelocityShape::Soft:
      // Scaling by 120 squared inside the root makes it run 0..120. With T 375, S 1875 and 5-pixel
      // cells, span is 6000 and excess 1500: root of 3600 is 60, velocity 65, where Linear gives
      // 35 and Hard 12.
      v = 5 + squareRoot(excess * 120 * 120 / span);
      break;
    case VelocityShape::Hard:
      // Needs 64 bits: with 8-pixel cells the product can pass 30 thousand million.
      v = 5 + excess * excess * 120 / (int64_t{span} * span);
      break;
    case VelocityShape::Range:
      v = curve.Min + excess * (curve.Max - curve.Min) / span;
      break;
  }
  // Never 0, since a MIDI note-on with velocity 0 means note off.
  return static_cast<int32_t>(std::clamp<int64_t>(v, 1, 127));
}

int32_t ControllerAmount(int32_t S, int32_t T, int32_t cellSize) {
  const int32_t span = largestSum(cellSize) - T;
  if (S <= T || span <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(int64_t{S - T} * 127 / span, 127));
}

bool ControllerSwitches::beginFrame(const SwitchModel& model) {
  active_ = false;
  // A switch that still holds a channel counts too, so send() runs once more to return its old
  // controller to 0.
  for (int32_t i = 0; i < SwitchCount && !active_; ++i)
    active_ = model.Sends[i].controller() || switches_[i].Channel >= 0;
  if (active_) amount_.fill(0);
  return active_;
}

void ControllerSwitches::takeRow(int32_t row, const int32_t* sums, int32_t thresholdSum, const SwitchModel& model) {
  for (int32_t col = 0; col < model.GridW; ++col) {
    // Map entries are switch number plus one; 0 is a cell without a switch.
    const int32_t n = model.CellMap[row][col];
    if (n != 0 && model.Sends[n - 1].controller()) amount_[n - 1] = ControllerAmount(sums[col], thresholdSum, model.CellSize);
  }
}

void ControllerSwitches::send(const SwitchModel& model, int32_t framesPerSecond, midi::MidiSink& out) {
  if (!active_) return;
  const int64_t fps = std::max(framesPerSecond, 1);
  // Thousandths one frame may move for a time of ms over the whole range; 0 ms: no limit.
  const auto stepFor = [fps](int32_t ms) -> int64_t {
    // At 30 frames per second and 500 ms a step is 8466, so the full range takes 16 frames. The
    // minimum of 1 keeps very long times moving.
    return ms <= 0 ? int64_t{127} * Unit : std::max<int64_t>(int64_t{127} * Unit * 1000 / (fps * ms), 1);
  };
  for (int32_t i = 0; i < SwitchCount; ++i) {
    const SwitchSend& send = model.Sends[i];
    State& s = switches_[i];
    const int32_t channel = model.Switches[i].Channel;
    if (!send.controller() || channel != s.Channel || send.Controller != s.Controller) {
      // What the old controller was left at would stay there for good.
      if (s.Channel >= 0 && s.Sent != 0) out.send(midi::controlChange(s.Channel, s.Controller, 0));
      // Channel goes back to -1, so a switch that is no longer a controller stops keeping
      // beginFrame() active.
      s = {};
      if (!send.controller()) continue;
      s.Channel = channel;
      s.Controller = send.Controller;
    }
    const int32_t target = amount_[i] * Unit;
    if (target > s.Value)
      s.Value = static_cast<int32_t>(std::min<int64_t>(target, s.Value + stepFor(send.AttackMs)));
    else
      s.Value = static_cast<int32_t>(std::max<int64_t>(target, s.Value - stepFor(send.ReleaseMs)));
    const int32_t value = (s.Value + Unit / 2) / Unit;
    if (value == s.Sent) continue;
    out.send(midi::controlChange(channel, send.Controller, value));
    s.Sent = value;
  }
}

void ControllerSwitches::releaseAll(midi::MidiSink& out) {
  for (State& s : switches_) {
    if (s.Channel >= 0 && s.Sent != 0) out.send(midi::controlChange(s.Channel, s.Controller, 0));
    s = {};
  }
}

}  // namespace quavomat
