#pragma once
// The frames a performance compares: the newest and the one a 66 ms step before it. At 15
// frames per second that is the frame just before; a fast camera (30 or 60 frames per second)
// keeps the last 2 or 4 frames, so each frame is compared across the same span of time as at
// 15 and the same motion gives the same sums. UI thread only.

#include <cstdint>
#include <vector>

#include "core/Frame.h"

namespace quavomat::engine {

// The rate at which the note lengths and the afterimages are counted.
inline constexpr int32_t StepFramesPerSecond = 15;

// Frames per 66 ms step at a camera rate of 15, 30 or 60 frames per second.
constexpr int32_t framesPerStep(int32_t framesPerSecond) {
  return framesPerSecond >= StepFramesPerSecond ? framesPerSecond / StepFramesPerSecond : 1;
}

class FrameHistory {
 public:
  // All frames start white, as the window's bitmaps do: the first step's frames are compared
  // with white, as the first frame is at 15 frames per second.
  explicit FrameHistory(int32_t step = 1) : Bmp(static_cast<size_t>(step) + 1, Frame(160, 120)) {}

  int32_t step() const { return static_cast<int32_t>(Bmp.size()) - 1; }
  // Makes room for a new newest frame (the oldest is overwritten); returns it.
  Frame& advance() {
    Cur = (Cur + 1) % static_cast<int32_t>(Bmp.size());
    return newest();
  }
  Frame& newest() { return Bmp[static_cast<size_t>(Cur)]; }
  // The frame one step before the newest: the one it is compared with.
  Frame& previous() { return Bmp[static_cast<size_t>((Cur + 1) % static_cast<int32_t>(Bmp.size()))]; }
  // After a gap every older frame becomes the newest, so the next step's frames are compared
  // with the picture the run resumed on.
  void restartFromNewest() {
    for (Frame& f : Bmp)
      if (&f != &newest()) f = newest();
  }

  std::vector<Frame> Bmp;
  int32_t Cur = 0;
};

}  // namespace quavomat::engine
