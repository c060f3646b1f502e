#include "analysis/Palette.h"

namespace quavomat {

namespace {
constexpr uint32_t argb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }
}  // namespace

MapPalette SwitchMapPalette(TColor trailColor) {
  const uint32_t R = trailColor & 255;
  const uint32_t G = (trailColor >> 8) & 255;
  const uint32_t B = (trailColor >> 16) & 255;
  MapPalette palette;
  palette.fill(argb(0, 0, 0));
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t pale = i * 200 / 15;
    palette[i] = argb(R * i / 15, G * i / 15, B * i / 15);
    palette[64 + i] = argb(255, pale, pale);
    palette[128 + i] = argb(255, 255, pale);
  }
  return palette;
}

}  // namespace quavomat
