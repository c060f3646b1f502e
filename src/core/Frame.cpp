/*
 * Sizes a frame's bitmap; the storage grows when needed and never shrinks.
 */
#include "core/Frame.h"

#include <algorithm>

namespace quavomat {

void Frame::reshape(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  stride_ = bgrStride(width);
  const auto needed = static_cast<size_t>(stride_ * height);
  if (bytes_.size() < needed) bytes_.resize(needed);
}

void Frame::reshape(int32_t width, int32_t height, uint8_t fill) {
  reshape(width, height);
  // Fills the row padding too, but no storage beyond the new shape.
  std::fill_n(bytes_.begin(), stride_ * height, fill);
}

}  // namespace quavomat
