/*
 * Turns areas of grid cells into text and back, and into the per-cell flags of a CellMask and
 * back. parseCellArea checks only the form and the order of the numbers, since it is given no
 * grid; cellAreaProblem tests an area against a grid's size. markArea sets the flags of one area,
 * and coverOf gathers marked cells into rectangles again. Nothing is kept between calls.
 */
#include "layout/CellAreas.h"

#include <charconv>

namespace quavomat {

namespace {

// "N" or "N-M" of up to four digits each; false when it is not.
bool parseRange(std::string_view text, int32_t& first, int32_t& last) {
  // The digit check rejects signs and blanks, and the four-digit limit keeps the value at 9999 or
  // below, so from_chars cannot overflow here.
  const auto number = [](std::string_view digits, int32_t& value) {
    if (digits.empty() || digits.size() > 4) return false;
    for (const char c : digits)
      if (c < '0' || c > '9') return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return true;
  };
  // The first dash splits the text: "1-2-3" leaves "2-3" as the second number, which fails on its
  // dash, and "-5" fails on its empty first half.
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    if (!number(text, first)) return false;
    last = first;
    return true;
  }
  return number(text.substr(0, dash), first) && number(text.substr(dash + 1), last);
}

}  // namespace

std::optional<CellArea> parseCellArea(std::string_view text, std::string& problem) {
  const std::string quoted = "'" + std::string(text) + "'";
  const size_t colon = text.find(':');
  CellArea a;
  if (colon == std::string_view::npos || !parseRange(text.substr(0, colon), a.firstColumn, a.lastColumn) ||
      !parseRange(text.substr(colon + 1), a.firstRow, a.lastRow)) {
    problem = quoted + " is not an area COLUMNS:ROWS such as 0-31:20-23 or 5:3";
    return std::nullopt;
  }
  if (a.firstColumn > a.lastColumn) {
    problem = quoted + ": column " + std::to_string(a.firstColumn) + " comes after " + std::to_string(a.lastColumn);
    return std::nullopt;
  }
  if (a.firstRow > a.lastRow) {
    problem = quoted + ": row " + std::to_string(a.firstRow) + " comes after " + std::to_string(a.lastRow);
    return std::nullopt;
  }
  return a;
}

std::string cellAreaProblem(const CellArea& a, int32_t gridW, int32_t gridH) {
  // Testing the last column and row is enough for a parsed area, whose numbers are never negative
  // and never descend.
  if (a.lastColumn < gridW && a.lastRow < gridH) return {};
  return "'" + cellAreaText(a) + "' lies outside the grid of " + std::to_string(gridW) + " x " +
         std::to_string(gridH) + " cells (columns 0.." + std::to_string(gridW - 1) + ", rows 0.." +
         std::to_string(gridH - 1) + ")";
}

std::string cellAreaText(const CellArea& a) {
  const auto range = [](int32_t first, int32_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
  };
  return range(a.firstColumn, a.lastColumn) + ":" + range(a.firstRow, a.lastRow);
}

CellMask regridded(const CellMask& mask, int32_t fromCellSize, int32_t toCellSize) {
  CellMask out{};
  if (fromCellSize <= 0 || toCellSize <= 0) return out;
  // From 8-pixel to 5-pixel cells, new column 10 has its centre at pixel 52 and so reads old
  // column 6.
  for (int32_t r = 0; r < ViewHeight / toCellSize; ++r)
    for (int32_t c = 0; c < ViewWidth / toCellSize; ++c)
      out[r][c] = mask[(r * toCellSize + toCellSize / 2) / fromCellSize][(c * toCellSize + toCellSize / 2) / fromCellSize];
  return out;
}

void markArea(CellMask& mask, const CellArea& a) {
  for (int32_t r = a.firstRow; r <= a.lastRow && r < MaxGridRows; ++r)
    for (int32_t c = a.firstColumn; c <= a.lastColumn && c < MaxGridCols; ++c) mask[r][c] = 1;
}

std::vector<CellArea> coverOf(const CellMask& mask, int32_t gridW, int32_t gridH) {
  std::vector<CellArea> out;
  std::vector<size_t> open, next;  // the areas that reach the row above
  for (int32_t r = 0; r < gridH; ++r) {
    next.clear();
    for (int32_t c = 0; c < gridW;) {
      if (mask[r][c] == 0) {
        ++c;
        continue;
      }
      const int32_t first = c;
      while (c < gridW && mask[r][c] != 0) ++c;
      const int32_t last = c - 1;
      size_t found = out.size();
      for (const size_t i : open)
        if (out[i].firstColumn == first && out[i].lastColumn == last) found = i;
      if (found == out.size()) out.push_back({first, last, r, r});
      out[found].lastRow = r;
      next.push_back(found);
    }
    // Only areas seen in this row stay open, so one unmarked row ends an area and the same columns
    // start a new one below it.
    open.swap(next);
  }
  return out;
}

}  // namespace quavomat
