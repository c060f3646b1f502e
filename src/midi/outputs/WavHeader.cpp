/*
 * Builds the header field by field, least significant byte first, in one of two layouts of equal
 * length, so that a header written early can be overwritten by either once the data size is known.
 */
#include "midi/outputs/WavHeader.h"

namespace quavomat::midi::outputs {
namespace {

constexpr uint16_t BytesPerSample = 2;
constexpr uint32_t Ds64Bytes = 28;  // RIFF size, data size, sample count, an empty table

void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  // Wider fields than the value (the empty table) are zero beyond its eight bytes.
  for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : uint8_t{0});
}

void tag(std::vector<uint8_t>& out, const char* t) { out.insert(out.end(), t, t + 4); }

}  // namespace

std::vector<uint8_t> wavHeader(uint32_t sampleRate, uint16_t channels, uint64_t dataBytes) {
  const bool rf64 = dataBytes > RiffDataLimit;
  // Counts everything after the first eight bytes. At RiffDataLimit it is exactly 0xFFFFFFFF, the
  // most a 32-bit field holds.
  const uint64_t riffBytes = static_cast<uint64_t>(WavHeaderBytes - 8) + dataBytes;
  const uint16_t frameBytes = static_cast<uint16_t>(channels * BytesPerSample);
  std::vector<uint8_t> h;
  h.reserve(WavHeaderBytes);
  tag(h, rf64 ? "RF64" : "RIFF");
  put(h, rf64 ? 0xFFFFFFFFu : riffBytes, 4);
  tag(h, "WAVE");
  if (rf64) {
    tag(h, "ds64");
    put(h, Ds64Bytes, 4);
    put(h, riffBytes, 8);
    put(h, dataBytes, 8);
    put(h, dataBytes / frameBytes, 8);
    put(h, 0, 4);
  } else {
    tag(h, "JUNK");
    put(h, Ds64Bytes, 4);
    // As many zeros as the ds64 fields take (8 + 8 + 8 + 4 = 28), so later chunks start at the
    // same offsets in both layouts.
    put(h, 0, Ds64Bytes);
  }
  tag(h, "fmt ");
  put(h, 16, 4);
  put(h, 1, 2);  // PCM
  put(h, channels, 2);
  put(h, sampleRate, 4);
  put(h, static_cast<uint64_t>(sampleRate) * frameBytes, 4);
  put(h, frameBytes, 2);
  put(h, 8 * BytesPerSample, 2);
  tag(h, "data");
  put(h, rf64 ? 0xFFFFFFFFu : dataBytes, 4);
  return h;
}

}  // namespace quavomat::midi::outputs
