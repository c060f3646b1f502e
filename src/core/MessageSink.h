#pragma once
// Where MIDI messages go: the port, a synthesiser, a system port, a file, a test recorder.
// The port's named operations are built on send(), so that every layer that plays notes
// (layouts, analysis, slots) needs only this interface and not the port itself.

#include <cstdint>
#include <string>
#include <vector>

#include "core/ShortMessage.h"

namespace quavomat::midi {

class MidiSink {
 public:
  virtual ~MidiSink() = default;
  virtual void send(ShortMessage message) = 0;

  // on: note-on at velocity 96; otherwise note-off at velocity 0.
  void midiout(int32_t channel, int32_t note, bool on) {
    send(on ? noteOn(channel, note, FixedVelocity) : noteOff(channel, note));
  }
  void NoteOnVel(int32_t channel, int32_t note, int32_t velocity) { send(noteOn(channel, note, velocity)); }
  // All Notes Off, then All Sound Off.
  void AllNotesOff(int32_t channel) {
    send(controlChange(channel, ControllerAllNotesOff, 0));
    send(controlChange(channel, ControllerAllSoundOff, 0));
  }
  void ProgramChange(int32_t channel, int32_t program) { send(programChange(channel, program)); }
};

// Sends nowhere: the "no output" choice.
class NullSink final : public MidiSink {
 public:
  void send(ShortMessage) override {}
};

// Keeps every message in memory, for tests and for checks of what was played.
class RecordingSink final : public MidiSink {
 public:
  void send(ShortMessage message) override { messages_.push_back(message); }
  const std::vector<ShortMessage>& messages() const { return messages_; }
  // Each message as upper-case hex bytes separated by spaces, e.g. "90 3C 60".
  std::vector<std::string> texts() const;
  void clear() { messages_.clear(); }

 private:
  std::vector<ShortMessage> messages_;
};

// "90 3C 60": the message's bytes as two-digit upper-case hex.
std::string hexText(ShortMessage message);

}  // namespace quavomat::midi
