#pragma once
// The loudness of the embedded synthesiser, live and rendered alike: FluidSynth's gain.

#include <cstdio>
#include <string>

namespace quavomat::midi::outputs {

inline constexpr double DefaultGain = 0.8;
inline constexpr double MinGain = 0.0;
inline constexpr double MaxGain = 2.0;

// "0.8": a gain as the player writes it.
inline std::string gainText(double gain) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", gain);
  return text;
}

}  // namespace quavomat::midi::outputs
