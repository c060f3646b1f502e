#pragma once
// A saved instrument: everything a performer sets up (layout, chord, programs, the
// analysis settings, the afterimage colour and every switch), as a versioned JSON file
// (docs/instrument-format.md). Reading checks the whole document before anything uses
// it; writing replaces the file only once the new one is complete. Any thread, no state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/Dynamics.h"
#include "layout/SwitchTable.h"

namespace quavomat::instrument {

inline constexpr const char* FormatName = "quavomat-instrument";
inline constexpr int32_t FormatVersion = 1;

struct Instrument {
  int32_t pattern = 0;          // 0..8
  bool smallSwitches = true;    // 5-pixel cells (32 x 24), otherwise 8-pixel cells (20 x 15)
  int32_t chord = 0;            // 0..11
  std::array<int32_t, 3> programs{0, 16, 32};
  int32_t threshold = 30;       // 0..255
  int32_t noteLength = 7;       // 1..15 analysed frames
  bool velocity = false;
  VelocityCurve velocityCurve{};  // with velocity on; linear unless the file names another
  bool randomChord = false;
  bool randomInstruments = false;
  int32_t switchTime = 4;       // 1..5 seconds
  uint32_t afterimageColour = 0xFF8080;  // red in the low byte, as the palette takes it
  SwitchTable switches{};
  std::optional<std::string> input;   // a source as --source names it
  std::optional<std::string> output;  // a MIDI output as --midi names it
  // The MIDI map's file (docs/remote.md), relative to the instrument's folder unless absolute.
  std::optional<std::string> midiMap;
  // The scene guard (off unless asked for, so files without it read as before) and its share
  // of the cells in use, 1..100; no share: the program's default.
  bool sceneGuard = false;
  std::optional<int32_t> sceneShare;
  // The slide catch, the same way, and its steps back, 2..8.
  bool slideCatch = false;
  std::optional<int32_t> slideSteps;
  // Cells that never play, on the grid smallSwitches chooses; none unless some are marked.
  CellMask mutedCells{};
  // The room's measures and the room set, the same way.
  bool lightMatch = false;
  bool motionModel = false;
  bool rearm = false;
  bool sizeRule = false;
  bool presence = false;
  bool room = false;

  int32_t gridW() const { return smallSwitches ? 32 : 20; }
  int32_t gridH() const { return smallSwitches ? 24 : 15; }
  friend bool operator==(const Instrument&, const Instrument&) = default;
};

struct InstrumentError {
  enum class Kind {
    Unreadable,  // the file cannot be opened or read
    NotJson,     // not a JSON object
    Invalid,     // a field is missing, of the wrong type, out of range or inconsistent
    Unwritable,  // the file or its folder cannot be written, or the path is not a regular file
  };
  Kind kind = Kind::Invalid;
  std::string field;    // "switches[3].note"; empty when no single field is at fault
  std::string message;  // one line naming the file (and the field): what the user sees
};

// A document or the reason it was refused.
class ReadResult {
 public:
  ReadResult(Instrument value) : value_(std::move(value)) {}
  ReadResult(InstrumentError error) : error_(std::move(error)) {}
  explicit operator bool() const { return value_.has_value(); }
  const Instrument& value() const { return *value_; }
  const InstrumentError& error() const { return error_; }

 private:
  std::optional<Instrument> value_;
  InstrumentError error_;
};

// `fileName` only names the document in messages.
ReadResult parseInstrument(const std::string& text, const std::string& fileName);
ReadResult readInstrument(const std::string& path);

// The document's text: one field per line, one switch per line, in the documented order.
std::string formatInstrument(const Instrument& instrument);
// Writes under a temporary name in the same folder, then renames over `path`. A path
// that exists and is not a regular file (a folder, a device, a pipe) is refused; a
// symbolic link is followed and its target replaced. Nothing on failure.
std::optional<InstrumentError> writeInstrument(const std::string& path, const Instrument& instrument);

// Whether writeInstrument could write `path` now (its folder exists and is writable, and the
// path is not something other than a regular file), so that a run refuses a bad name before
// it starts rather than after.
std::optional<InstrumentError> checkWritable(const std::string& path);

// "#RRGGBB" for a colour with red in the low byte, and back.
std::string colourText(uint32_t colour);
std::optional<uint32_t> parseColour(const std::string& text);

}  // namespace quavomat::instrument
