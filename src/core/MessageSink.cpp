/*
 * Writes MIDI messages as hex text, singly or for a whole recording.
 */
#include "core/MessageSink.h"

namespace quavomat::midi {

std::string hexText(ShortMessage message) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const auto bytes = bytesOf(message);
  std::string text;
  // byteCount() leaves out the unused third byte of a program change: "C0 05", not "C0 05 00".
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

}  // namespace quavomat::midi
