/*
 * Lays out the switches for a numbered pattern. SetPattern checks its arguments, silences the
 * output, empties the model's grid and then calls one function from a table indexed by the
 * pattern. That function works out cells from GridW and GridH, writes each switch and its map
 * entry through Place, and returns the control groups to enable. Switches that a pattern does not
 * place keep their old position and note but have no cell in the map.
 */
#include "layout/Patterns.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "layout/Chords.h"

namespace quavomat {
namespace {

// Later writes win a shared cell: the arc on the 20 x 15 grid relies on it.
void Place(SwitchModel& model, int32_t index, int32_t x, int32_t y, int32_t note, int32_t channel) {
  TSwitch& s = model.Switches[index];
  s.X = x;
  s.Y = y;
  s.Note = note;
  s.Channel = channel;
  // The map holds index + 1 because 0 means an empty cell.
  model.CellMap[y][x] = index + 1;
}

// Multiplying before dividing keeps the fraction: 9/10 on 32 columns is 9 * 29 / 10 + 1 = 27.
// Fractions from 0 to 1 span columns 1 to GridW - 2, which leaves a border cell free on both
// sides.
int32_t PointX(const GridPoint& p, const SwitchModel& m) { return (p.ColNum * (m.GridW - 3)) / p.ColDen + 1; }
int32_t PointY(const GridPoint& p, const SwitchModel& m) { return (p.RowNum * (m.GridH - 3)) / p.RowDen + 1; }

EnableParts LayoutArc(SwitchModel& m, int32_t chord) {
  // On the 20 x 15 grid r is 9 and ry is 10, so the arc runs from column 1 to column 19 with both
  // ends on row 10. Switches 7 and 8 both land on column 10, row 1, and the map names the later
  // one.
  const int32_t r = (m.GridW - 2) / 2;
  const int32_t ry = (2 * m.GridH) / 3;
  for (int32_t i = 0; i < 16; ++i) {
    const double angle = i * std::numbers::pi / 15;
    // static_cast truncates toward zero: a product of -0.94 must give 0, not -1.
    const int32_t x = r - static_cast<int32_t>(r * std::cos(angle)) + 1;
    const int32_t y = ry - static_cast<int32_t>(ry * std::sin(angle));
    Place(m, i, x, y, ChordNote(chord, i), 0);
  }
  return {true, false, false, true};
}

EnableParts LayoutGrid(SwitchModel& m, int32_t chord) {
  const int32_t qW = m.GridW / 4;
  const int32_t qH = m.GridH / 4;
  const int32_t oX = (m.GridW - 3 * qW) / 2;
  const int32_t oY = (m.GridH - 3 * qH) / 2;
  // Rows fill from the bottom up, so higher notes sit higher: on 32 x 24 they are 21, 15, 9 and 3.
  // Subtracting oY also keeps the first row off GridH, which is one past the last.
  for (int32_t i = 0; i < 16; ++i)
    Place(m, i, (i % 4) * qW + oX, m.GridH - (i / 4) * qH - oY, ChordNote(chord, i), 0);
  return {true, false, false, true};
}

struct RowSpacing {
  int32_t step;
  int32_t offset;
};
RowSpacing SixteenAcross(const SwitchModel& m) {
  // 32 columns give a step of 2 from column 0; 20 columns give a step of 1 from column 2, centring
  // the row.
  const int32_t q = m.GridW / 16;
  return {q, (m.GridW - 16 * q) / 2};
}

EnableParts LayoutRow(SwitchModel& m, int32_t chord) {
  const RowSpacing row = SixteenAcross(m);
  for (int32_t i = 0; i < 16; ++i) Place(m, i, i * row.step + row.offset, m.GridH / 2, ChordNote(chord, i), 0);
  return {true, false, false, true};
}

EnableParts LayoutTwoRows(SwitchModel& m, int32_t chord) {
  const RowSpacing row = SixteenAcross(m);
  const int32_t h = m.GridH / 2;
  const int32_t oY = (m.GridH - h) / 2;
  // Both rows play the same chord notes; the row number is the channel, and 16 * r starts each row
  // at its own slot's first switch.
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t k = 0; k < 16; ++k) Place(m, 16 * r + k, k * row.step + row.offset, r * h + oY, ChordNote(chord, k), r);
  return {true, true, false, true};
}

EnableParts LayoutThreeRows(SwitchModel& m, int32_t chord) {
  const RowSpacing row = SixteenAcross(m);
  const int32_t t = m.GridH / 3;
  const int32_t oY = (m.GridH - 2 * t) / 2;
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t k = 0; k < 16; ++k) Place(m, 16 * r + k, k * row.step + row.offset, r * t + oY, ChordNote(chord, k), r);
  return {true, true, true, true};
}

