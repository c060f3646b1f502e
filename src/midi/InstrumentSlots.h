#pragma once
// The three instrument slots (switches 0..15, 16..31, 32..47), their program changes
// and the auditions. A slot's channel is the channel of its first switch at the moment
// of use. UI thread only.
//
// The auditions send their note-ons at once and their note-offs 200 ms later through
// the scheduler. Those tasks hold a reference to `out`: the scheduler must not run
// them after the MidiOut is gone (destroy or drain the scheduler first).

#include <array>
#include <cstdint>
#include <vector>

#include "layout/SwitchModel.h"
#include "midi/MidiOut.h"
#include "midi/Scheduler.h"

namespace quavomat::midi {

inline constexpr std::array<int32_t, 3> DefaultPrograms{0, 16, 32};
inline constexpr int32_t TestNote = 0;  // the slot audition plays TestNote + 60
inline constexpr int32_t AuditionMs = 200;

// Note-offs for the slot's 16 switches, each on its own channel and whether or not the
// layout uses it, then All Notes Off, All Sound Off on the slot's channel and the program
// change on each of SlotChannels(); Program of the 16 switches becomes `program`. The caller shows it.
// Throws std::out_of_range for a slot outside 0..2 or a program outside 0..127.
void SetInstrument(int32_t slot, int32_t program, SwitchModel& model, MidiOut& out);

// The channels the slot's program goes to: the slot's channel (its first switch's), then the
// other channels its switches on the map use, in switch order and each once, except a channel that is
// some slot's channel: that one keeps the program of its own slot, as the layouts that spread
// a slot over rows intend. So a switch moved to a channel of its own hears its slot's
// instrument there. Throws std::out_of_range for a slot outside 0..2.
std::vector<int32_t> SlotChannels(int32_t slot, const SwitchModel& model);

// Each slot's program change on each of its SlotChannels() as they stand now, slot by slot:
// what a listener that joins after start-up needs to hear the instruments everyone else
// hears. A channel two slots share ends on the later slot's program. At most 48 messages.
std::vector<ShortMessage> SlotPrograms(const SwitchModel& model);

// The program a channel ends on after SlotPrograms(): that of the last slot whose
// SlotChannels() hold it, or -1 when none does.
int32_t ChannelProgram(int32_t channel, const SwitchModel& model);

// Note TestNote + 60 at velocity 96 on the slot's channel, off AuditionMs later on the
// same channel. A second audition while the first sounds retriggers the note and moves its
// note-off to AuditionMs after the second; a switch that plays the key meanwhile keeps it. Throws std::out_of_range for a slot outside 0..2.
void TestSlot(int32_t slot, const SwitchModel& model, MidiOut& out, Scheduler& scheduler);

// One switch's note at velocity 96 on its channel, off AuditionMs later: the switch settings'
// audition. Throws std::out_of_range for a channel outside 0..15 or a note outside 0..127.
void AuditionNote(int32_t channel, int32_t note, MidiOut& out, Scheduler& scheduler);

// The chord's notes at positions 3 x Count .. 4 x Count - 1, on channel 0, off in the
// same order AuditionMs later. Throws std::out_of_range for a chord outside 0..11.
void PlayChord(int32_t chord, MidiOut& out, Scheduler& scheduler);

}  // namespace quavomat::midi
