/*
 * Changes the grid's cell size while carrying the muted cells over to it, and formats a switch's
 * number for display.
 */
#include "layout/SwitchModel.h"

#include "layout/CellAreas.h"

#include <string>

namespace quavomat {

void SwitchModel::SetGridSize(bool small, MapBitmap& map) {
  const int32_t oldSize = CellSize;
  CellSize = small ? 5 : 8;
  GridW = ViewWidth / CellSize;
  GridH = ViewHeight / CellSize;
  map.resize(GridW, GridH);
  if (!AnyMuted || oldSize == CellSize || oldSize <= 0) return;
  SetMuted(regridded(Muted, oldSize, CellSize));
}

void SwitchModel::SetMuted(const CellMask& cells) {
  // The old flags go before cells is read, so cells must not be Muted itself.
  Muted = {};
  AnyMuted = false;
  for (int32_t r = 0; r < GridH; ++r)
    for (int32_t c = 0; c < GridW; ++c)
      if (cells[r][c] != 0) Muted[r][c] = 1, AnyMuted = true;
}

// Switch 17 gives "2-1".
std::string PointNumberText(int32_t selSwitch) {
  return std::to_string(selSwitch / SwitchesPerSlot + 1) + "-" + std::to_string(selSwitch % SwitchesPerSlot);
}

}  // namespace quavomat
