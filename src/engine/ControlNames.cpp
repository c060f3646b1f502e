#include "engine/ControlNames.h"

#include <array>

namespace quavomat::engine {
namespace {

// In the order of Control.
constexpr std::array<std::string_view, ControlCount> Names = {
    "threshold", "pattern",     "chord",  "program1", "program2",           "program3",
    "length",    "switch-time", "random-instruments", "random-chord", "velocity", "large-switches",
};

}  // namespace

std::optional<Control> controlByName(std::string_view name) {
  for (size_t i = 0; i < Names.size(); ++i)
    if (Names[i] == name) return static_cast<Control>(i);
  return std::nullopt;
}

std::string_view controlName(Control control) { return Names[static_cast<size_t>(control)]; }

}  // namespace quavomat::engine
