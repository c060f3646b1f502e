#pragma once
// BGR24 bitmaps with rows from the top: three bytes per pixel (blue, green, red), each row
// padded to a multiple of 4 bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quavomat {

// A read-only window onto someone else's pixels.
struct FrameView {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;  // bytes from one row to the next

  const uint8_t* row(int32_t y) const { return data + y * stride; }
};

constexpr ptrdiff_t bgrStride(int32_t width) { return (static_cast<ptrdiff_t>(width) * 3 + 3) & ~ptrdiff_t{3}; }

// An owned frame bitmap. New bitmaps are white, like a freshly created one on screen.
class Frame {
 public:
  Frame() = default;
  Frame(int32_t width, int32_t height) { reshape(width, height, 0xFF); }

  // Changes the size, keeping the storage when it is large enough (no allocation per
  // frame once the size is stable). Bytes of the new shape are unspecified unless
  // fill is given.
  void reshape(int32_t width, int32_t height);
  void reshape(int32_t width, int32_t height, uint8_t fill);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  ptrdiff_t stride() const { return stride_; }
  uint8_t* row(int32_t y) { return bytes_.data() + y * stride_; }
  const uint8_t* row(int32_t y) const { return bytes_.data() + y * stride_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  FrameView view() const { return {bytes_.data(), width_, height_, stride_}; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  ptrdiff_t stride_ = 0;
  std::vector<uint8_t> bytes_;
};

// The two frame bitmaps: Bmp[Cur] is the newest frame, Bmp[1 - Cur] the one before.
struct FramePair {
  std::array<Frame, 2> Bmp{Frame(160, 120), Frame(160, 120)};
  int32_t Cur = 0;

  Frame& newest() { return Bmp[Cur]; }
  Frame& previous() { return Bmp[1 - Cur]; }
};

}  // namespace quavomat
