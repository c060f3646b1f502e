#pragma once
// Who follows the analysis frame by frame (the OSC output, a visual): the switches it presses,
// the notes the countdown ends and the afterimage levels. The calls come in the order they
// happen within a frame: frameBegun, then released (the countdown runs first), then pressed,
// then levels. UI thread; nothing here may send MIDI.

#include <cstdint>

namespace quavomat {

class FrameObserver {
 public:
  virtual ~FrameObserver() = default;
  // frame: 1 for the first analysed frame, as the MIDI log counts them.
  virtual void frameBegun(int64_t frame) = 0;
  // switchIndex 0..47, as the switch table holds them.
  virtual void pressed(int32_t switchIndex, int32_t note, int32_t velocity, int32_t channel) = 0;
  virtual void released(int32_t switchIndex, int32_t note, int32_t channel) = 0;
  // The grid in use, width x height levels 0..15, row after row, rowStride bytes apart.
  virtual void levels(const uint8_t* first, int32_t width, int32_t height, int32_t rowStride) = 0;
};

}  // namespace quavomat
