/*
 * Sends the instrument slots' program changes and plays short audition notes. SlotChannels decides
 * which channels follow a slot's program; SetInstrument, SlotPrograms and ChannelProgram all build
 * on it, so what is sent and what is reported agree. An audition starts its notes at once, keeps
 * the tickets the port returns and passes them to a scheduled note-off, which lets the port leave
 * alone a key taken over meanwhile.
 */
#include "midi/InstrumentSlots.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "layout/Chords.h"

namespace quavomat::midi {
namespace {

// Has to run before the slot is turned into a switch index; operation puts the calling function's
// name into the error.
void CheckSlot(const char* operation, int32_t slot) {
  if (slot < 0 || slot >= SlotCount)
    throw std::out_of_range(std::string(operation) + ": slot " + std::to_string(slot) + " is outside 0..2");
}

}  // namespace

void SetInstrument(int32_t slot, int32_t program, SwitchModel& model, MidiOut& out) {
  CheckSlot("SetInstrument", slot);
  // A larger value would spill into the next byte of the packed message.
  if (program < 0 || program > 127)
    throw std::out_of_range("SetInstrument: program " + std::to_string(program) + " is outside 0..127");

  const int32_t first = slot * SwitchesPerSlot;
  for (int32_t i = first; i < first + SwitchesPerSlot; ++i) {
    TSwitch& s = model.Switches[i];
    // Sent switch by switch because one may play on a channel that the AllNotesOff below, on the
    // lead's channel alone, does not reach.
    out.midiout(s.Channel, s.Note, false);
    s.Program = program;
  }
  const int32_t c = model.slotLead(slot).Channel;
  out.AllNotesOff(c);
  for (int32_t channel : SlotChannels(slot, model)) out.ProgramChange(channel, program);
}

std::vector<int32_t> SlotChannels(int32_t slot, const SwitchModel& model) {
  CheckSlot("SlotChannels", slot);
  // Covers the slot's own lead too, whose channel is in the list already. With leads on channels
  // 0, 1 and 2, a slot 0 switch on 1 adds nothing and one on 7 adds 7.
  const auto leads = [&model](int32_t c) {
    for (int32_t other = 0; other < SlotCount; ++other)
      if (model.slotLead(other).Channel == c) return true;
    return false;
  };
  std::vector<int32_t> channels{model.slotLead(slot).Channel};
  const int32_t first = slot * SwitchesPerSlot;
  // X and Y are tested against the grid before CellMap is read with them.
  for (int32_t i = first + 1; i < first + SwitchesPerSlot; ++i) {
    const TSwitch& s = model.Switches[i];
    // A switch the layout left out keeps the channel of an older layout; it plays nothing.
    const bool placed = s.X >= 0 && s.X < model.GridW && s.Y >= 0 && s.Y < model.GridH && model.CellMap[s.Y][s.X] == i + 1;
    const int32_t c = s.Channel;
    if (placed && !leads(c) && std::find(channels.begin(), channels.end(), c) == channels.end()) channels.push_back(c);
  }
  return channels;
}

std::vector<ShortMessage> SlotPrograms(const SwitchModel& model) {
  std::vector<ShortMessage> out;
  for (int32_t slot = 0; slot < SlotCount; ++slot)
    for (int32_t channel : SlotChannels(slot, model)) out.push_back(programChange(channel, model.slotLead(slot).Program));
  return out;
}

int32_t ChannelProgram(int32_t channel, const SwitchModel& model) {
  int32_t program = -1;
  for (int32_t slot = 0; slot < SlotCount; ++slot) {
    const std::vector<int32_t> channels = SlotChannels(slot, model);
    // No early exit: a later slot overwrites an earlier one, matching the sending order of
    // SlotPrograms.
    if (std::find(channels.begin(), channels.end(), channel) != channels.end()) program = model.slotLead(slot).Program;
  }
  return program;
}

void TestSlot(int32_t slot, const SwitchModel& model, MidiOut& out, Scheduler& scheduler) {
  CheckSlot("TestSlot", slot);
  // The channel is taken now: a layout applied while the note sounds must not send its
  // note-off elsewhere.
  const int32_t c = model.slotLead(slot).Channel;
  const uint64_t ticket = out.auditionOn(c, TestNote + 60);
  scheduler.runAfter(AuditionMs, [&out, c, ticket] { out.auditionOff(c, TestNote + 60, ticket); });
}

void AuditionNote(int32_t channel, int32_t note, MidiOut& out, Scheduler& scheduler) {
  // The port's ledger masks its keys, so channel 16 would be counted as channel 0.
  if (channel < 0 || channel > 15) throw std::out_of_range("AuditionNote: channel " + std::to_string(channel) + " is outside 0..15");
  if (note < 0 || note > 127) throw std::out_of_range("AuditionNote: note " + std::to_string(note) + " is outside 0..127");
  const uint64_t ticket = out.auditionOn(channel, note);
  scheduler.runAfter(AuditionMs, [&out, channel, note, ticket] { out.auditionOff(channel, note, ticket); });
}

void PlayChord(int32_t chord, MidiOut& out, Scheduler& scheduler) {
  if (chord < 0 || chord >= ChordCount)
    throw std::out_of_range("PlayChord: chord " + std::to_string(chord) + " is outside 0..11");
  const int32_t n = Codetbl[chord].Count;
  std::vector<std::pair<int32_t, uint64_t>> notes;  // note and its audition ticket
  notes.reserve(n);
  // With three notes, k covers positions 9, 10 and 11. The 0 holds the ticket's place until
  // auditionOn returns one.
  for (int32_t k = 0; k < n; ++k) notes.emplace_back(ChordNote(chord, 3 * n + k), 0);
  // A chord still sounding from the last click ends whole before it starts again.
  for (const auto& entry : notes)
    if (out.auditionSounding(0, entry.first)) out.midiout(0, entry.first, false);
  // The tickets must be filled in before the list moves into the task below, which outlives this
  // call.
  for (auto& [note, ticket] : notes) ticket = out.auditionOn(0, note);
  scheduler.runAfter(AuditionMs, [&out, notes = std::move(notes)] {
    for (const auto& [note, ticket] : notes) out.auditionOff(0, note, ticket);
  });
}

}  // namespace quavomat::midi
