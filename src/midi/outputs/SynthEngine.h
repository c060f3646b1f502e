#pragma once
// A FluidSynth instance with a soundfont loaded and no audio driver: shared by the live output
// and the WAV renderer, so both play a message the same way. Internal to midi/outputs.

#include <memory>
#include <string>

#include "core/ShortMessage.h"
#include "midi/outputs/Diagnostics.h"
#include "midi/outputs/Gain.h"
#include "midi/outputs/Handles.h"
#include "midi/outputs/Limiter.h"
#include "midi/outputs/OutputError.h"

namespace quavomat::midi::outputs {

struct SynthEngine {
  FluidLogHook logHook;  // declared first: outlives the synth and its settings
  FluidSettingsPtr settings;
  FluidSynthPtr synth;
  PeakLimiter limiter{48000};  // at the synthesiser's sample rate once created

  // General MIDI drums on channel 9; audio.* settings stay free for a driver opened later.
  static Result<std::unique_ptr<SynthEngine>> create(double sampleRateHz, const std::string& soundfont, double gain);
  void apply(ShortMessage message);
  // The next `frames` of the stereo output, effects mixed in, through the limiter: what both the
  // live output and the WAV renderer play. On the rendering thread.
  void render(float* left, float* right, int frames);
};

}  // namespace quavomat::midi::outputs
