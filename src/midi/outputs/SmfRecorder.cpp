/*
 * Turns short messages into track events, each a time delta followed by the message bytes. The
 * constructor writes the header, with a track length of zero, and the tempo; send() appends
 * events; finish() adds the end mark, fills in the length and commits the file. After finish() or
 * discard(), finished_ turns further send() and finish() calls into no-ops.
 */
#include "midi/outputs/SmfRecorder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "midi/outputs/Diagnostics.h"

namespace quavomat::midi::outputs {
namespace {

constexpr uint16_t TicksPerQuarter = 500;
constexpr uint32_t MicrosecondsPerQuarter = 500000;  // with 500 ticks: one tick per millisecond
constexpr long TrackLengthOffset = 18;               // after "MThd", 6 header bytes, "MTrk"

std::array<uint8_t, 4> bigEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Seven bits per byte, most significant group first, the high bit set on all but the last byte:
// 200 gives 0x48, then the remaining 1 goes in front as 0x81, so 81 48.
std::vector<uint8_t> variableLength(uint32_t value) {
  std::vector<uint8_t> out{static_cast<uint8_t>(value & 0x7F)};
  while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
  return out;
}

}  // namespace

Result<std::unique_ptr<SmfRecorder>> SmfRecorder::open(const std::string& path, ClockMs clockMs) {
  auto file = RecordFile::create(path);
  if (!file) return OutputError{file.error()};
  return std::unique_ptr<SmfRecorder>(new SmfRecorder(std::move(file.value()), std::move(clockMs)));
}

// startMs_ is read through clockMs_, so clockMs_ must stay declared before it.
SmfRecorder::SmfRecorder(RecordFile file, ClockMs clockMs)
    : file_(std::move(file)), clockMs_(std::move(clockMs)), startMs_(clockMs_()) {
  const uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                            TicksPerQuarter >> 8, TicksPerQuarter & 0xFF,
                            'M', 'T', 'r', 'k', 0, 0, 0, 0};
  file_.write(header);
  const uint8_t tempo[] = {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(MicrosecondsPerQuarter >> 16),
                           static_cast<uint8_t>(MicrosecondsPerQuarter >> 8),
                           static_cast<uint8_t>(MicrosecondsPerQuarter)};
  file_.write(tempo);
}

SmfRecorder::~SmfRecorder() {
  if (auto error = finish()) remark(error->message);
}

void SmfRecorder::writeDelta() {
  // A clock that steps back (a wall-clock change) must not produce a negative delta.
  const long long nowMs = std::max(clockMs_() - startMs_, lastMs_);
  file_.write(variableLength(static_cast<uint32_t>(nowMs - lastMs_)));
  lastMs_ = nowMs;
}

void SmfRecorder::send(ShortMessage message) {
  if (finished_) return;
  writeDelta();
  const auto bytes = bytesOf(message);
  file_.write(std::span(bytes.data(), static_cast<size_t>(byteCount(message))));
}

std::optional<OutputError> SmfRecorder::finish() {
  if (finished_) return std::nullopt;
  finished_ = true;
  writeDelta();
  const uint8_t endOfTrack[] = {0xFF, 0x2F, 0x00};
  file_.write(endOfTrack);
  // The length counts what follows its own four bytes. With no messages and under 128 ms, 22
  // header bytes, 7 of tempo, 1 of delta and 3 of end mark make 33, so 11 is written. This must
  // precede commit(), which closes the file.
  file_.patch(TrackLengthOffset, bigEndian32(static_cast<uint32_t>(file_.size() - TrackLengthOffset - 4)));
  if (auto error = file_.commit()) return OutputError{*error};
  return std::nullopt;
}

void SmfRecorder::discard() {
  finished_ = true;
  file_.discard();
}

}  // namespace quavomat::midi::outputs
