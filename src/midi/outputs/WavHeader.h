#pragma once
// The header of a 16-bit PCM WAV file. It has room for RF64's 64-bit sizes (a JUNK chunk where
// the ds64 chunk goes), so a recording that grows past what RIFF's 32-bit sizes hold (4 GiB,
// about 6 h 12 min of 48 kHz stereo) becomes an RF64 file when its header is completed at the
// end, without moving its samples. Readers skip the JUNK chunk of a RIFF file.

#include <cstdint>
#include <vector>

namespace quavomat::midi::outputs {

constexpr int64_t WavHeaderBytes = 80;

// The largest data chunk a RIFF file can describe; larger ones are written as RF64.
constexpr uint64_t RiffDataLimit = 0xFFFFFFFFull - (WavHeaderBytes - 8);

std::vector<uint8_t> wavHeader(uint32_t sampleRate, uint16_t channels, uint64_t dataBytes);

}  // namespace quavomat::midi::outputs
