#pragma once
// The names remote control uses for the panel's controls, one per control: threshold, pattern,
// chord, program1, program2, program3, length, switch-time, random-instruments, random-chord,
// velocity, large-switches (the command line's option names for the same controls).

#include <optional>
#include <string_view>

#include "engine/Engine.h"

namespace quavomat::engine {
// The names remote control uses for the panel's controls.
std::optional<Control> controlByName(std::string_view name);
std::string_view controlName(Control control);
}  // namespace quavomat::engine
