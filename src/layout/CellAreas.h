#pragma once
// Areas of the switch grid written as text, for the muted cells of an instrument file and of the
// command line: "COLUMNS:ROWS", each a cell number or a range FIRST-LAST counted from 0 at the
// left and the top of the switch map, e.g. "0-31:20-23" (the bottom four rows of the small
// grid) or "5:3" (one cell). Any thread, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/SwitchModel.h"

namespace quavomat {

struct CellArea {
  int32_t firstColumn = 0;
  int32_t lastColumn = 0;
  int32_t firstRow = 0;
  int32_t lastRow = 0;
  friend bool operator==(const CellArea&, const CellArea&) = default;
};

// The area, or nothing and the problem in words (naming the text).
std::optional<CellArea> parseCellArea(std::string_view text, std::string& problem);
// Why the area does not lie within a grid of gridW x gridH cells; empty when it does.
std::string cellAreaProblem(const CellArea& area, int32_t gridW, int32_t gridH);
std::string cellAreaText(const CellArea& area);

// The same part of the picture on a grid of another cell size: a new cell is marked when the old
// cell under its centre was.
CellMask regridded(const CellMask& mask, int32_t fromCellSize, int32_t toCellSize);

// Marks the area's cells (which must lie within the largest grid).
void markArea(CellMask& mask, const CellArea& area);
// Rectangles that cover exactly the marked cells of a gridW x gridH grid, in the order of their
// top-left cells, row by row: runs of a row that continue the same run of the row above extend it.
std::vector<CellArea> coverOf(const CellMask& mask, int32_t gridW, int32_t gridH);

}  // namespace quavomat
