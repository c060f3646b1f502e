#include "midi/MidiOut.h"


namespace quavomat::midi {

std::string hexText(ShortMessage message) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const auto bytes = bytesOf(message);
  std::string text;
  for (int i = 0; i < byteCount(message); ++i) {
    if (i > 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

std::vector<std::string> RecordingSink::texts() const {
  std::vector<std::string> out;
  out.reserve(messages_.size());
  for (ShortMessage m : messages_) out.push_back(hexText(m));
  return out;
}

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

void MidiOut::removeRecorder(MidiSink& recorder) {
  std::erase(recorders_, &recorder);
}

void MidiOut::send(ShortMessage message) {
  output_->send(message);
  for (MidiSink* recorder : recorders_) recorder->send(message);
}

void MidiOut::midiout(int32_t channel, int32_t note, bool on) {
  send(on ? noteOn(channel, note, FixedVelocity) : noteOff(channel, note));
}

void MidiOut::NoteOnVel(int32_t channel, int32_t note, int32_t velocity) {
  send(noteOn(channel, note, velocity));
}

void MidiOut::AllNotesOff(int32_t channel) {
  send(controlChange(channel, ControllerAllNotesOff, 0));
  send(controlChange(channel, ControllerAllSoundOff, 0));
}

void MidiOut::ProgramChange(int32_t channel, int32_t program) { send(programChange(channel, program)); }

}  // namespace quavomat::midi
