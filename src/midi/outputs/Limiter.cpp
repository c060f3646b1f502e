#include "midi/outputs/Limiter.h"

#include <algorithm>
#include <cmath>

namespace quavomat::midi::outputs {

namespace {

// Below this distance from 1 the gain snaps back to 1, so that a quiet passage after a loud one
// is again the synthesiser's own output, not a copy 0.0001 dB softer.
constexpr double UnityMargin = 1e-4;

}  // namespace

PeakLimiter::PeakLimiter(double sampleRateHz)
    : release_(1.0 - std::exp(-1.0 / (ReleaseSeconds * sampleRateHz))) {}

void PeakLimiter::process(float* left, float* right, int frames) {
  for (int i = 0; i < frames; ++i) {
    const double peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
    // Without look-ahead the gain must drop on the sample that is too loud: a softer attack
    // would let that sample through at full scale.
    if (peak * gain_ > Threshold) gain_ = Threshold / peak;
    if (gain_ < 1.0) {
      // The clamp keeps the loudest sample on the threshold where rounding would put it an ulp past.
      left[i] = std::clamp(static_cast<float>(left[i] * gain_), -Threshold, Threshold);
      right[i] = std::clamp(static_cast<float>(right[i] * gain_), -Threshold, Threshold);
      gain_ += (1.0 - gain_) * release_;
      if (gain_ > 1.0 - UnityMargin) gain_ = 1.0;
    }
  }
}

float S16Converter::nextUniform() {
  // xorshift32: cheap, and the same numbers on every machine.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return static_cast<float>(state_ >> 8) / static_cast<float>(1u << 24) - 0.5f;
}

void S16Converter::convert(const float* left, const float* right, int frames, int16_t* interleaved) {
  const float* in[2] = {left, right};
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      // A high-passed triangular dither, as FluidSynth's own 16-bit output has.
      const float d = nextUniform();
      const float x = in[c][i] * 32766.0f + (d - previous_[c]);
      previous_[c] = d;
      const long rounded = std::lround(x);
      interleaved[2 * i + c] = static_cast<int16_t>(std::clamp<long>(rounded, -32768, 32767));
    }
  }
}

}  // namespace quavomat::midi::outputs
