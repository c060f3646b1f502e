#pragma once
// The whole switch table as a value: what a saved instrument keeps of each switch, and
// the edits of one switch's note and channel. UI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "layout/SwitchModel.h"
#include "core/MessageSink.h"

namespace quavomat {

inline constexpr int32_t LowestNote = 0;    // C-1
inline constexpr int32_t HighestNote = 127; // G9
inline constexpr int32_t ChannelCount = 16;

struct SwitchCell {
  int32_t column = 0;
  int32_t row = 0;
  friend bool operator==(const SwitchCell&, const SwitchCell&) = default;
};

// One switch as a performer sees it. A switch without a cell is one the map does not
// name (beyond the layout, or lost on a shared cell); only its note and channel matter,
// because the instrument changes still send its note-off.
struct SwitchEntry {
  int32_t note = 0;
  int32_t channel = 0;
  std::optional<SwitchCell> cell;
  SwitchSend send{};
  friend bool operator==(const SwitchEntry&, const SwitchEntry&) = default;
};

using SwitchTable = std::array<SwitchEntry, SwitchCount>;

// The table as the model holds it now: a cell for exactly the switches the map names.
SwitchTable CurrentSwitchTable(const SwitchModel& model);

// Why `table` cannot stand on a grid of gridW x gridH cells, as the index of the
// offending switch and the problem ("note 200 is outside 0..127"); nothing when it can.
// Switch 0 needs a cell: it is the selection after every layout.
struct SwitchTableProblem {
  int32_t index = 0;
  std::string field;  // "note", "channel", "column", "row" or "cell"
  std::string message;
};
std::optional<SwitchTableProblem> CheckSwitchTable(const SwitchTable& table, int32_t gridW, int32_t gridH);

// Makes the model hold `table` on its current grid. Each switch whose note, channel or
// cell changes first gets a note-off for its old note on its old channel, in index
// order; Remain and Program stay. The cell map is rebuilt within the grid and switch 0
// is selected. Throws std::invalid_argument (before anything is sent or changed) when
// CheckSwitchTable finds a problem.
void SetSwitchTable(const SwitchTable& table, SwitchModel& model, midi::MidiSink& out);

// The switch settings dialog's change: a note-off for the old note on the old channel,
// then the new note and channel. Sends nothing when neither changes. Throws
// std::out_of_range for an index, note or channel outside its range.
void SetSwitchNote(int32_t index, int32_t note, int32_t channel, SwitchModel& model, midi::MidiSink& out);

// The switch settings dialog's choice of what the switch sends. A switch that stops sending
// a note (or changes) gets a note-off for its note first; a controller's own return to 0 is
// the analysis's (ControllerSwitches). Throws std::out_of_range for an index, controller or
// time outside its range.
void SetSwitchSend(int32_t index, const SwitchSend& send, SwitchModel& model, midi::MidiSink& out);

// Why `send` cannot be a switch's, as the field ("controller", "attackMs", "releaseMs") and
// the problem; nothing when it can.
std::optional<std::pair<std::string, std::string>> CheckSwitchSend(const SwitchSend& send);

// "C4 (60)": the note by name and octave (middle C is C4, so 0 is C-1 and 127 is G9),
// then its number.
std::string NoteText(int32_t note);
// "C#4" and the like, without the number.
std::string NoteName(int32_t note);

}  // namespace quavomat
