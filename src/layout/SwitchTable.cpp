/*
 * Copies the switches of a SwitchModel into a plain SwitchTable and back, and edits single
 * switches in place. SetSwitchTable runs CheckSwitchTable, then compares with CurrentSwitchTable
 * to decide which notes to end. The setters keep one order: validate, send any note-off while the
 * model still holds the old settings, then store. The cell map holds a switch's index plus one, so
 * 0 marks an empty cell.
 */
#include "layout/SwitchTable.h"

#include <stdexcept>

namespace quavomat {

namespace {
// Indexed by note % 12, so the list has to start at C: note 0 is a C.
constexpr std::array<const char*, 12> PitchNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

std::string range(int32_t value, int32_t low, int32_t high) {
  return std::to_string(value) + " is outside " + std::to_string(low) + ".." + std::to_string(high);
}
}  // namespace

// A switch's cell comes from the map, not from its own X and Y, which can be left over from an
// earlier layout.
SwitchTable CurrentSwitchTable(const SwitchModel& model) {
  SwitchTable table;
  for (int32_t i = 0; i < SwitchCount; ++i) {
    const TSwitch& s = model.Switches[i];
    table[i].note = s.Note;
    table[i].channel = s.Channel;
    if (model.Sends[i].controller()) table[i].send = model.Sends[i];  // a note keeps no controller settings
  }
  // The test on n keeps table[n - 1] in bounds: a 5 at column 2, row 1 gives switch 4 the cell {2,
  // 1}.
  for (int32_t row = 0; row < model.GridH; ++row)
    for (int32_t col = 0; col < model.GridW; ++col)
      if (const int32_t n = model.CellMap[row][col]; n > 0 && n <= SwitchCount) table[n - 1].cell = SwitchCell{col, row};
  return table;
}

// Reports only the first problem, lowest switch first. The grid must fit within MaxGridCols x
// MaxGridRows, the size of taken.
std::optional<SwitchTableProblem> CheckSwitchTable(const SwitchTable& table, int32_t gridW, int32_t gridH) {
  std::array<std::array<int32_t, MaxGridCols>, MaxGridRows> taken{};
  for (int32_t i = 0; i < SwitchCount; ++i) {
    const SwitchEntry& e = table[i];
    if (e.note < LowestNote || e.note > HighestNote) return SwitchTableProblem{i, "note", range(e.note, LowestNote, HighestNote)};
    if (e.channel < 0 || e.channel >= ChannelCount) return SwitchTableProblem{i, "channel", range(e.channel, 0, ChannelCount - 1)};
    if (const auto problem = CheckSwitchSend(e.send)) return SwitchTableProblem{i, problem->first, problem->second};
    if (!e.cell) {
      if (i == 0) return SwitchTableProblem{0, "cell", "switch 0 has no cell; it is the one selected after loading"};
      continue;
    }
    if (e.cell->column < 0 || e.cell->column >= gridW)
      return SwitchTableProblem{i, "column", range(e.cell->column, 0, gridW - 1) + " (a " + std::to_string(gridW) + " x " +
                                                 std::to_string(gridH) + " grid)"};
    if (e.cell->row < 0 || e.cell->row >= gridH)
      return SwitchTableProblem{i, "row", range(e.cell->row, 0, gridH - 1) + " (a " + std::to_string(gridW) + " x " +
                                              std::to_string(gridH) + " grid)"};
    // The column and row checks above have to come first, as they bound this index. It stores
    // index + 1, so the initial 0 means free.
    int32_t& owner = taken[e.cell->row][e.cell->column];
    if (owner != 0)
      return SwitchTableProblem{i, "cell", "column " + std::to_string(e.cell->column) + ", row " +
                                               std::to_string(e.cell->row) + " already holds switch " +
                                               std::to_string(owner - 1)};
    owner = i + 1;
  }
  return std::nullopt;
}

void SetSwitchTable(const SwitchTable& table, SwitchModel& model, midi::MidiSink& out) {
  if (const auto problem = CheckSwitchTable(table, model.GridW, model.GridH))
    throw std::invalid_argument("SetSwitchTable: switch " + std::to_string(problem->index) + " " + problem->field + ": " +
                                problem->message);
  // Taken before the loop overwrites the switches. Its cells come from the old map, so a moved
  // switch compares unequal, as does one whose send alone differs.
  const SwitchTable before = CurrentSwitchTable(model);
  for (int32_t i = 0; i < SwitchCount; ++i) {
    TSwitch& s = model.Switches[i];
    if (before[i] != table[i]) out.midiout(s.Channel, s.Note, false);
    s.Note = table[i].note;
    s.Channel = table[i].channel;
    model.Sends[i] = table[i].send;
    if (table[i].cell) {
      s.X = table[i].cell->column;
      s.Y = table[i].cell->row;
    }
  }
  // Cleared in full before any cell is written, since a switch may move onto a cell another one
  // held.
  for (int32_t row = 0; row < model.GridH; ++row)
    for (int32_t col = 0; col < model.GridW; ++col) model.CellMap[row][col] = 0;
  for (int32_t i = 0; i < SwitchCount; ++i)
    if (table[i].cell) model.CellMap[table[i].cell->row][table[i].cell->column] = i + 1;
  model.SelSwitch = 0;
}

void SetSwitchNote(int32_t index, int32_t note, int32_t channel, SwitchModel& model, midi::MidiSink& out) {
  if (index < 0 || index >= SwitchCount) throw std::out_of_range("SetSwitchNote: switch " + range(index, 0, SwitchCount - 1));
  if (note < LowestNote || note > HighestNote) throw std::out_of_range("SetSwitchNote: note " + range(note, LowestNote, HighestNote));
  if (channel < 0 || channel >= ChannelCount) throw std::out_of_range("SetSwitchNote: channel " + range(channel, 0, ChannelCount - 1));
  TSwitch& s = model.Switches[index];
  if (s.Note == note && s.Channel == channel) return;
  // The old note may be sounding; nothing else would stop it once the switch plays another.
  out.midiout(s.Channel, s.Note, false);
  s.Note = note;
  s.Channel = channel;
}

// A send that is no controller passes whatever its other fields hold.
std::optional<std::pair<std::string, std::string>> CheckSwitchSend(const SwitchSend& send) {
  if (!send.controller()) return std::nullopt;
  if (send.Controller < 0 || send.Controller > 127) return std::pair{std::string("controller"), range(send.Controller, 0, 127)};
  if (send.AttackMs < 0 || send.AttackMs > MaxSmoothingMs)
    return std::pair{std::string("attackMs"), range(send.AttackMs, 0, MaxSmoothingMs)};
  if (send.ReleaseMs < 0 || send.ReleaseMs > MaxSmoothingMs)
    return std::pair{std::string("releaseMs"), range(send.ReleaseMs, 0, MaxSmoothingMs)};
  return std::nullopt;
}

// Only the step from note to controller sends a note-off here; other changes are just stored.
void SetSwitchSend(int32_t index, const SwitchSend& send, SwitchModel& model, midi::MidiSink& out) {
  if (index < 0 || index >= SwitchCount) throw std::out_of_range("SetSwitchSend: switch " + range(index, 0, SwitchCount - 1));
  if (const auto problem = CheckSwitchSend(send))
    throw std::out_of_range("SetSwitchSend: " + problem->first + " " + problem->second);
  SwitchSend& current = model.Sends[index];
  if (current == send) return;
  // A note the switch started may still sound; as a controller it would never be stopped.
  if (!current.controller() && send.controller()) {
    TSwitch& s = model.Switches[index];
    out.midiout(s.Channel, s.Note, false);
    s.Remain = 0;
  }
  // Comes last because the test above needs the old send.
  current = send;
}

// Note 61 gives 61 % 12 = 1 and 61 / 12 - 1 = 4, hence "C#4". The range check also keeps negative
// remainders out of PitchNames.
std::string NoteName(int32_t note) {
  if (note < LowestNote || note > HighestNote) return "?";
  return std::string(PitchNames[note % 12]) + std::to_string(note / 12 - 1);
}

// A note out of range still shows its number: 200 reads "? (200)".
std::string NoteText(int32_t note) { return NoteName(note) + " (" + std::to_string(note) + ")"; }

}  // namespace quavomat
