#pragma once
// MIDI 1.0 channel messages as packed 32-bit values: status in bits 0..7, first data
// byte in 8..15, second in 16..23. Built by plain addition, as the port expects; only
// the note-on velocity is masked. Callers keep channel 0..15 and note/program 0..127.

#include <array>
#include <cstdint>

namespace quavomat::midi {

using ShortMessage = uint32_t;

inline constexpr int32_t FixedVelocity = 96;
inline constexpr int32_t ControllerAllNotesOff = 123;
inline constexpr int32_t ControllerAllSoundOff = 120;

constexpr ShortMessage pack(int32_t status, int32_t data1, int32_t data2) {
  return static_cast<ShortMessage>(status + data1 * 256 + data2 * 65536);
}
constexpr ShortMessage noteOn(int32_t channel, int32_t note, int32_t velocity) {
  return pack(0x90 + channel, note, velocity & 0x7F);
}
constexpr ShortMessage noteOff(int32_t channel, int32_t note) { return pack(0x80 + channel, note, 0); }
constexpr ShortMessage controlChange(int32_t channel, int32_t controller, int32_t value) {
  return pack(0xB0 + channel, controller, value);
}
constexpr ShortMessage programChange(int32_t channel, int32_t program) {
  return pack(0xC0 + channel, program, 0);
}

constexpr uint8_t statusOf(ShortMessage m) { return static_cast<uint8_t>(m & 0xFF); }
constexpr uint8_t data1Of(ShortMessage m) { return static_cast<uint8_t>((m >> 8) & 0xFF); }
constexpr uint8_t data2Of(ShortMessage m) { return static_cast<uint8_t>((m >> 16) & 0xFF); }

// Program change and channel pressure carry one data byte; every other channel message two.
constexpr int byteCount(ShortMessage m) {
  const uint8_t kind = statusOf(m) & 0xF0;
  return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
}

// The bytes as they go on the wire; only the first byteCount() are meaningful.
constexpr std::array<uint8_t, 3> bytesOf(ShortMessage m) { return {statusOf(m), data1Of(m), data2Of(m)}; }

}  // namespace quavomat::midi
