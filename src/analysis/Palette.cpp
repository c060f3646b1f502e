#include "analysis/Palette.h"

#include <algorithm>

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
    // Cells whose threshold the noise calibration raised keep a teal floor under their colour
    // (those bytes occur only with the calibration on).
    palette[16 + i] = argb(R * i / 15, std::max<uint32_t>(G * i / 15, 96), std::max<uint32_t>(B * i / 15, 96));
    palette[64 + 16 + i] = argb(160 + i * 95 / 15, 160 + pale * 95 / 200, 255);
    palette[128 + 16 + i] = argb(200 + i * 55 / 15, 255, 160 + pale * 95 / 200);
  }
  return palette;
}

}  // namespace quavomat
