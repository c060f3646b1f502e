#pragma once
// What incoming MIDI does to the panel: a list of bindings from a message (a program change, a
// note, a controller, on a channel or any) to a control or the panic action, read from and
// written to a small JSON file (docs/remote.md). Reading checks the whole file and names the
// file, the line and the field of the first fault. No state; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"
#include "core/ShortMessage.h"
#include "engine/Engine.h"

namespace quavomat::engine {

inline constexpr const char* MidiMapFormatName = "quavomat-midi-map";
inline constexpr int32_t MidiMapFormatVersion = 1;

enum class RemoteMessage : uint8_t { Program, Note, Controller };
enum class RemoteAction : uint8_t { Panic };

struct MidiBinding {
  RemoteMessage message = RemoteMessage::Controller;
  std::optional<int32_t> channel;  // 0..15; none: any channel
  int32_t number = 0;              // the note or the controller; 0 for a program change
  std::optional<Control> control;  // this control, or else the action
  RemoteAction action = RemoteAction::Panic;
  std::optional<int32_t> value;    // a note's or a pedal's fixed value; none: from the message
  friend bool operator==(const MidiBinding&, const MidiBinding&) = default;
};

struct MidiMap {
  std::vector<MidiBinding> bindings;
  friend bool operator==(const MidiMap&, const MidiMap&) = default;
};

// Program change on channels 1..3 to the slots' programs, notes 60..71 on channel 16 to chords
// 0..11, controllers 20..27 on channel 16 to the other controls, and All Notes Off or All Sound
// Off on any channel to the panic (docs/remote.md).
MidiMap defaultMidiMap();

// Controller numbers of the default map, on channel 16.
inline constexpr int32_t DefaultRemoteChannel = 15;
inline constexpr int32_t DefaultFirstChordNote = 60;
struct DefaultController {
  Control control;
  int32_t controller;
};
inline constexpr DefaultController DefaultControllers[] = {
    {Control::Threshold, 20},         {Control::NoteLength, 21},  {Control::Pattern, 22},
    {Control::SwitchTime, 23},        {Control::RandomInstruments, 24}, {Control::RandomChord, 25},
    {Control::Velocity, 26},          {Control::SmallSwitches, 27},
};

struct MidiMapError {
  std::string message;  // "midi map 'pedals.json', line 4: field 'bindings[1].channel' is outside 1..16"
};

// fileName only names the file in messages.
Result<MidiMap, MidiMapError> parseMidiMap(const std::string& text, const std::string& fileName);
Result<MidiMap, MidiMapError> readMidiMap(const std::string& path);
// One binding per line, in order.
std::string formatMidiMap(const MidiMap& map);
// Replaces the file only once the new one is complete.
std::optional<MidiMapError> writeMidiMap(const std::string& path, const MidiMap& map);

// An instrument's midiMap field as a path to open (relative to the instrument's folder), and a
// map's path as an instrument written to instrumentPath names it (relative when it can be).
std::string mapPathFrom(const std::string& instrumentPath, const std::string& field);
std::string mapPathFor(const std::string& instrumentPath, const std::string& mapPath);

// What one incoming message does: each binding it matches, in order. Check boxes are 0 or 1
// (large-switches on means large switches, the check box unchecked).
struct RemoteEffect {
  std::optional<Control> control;  // none: the action
  RemoteAction action = RemoteAction::Panic;
  int32_t value = 0;
};
using ControlLookup = std::function<ControlValue(Control)>;
std::vector<RemoteEffect> effectsOf(const MidiMap& map, midi::ShortMessage message, const ControlLookup& lookup);

// The binding a message makes for MIDI learn: the message's kind, channel and number, to the
// control (or the action when none). A note on a control other than a check box keeps the
// control's present value. Nothing for a message that cannot be bound (a note-off, pitch bend).
std::optional<MidiBinding> learnedBinding(midi::ShortMessage message, std::optional<Control> control,
                                          const ControlLookup& lookup);
// Puts the binding in, in the place of any with the same message, channel and number.
void bind(MidiMap& map, const MidiBinding& binding);

// "CC 20 ch 16", "note 60 ch 16", "program ch 1", "CC 123 any channel": a binding's message, for lists.
std::string triggerText(const MidiBinding& binding);

}  // namespace quavomat::engine
