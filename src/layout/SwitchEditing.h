#pragma once
// Picking and dragging switches on the 160 x 120 switch-map view. The window forwards
// its mouse events here with pixel positions relative to the view. UI thread only.

#include <cstdint>

#include "layout/SwitchModel.h"
#include "core/MessageSink.h"

namespace quavomat {

enum class MouseButton { Left, Right, Middle };

// A left press on a switch selects it and sends nothing; a left press on an empty cell
// moves the selected switch there after a note-off for its note. Other buttons do
// nothing. Positions beyond the view (a drag past its edge) count as the nearest pixel
// inside it. Returns true when a switch was selected, so the caller shows
// PointNumberText(model.SelSwitch).
// Throws std::logic_error when the grid size has not been set.
bool PaintBox2MouseDown(MouseButton button, int32_t x, int32_t y, SwitchModel& model, midi::MidiSink& out);

// With the left button held, the same as a left press at the position; otherwise nothing.
bool PaintBox2MouseMove(bool leftHeld, int32_t x, int32_t y, SwitchModel& model, midi::MidiSink& out);

}  // namespace quavomat
