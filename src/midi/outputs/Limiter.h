#pragma once
// The synthesiser's output stage, the same for the live output and the WAV renderer: a peak
// limiter without look-ahead on the stereo float output, and the 16-bit conversion of the
// renderer. Rendering thread only; each instance keeps the state of one stream.

#include <cstdint>

namespace quavomat::midi::outputs {

class PeakLimiter {
 public:
  // -1 dBFS: the loudest a limited sample comes out.
  static constexpr float Threshold = 0.891251f;
  static constexpr double ReleaseSeconds = 0.1;  // time constant of the gain's return to 1

  explicit PeakLimiter(double sampleRateHz);

  // In place. While the gain is 1, a frame whose louder channel is at most Threshold is left as
  // it is, bit for bit. A louder one sets the gain, for both channels alike, to what brings it to
  // Threshold; the gain then returns to 1 over about ReleaseSeconds, and is 1 again exactly.
  void process(float* left, float* right, int frames);

  // 1 when nothing is being held down; for tests.
  double gain() const { return gain_; }

 private:
  double release_;
  double gain_ = 1.0;  // in double: near 1 a float step of the release would round to nothing
};

// Float samples (full scale 1.0) to interleaved 16-bit stereo on FluidSynth's scale, rounded,
// with a dither of its own: the difference of two successive uniform values per channel, from a
// fixed seed, so that a rendering can be repeated sample for sample.
class S16Converter {
 public:
  void convert(const float* left, const float* right, int frames, int16_t* interleaved);

 private:
  float nextUniform();
  uint32_t state_ = 0x2545F491u;
  float previous_[2] = {0.0f, 0.0f};
};

}  // namespace quavomat::midi::outputs
