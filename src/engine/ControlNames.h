#pragma once
// The panel's controls by the names remote control (OSC, MIDI) gives them: threshold, pattern,
// chord, program1..program3, length, switch-time, random-instruments, random-chord, velocity,
// large-switches. large-switches names CheckBox2 (small switches): its sense is the opposite
// of the control's value, as --large-switches is.

#include <optional>
#include <string_view>

#include "engine/Engine.h"

namespace quavomat::engine {
// The names remote control uses for the panel's controls.
std::optional<Control> controlByName(std::string_view name);
std::string_view controlName(Control control);
// Whether the name speaks of the control turned round (large-switches: 1 is CheckBox2 cleared).
constexpr bool namedTurnedRound(Control control) { return control == Control::SmallSwitches; }
// A check box's value as its name speaks of it, or the other way round: the same turn both ways.
constexpr int32_t asNamed(Control control, int32_t value) {
  return namedTurnedRound(control) ? (value != 0 ? 0 : 1) : value;
}
}  // namespace quavomat::engine