EnableParts LayoutColumns(SwitchModel& m, int32_t chord) {
  const int32_t sep = (3 * m.GridW) / 5;
  const int32_t oX = (m.GridW - sep) / 2;
  // A grid too short for 16 rows gets one switch per row, so the columns hold fewer.
  const bool shortGrid = m.GridH < 16;
  const int32_t step = shortGrid ? 1 : m.GridH / 16;
  const int32_t oY = shortGrid ? 0 : (m.GridH - 16 * step) / 2;
  // On 24 rows, 16 switches run from row 19 up to row 4; on 15 rows, 15 switches run from row 14
  // up to row 0.
  const int32_t n = shortGrid ? m.GridH : 16;
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t k = 0; k < n; ++k) Place(m, c * n + k, c * sep + oX, m.GridH - 1 - k * step - oY, ChordNote(chord, k), c);
  return {true, true, false, true};
}

EnableParts LayoutFivePoints(SwitchModel& m, int32_t) {
  for (int32_t j = 0; j < static_cast<int32_t>(FivePoints.size()); ++j) {
    const GridPoint& p = FivePoints[j];
    Place(m, j, PointX(p, m), PointY(p, m), p.Value + 60, 0);
  }
  return {true, false, false, false};
}

EnableParts LayoutScale(SwitchModel& m, int32_t) {
  // Eight notes need seven gaps: 32 columns give columns 2, 6 and so on to 30.
  const int32_t q = m.GridW / 7;
  const int32_t o = (m.GridW - 7 * q) / 2;
  for (int32_t j = 0; j < static_cast<int32_t>(ScaleNotes.size()); ++j)
    Place(m, j, j * q + o, m.GridH / 3, ScaleNotes[j] + 60, 0);
  return {true, false, false, false};
}

EnableParts LayoutDrums(SwitchModel& m, int32_t) {
  for (int32_t j = 0; j < static_cast<int32_t>(DrumPoints.size()); ++j) {
    const GridPoint& p = DrumPoints[j];
    // Value is the note itself here, without the 60 added for the five points, and 9 is the
    // General MIDI percussion channel counted from 0.
    Place(m, j, PointX(p, m), PointY(p, m), p.Value, 9);
  }
  return {false, false, false, false};
}

using LayoutOperation = EnableParts (*)(SwitchModel&, int32_t chord);

// The order must match PatternNames, since both are indexed by the pattern number.
constexpr std::array<LayoutOperation, PatternCount> Layouts{
    LayoutArc, LayoutGrid, LayoutRow, LayoutTwoRows, LayoutThreeRows,
    LayoutColumns, LayoutFivePoints, LayoutScale, LayoutDrums,
};

// These are the channels the layouts assign; a layout that used another would leave its notes
// sounding at the next change.
constexpr std::array<int32_t, 4> LayoutChannels{0, 1, 2, 9};

}  // namespace

std::optional<EnableParts> SetPattern(int32_t pattern, int32_t chord, SwitchModel& model, midi::MidiSink& out) {
  if (chord < 0 || chord >= ChordCount)
    throw std::out_of_range("SetPattern: chord " + std::to_string(chord) + " is outside 0..11");
  // Only the two grids exist; any other geometry would place switches outside the map.
  const bool gridSet = (model.GridW == 32 && model.GridH == 24) || (model.GridW == 20 && model.GridH == 15);
  if (!gridSet)
    throw std::logic_error("SetPattern: the grid is " + std::to_string(model.GridW) + " x " +
                           std::to_string(model.GridH) + " cells; set the grid size first");

  // Sounding notes are silenced per channel below, not one note-off per switch.
  for (TSwitch& s : model.Switches) s.Remain = 0;
  model.Sends = {};
  for (int32_t channel : LayoutChannels) out.AllNotesOff(channel);
  for (int32_t row = 0; row < model.GridH; ++row)
    for (int32_t col = 0; col < model.GridW; ++col) model.CellMap[row][col] = 0;
  model.SelSwitch = 0;

  // This test comes after the clearing, so an unknown pattern still silences the channels and
  // leaves an empty grid.
  if (pattern < 0 || pattern >= PatternCount) return std::nullopt;
  return Layouts[pattern](model, chord);
}

}  // namespace quavomat
