#pragma once
// How strongly a cell moved, as MIDI values: the velocity of a press through the player's
// curve, and the controller value of a controller switch with its smoothing. The formulas are
// docs/instrument-format.md's. Pure arithmetic in whole numbers, except the smoother's state;
// UI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/MessageSink.h"
#include "layout/SwitchModel.h"

namespace quavomat {

// The curve from the strength of a press to its velocity, with "強弱を付ける" on.
enum class VelocityShape : uint8_t {
  Linear,  // 5 just above the threshold to 125 at the largest sum, in a straight line
  Soft,    // the square root: gentle motion already plays loud
  Hard,    // the square: only strong motion plays loud
  Range,   // a straight line from Min to Max
};

struct VelocityCurve {
  VelocityShape Shape = VelocityShape::Linear;
  int32_t Min = 1;    // 1..127, Range only
  int32_t Max = 127;  // Min..127, Range only
  friend bool operator==(const VelocityCurve&, const VelocityCurve&) = default;
};

// "linear", "soft", "hard", "range": the names the instrument file uses.
const char* VelocityShapeName(VelocityShape shape);
std::optional<VelocityShape> ParseVelocityShape(std::string_view name);

// The velocity of a press whose cell summed S over a threshold sum T (S > T), in cells of
// cellSize pixels: 1..127. Linear is the program's own formula, to the bit.
int32_t VelocityOf(const VelocityCurve& curve, int32_t S, int32_t T, int32_t cellSize);

// A controller switch's amount of motion: 0 while S is not above T, rising in a straight line
// to 127 at the largest sum a cell can have (255 per pixel), the velocity's scale.
int32_t ControllerAmount(int32_t S, int32_t T, int32_t cellSize);

// The controller switches' values from frame to frame. Each analysed frame the analysis puts
// each controller switch's amount in with take(); send() then moves every switch's value
// towards it, limited by its attack or release, and sends a control change on the switch's
// channel when the value (rounded) changes. A switch that stops being a controller, or sends
// on another channel or controller since, first returns its old controller to 0.
class ControllerSwitches {
 public:
  // Starts a frame: every amount 0 until taken. Returns whether send() has anything to do,
  // so that a layout without controllers costs nothing more.
  bool beginFrame(const SwitchModel& model);
  bool active() const { return active_; }
  void take(int32_t index, int32_t amount) { amount_[index] = amount; }
  // The row's controller switches' amounts from the row's sums.
  void takeRow(int32_t row, const int32_t* sums, int32_t thresholdSum, const SwitchModel& model);
  // framesPerSecond: how far one frame moves the values (15, or 30 or 60 for a fast camera).
  void send(const SwitchModel& model, int32_t framesPerSecond, midi::MidiSink& out);

  // Every controller not at 0 goes back to 0 now, for a silence (a panic, a lost input, a
  // change of output); the values start from 0 again.
  void releaseAll(midi::MidiSink& out);

  // The value last sent for a switch (0 before any).
  int32_t sent(int32_t index) const { return switches_[index].Sent; }

 private:
  static constexpr int32_t Unit = 1000;  // values are kept in thousandths, so slow ramps move every frame
  struct State {
    int32_t Value = 0;  // thousandths, 0..127000
    int32_t Sent = 0;
    int32_t Channel = -1;  // where it sends; -1: nowhere yet
    int32_t Controller = -1;
  };
  std::array<int32_t, SwitchCount> amount_{};
  std::array<State, SwitchCount> switches_{};
  bool active_ = false;
};

}  // namespace quavomat
