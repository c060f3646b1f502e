#pragma once
// The one MIDI port of the program. Every message goes through it, in the order sent,
// to the live output and then to each recorder. UI thread only.
//
// The port keeps a ledger of what sounds: which keys are held by a note-on without its
// note-off yet, and which of them an audition started. An audition's delayed note-off ends
// only its own note: a later audition of the same key, or a switch that plays it, takes
// the key over.

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/MessageSink.h"

namespace quavomat::midi {

class MidiOut final : public MidiSink {
 public:
  MidiOut();

  // The live output; nullptr selects the null sink. The old output is released.
  void setOutput(std::unique_ptr<MidiSink> output);
  MidiSink& output() { return *output_; }
  // Hands the live output back to the caller; the null sink takes its place.
  std::unique_ptr<MidiSink> releaseOutput();

  // Recorders get every message after the live output. Not owned; remove before destroying.
  void addRecorder(MidiSink& recorder);
  void removeRecorder(MidiSink& recorder);

  void send(ShortMessage message) override;

  // An audition's note-on (velocity 96). A key that an earlier audition still sounds is
  // retriggered (note-off, then note-on). Returns the ticket that auditionOff needs.
  uint64_t auditionOn(int32_t channel, int32_t note);
  // The audition's note-off, unless something has taken the key over since the ticket.
  void auditionOff(int32_t channel, int32_t note, uint64_t ticket);

  bool sounding(int32_t channel, int32_t note) const { return sounding_.test(key(channel, note)); }
  // The key sounds, and by an audition whose note-off has not come yet.
  bool auditionSounding(int32_t channel, int32_t note) const {
    return auditionTicket_[key(channel, note)] != 0 && sounding(channel, note);
  }
  // Every key the port believes sounding, as (channel, note), in channel then note order.
  std::vector<std::pair<int32_t, int32_t>> soundingNotes() const;

 private:
  static constexpr size_t key(int32_t channel, int32_t note) {
    return static_cast<size_t>((channel & 0x0F) * 128 + (note & 0x7F));
  }
  void track(ShortMessage message);

  std::unique_ptr<MidiSink> output_;
  std::vector<MidiSink*> recorders_;
  std::bitset<16 * 128> sounding_;
  std::array<uint64_t, 16 * 128> auditionTicket_{};  // 0: the key is not an audition's
  uint64_t nextTicket_ = 1;
};

}  // namespace quavomat::midi
