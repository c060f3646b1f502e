#pragma once
// The frames a performance compares: the newest and the one a 66 ms step before it. At 15
// frames per second that is the frame just before; a fast camera (30 or 60 frames per second)
// keeps the last 2 or 4 frames, so each frame is compared across the same span of time as at
// 15 and the same motion gives the same sums. The slide catch keeps a few steps more. UI
// thread only.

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
  // with white, as the first frame is at 15 frames per second. reach is how many steps back
  // frames are kept: more than one only for the slide catch's slower comparison.
  explicit FrameHistory(int32_t step = 1, int32_t reach = 1)
      : Bmp(static_cast<size_t>(step) * static_cast<size_t>(reach) + 1, Frame(160, 120)), step_(step) {}

  int32_t step() const { return step_; }
  int32_t reach() const { return (static_cast<int32_t>(Bmp.size()) - 1) / step_; }
  // Makes room for a new newest frame (the oldest is overwritten); returns it.
  Frame& advance() {
    Cur = (Cur + 1) % static_cast<int32_t>(Bmp.size());
    return newest();
  }
  Frame& newest() { return Bmp[static_cast<size_t>(Cur)]; }
  const Frame& newest() const { return Bmp[static_cast<size_t>(Cur)]; }
  // The frame one step before the newest: the one it is compared with.
  Frame& previous() { return stepsBack(1); }
  // The frame the given number of steps (1..reach()) before the newest.
  Frame& stepsBack(int32_t steps) {
    const int32_t n = static_cast<int32_t>(Bmp.size());
    return Bmp[static_cast<size_t>(((Cur - steps * step_) % n + n) % n)];
  }
  // Keeps frames for a new reach, the ones it has in their order; a longer history starts its
  // older end with copies of the oldest frame there is, so nothing moves in it until real
  // frames have come in.
  void setReach(int32_t reach) {
    const size_t want = static_cast<size_t>(step_) * static_cast<size_t>(reach) + 1;
    if (want == Bmp.size()) return;
    std::vector<Frame> oldestFirst;
    oldestFirst.reserve(want);
    const size_t n = Bmp.size();
    const size_t keep = want < n ? want : n;
    for (size_t i = n - keep; i < n; ++i) oldestFirst.push_back(std::move(Bmp[(static_cast<size_t>(Cur) + 1 + i) % n]));
    const Frame oldest = oldestFirst.front();
    oldestFirst.insert(oldestFirst.begin(), want - keep, oldest);
    Bmp = std::move(oldestFirst);
    Cur = static_cast<int32_t>(Bmp.size()) - 1;
  }
  // After a gap every older frame becomes the newest, so the next step's frames are compared
  // with the picture the run resumed on.
  void restartFromNewest() {
    for (Frame& f : Bmp)
      if (&f != &newest()) f = newest();
  }

  std::vector<Frame> Bmp;
  int32_t Cur = 0;

 private:
  int32_t step_ = 1;
};

}  // namespace quavomat::engine
