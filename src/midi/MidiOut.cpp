/*
 * Passes each message to the live output and the recorders, and updates the ledger of sounding
 * keys first. The output pointer is never left null: a NullSink stands in whenever there is no
 * real output, so send needs no check. Auditions are told apart by tickets that count up from 1,
 * and 0 means that no audition holds the key.
 */
#include "midi/MidiOut.h"

#include <algorithm>

namespace quavomat::midi {

MidiOut::MidiOut() : output_(std::make_unique<NullSink>()) {}

void MidiOut::setOutput(std::unique_ptr<MidiSink> output) {
  output_ = output ? std::move(output) : std::make_unique<NullSink>();
}

std::unique_ptr<MidiSink> MidiOut::releaseOutput() {
  std::unique_ptr<MidiSink> released = std::move(output_);
  output_ = std::make_unique<NullSink>();
  return released;
}

void MidiOut::addRecorder(MidiSink& recorder) { recorders_.push_back(&recorder); }

void MidiOut::removeRecorder(MidiSink& recorder) { std::erase(recorders_, &recorder); }

void MidiOut::track(ShortMessage message) {
  const int32_t kind = statusOf(message) & 0xF0;
  const int32_t channel = statusOf(message) & 0x0F;
  if (kind == 0x90 || kind == 0x80) {
    const size_t k = key(channel, data1Of(message));
    // A note-on with velocity 0 is a note-off in MIDI, so it clears the key.
    sounding_.set(k, kind == 0x90 && data2Of(message) != 0);
    // Whoever plays or ends the key now owns it; a pending audition note-off is void.
    auditionTicket_[k] = 0;
  } else if (kind == 0xB0 && (data1Of(message) == ControllerAllNotesOff || data1Of(message) == ControllerAllSoundOff)) {
    // An audition's note-off still follows, as it always has: it ends nothing now.
    for (int32_t note = 0; note < 128; ++note) sounding_.reset(key(channel, note));
  }
}

void MidiOut::send(ShortMessage message) {
  track(message);
  output_->send(message);
  for (MidiSink* recorder : recorders_) recorder->send(message);
}

uint64_t MidiOut::auditionOn(int32_t channel, int32_t note) {
  const size_t k = key(channel, note);
  if (auditionSounding(channel, note)) midiout(channel, note, false);
  midiout(channel, note, true);
  // Stored after the note-on, because track sets the key's ticket to 0 for every note message.
  auditionTicket_[k] = nextTicket_++;
  return auditionTicket_[k];
}

void MidiOut::auditionOff(int32_t channel, int32_t note, uint64_t ticket) {
  // Without the test for 0, a zero ticket would match a key that a switch holds and cut its note.
  if (ticket == 0 || auditionTicket_[key(channel, note)] != ticket) return;
  midiout(channel, note, false);
}

std::vector<std::pair<int32_t, int32_t>> MidiOut::soundingNotes() const {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t channel = 0; channel < 16; ++channel)
    for (int32_t note = 0; note < 128; ++note)
      if (sounding_.test(key(channel, note))) out.emplace_back(channel, note);
  return out;
}

}  // namespace quavomat::midi
