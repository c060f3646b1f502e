/*
 * Derives the grid from the cell size and formats switch numbers.
 */
#include "layout/SwitchModel.h"

#include <string>

namespace quavomat {

void SwitchModel::SetGridSize(bool small, MapBitmap& map) {
  CellSize = small ? 5 : 8;
  GridW = ViewWidth / CellSize;
  GridH = ViewHeight / CellSize;
  map.resize(GridW, GridH);
}

std::string PointNumberText(int32_t selSwitch) {
  // Switch 17 gives "2-1": 17 / 16 + 1, then 17 % 16.
  return std::to_string(selSwitch / SwitchesPerSlot + 1) + "-" + std::to_string(selSwitch % SwitchesPerSlot);
}

}  // namespace quavomat
