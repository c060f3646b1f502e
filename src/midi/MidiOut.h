#pragma once
// The one MIDI port of the program. Every message goes through it, in the order sent,
// to the live output and then to each recorder. UI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/ShortMessage.h"

namespace quavomat::midi {

// A destination for messages: a synthesiser, a system port, a file, a test recorder.
class MidiSink {
 public:
  virtual ~MidiSink() = default;
  virtual void send(ShortMessage message) = 0;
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

class MidiOut {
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

  void send(ShortMessage message);

  // on: note-on at velocity 96; otherwise note-off at velocity 0.
  void midiout(int32_t channel, int32_t note, bool on);
  void NoteOnVel(int32_t channel, int32_t note, int32_t velocity);
  // All Notes Off, then All Sound Off.
  void AllNotesOff(int32_t channel);
  void ProgramChange(int32_t channel, int32_t program);

 private:
  std::unique_ptr<MidiSink> output_;
  std::vector<MidiSink*> recorders_;
};

}  // namespace quavomat::midi
