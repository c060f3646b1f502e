#pragma once
// Colours of the switch map: plain cells light up in the afterimage colour and fade to
// black, switch cells are red turning pale pink, the selected switch yellow turning pale
// yellow. Cells whose threshold the noise calibration raised (map bit 4) are tinted teal.

#include <array>
#include <cstdint>

namespace quavomat {

// A colour as the window stores it: red in the low byte, green next, blue in the third.
using TColor = uint32_t;
inline constexpr TColor rgbColor(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
inline constexpr TColor DefaultTrailColor = rgbColor(128, 128, 255);

// One colour per map byte, as 0xAARRGGBB with alpha 255 (unused entries are black).
using MapPalette = std::array<uint32_t, 256>;
MapPalette SwitchMapPalette(TColor trailColor);

}  // namespace quavomat
