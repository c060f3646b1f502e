/*
 * Maps the panel's controls to their remote-control names and back through one constant table.
 * Name to control is a linear search; control to name is a direct index, which works only while
 * row i holds control i.
 */
#include "engine/ControlNames.h"

#include <array>
#include <utility>

namespace quavomat::engine {
namespace {

// In the order of Control, which is the panel's.
constexpr std::array<std::pair<Control, std::string_view>, ControlCount> Names{{
    {Control::Threshold, "threshold"},
    {Control::Pattern, "pattern"},
    {Control::Chord, "chord"},
    {Control::Program1, "program1"},
    {Control::Program2, "program2"},
    {Control::Program3, "program3"},
    {Control::NoteLength, "length"},
    {Control::SwitchTime, "switch-time"},
    {Control::RandomInstruments, "random-instruments"},
    {Control::RandomChord, "random-chord"},
    {Control::Velocity, "velocity"},
    {Control::SmallSwitches, "large-switches"},
}};

// A forgotten last row would be value-initialised to control 0, which fails the comparison here
// and stops the build.
constexpr bool inControlOrder() {
  for (size_t i = 0; i < Names.size(); ++i)
    if (static_cast<size_t>(Names[i].first) != i) return false;
  return true;
}
static_assert(inControlOrder(), "one name per control, in the order of Control");

}  // namespace

// The match is exact, case included; an unknown name gives nullopt.
std::optional<Control> controlByName(std::string_view name) {
  for (const auto& [control, text] : Names)
    if (text == name) return control;
  return std::nullopt;
}

std::string_view controlName(Control control) { return Names[static_cast<size_t>(control)].second; }

}  // namespace quavomat::engine
