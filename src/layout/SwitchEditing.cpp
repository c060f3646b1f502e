#include "layout/SwitchEditing.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quavomat {

bool PaintBox2MouseDown(MouseButton button, int32_t x, int32_t y, SwitchModel& model, midi::MidiSink& out) {
  if (button != MouseButton::Left) return false;
  if (model.CellSize <= 0)
    throw std::logic_error("PaintBox2MouseDown: cell size " + std::to_string(model.CellSize) +
                           "; set the grid size first");

  // The view keeps sending moves while a held button drags past its edge; the switch
  // follows to the border cell instead of leaving the grid.
  const int32_t column = std::clamp(x, 0, ViewWidth - 1) / model.CellSize;
  const int32_t row = std::clamp(y, 0, ViewHeight - 1) / model.CellSize;

  const int32_t n = model.CellMap[row][column];
  if (n != 0) {
    model.SelSwitch = n - 1;
    return true;
  }

  TSwitch& s = model.Switches[model.SelSwitch];
  out.midiout(s.Channel, s.Note, false);
  model.CellMap[s.Y][s.X] = 0;
  s.X = column;
  s.Y = row;
  model.CellMap[row][column] = model.SelSwitch + 1;
  return false;
}

bool PaintBox2MouseMove(bool leftHeld, int32_t x, int32_t y, SwitchModel& model, midi::MidiSink& out) {
  if (!leftHeld) return false;
  return PaintBox2MouseDown(MouseButton::Left, x, y, model, out);
}

}  // namespace quavomat
