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
}  // namespace quavomat::engine
