#pragma once
// Every C handle that the outputs hold, each wrapped once with its release function.

#include <fluidsynth.h>
#include <jack/jack.h>

#include <memory>

namespace quavomat::midi::outputs {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

using FluidSettingsPtr = std::unique_ptr<fluid_settings_t, Releaser<delete_fluid_settings>>;
using FluidSynthPtr = std::unique_ptr<fluid_synth_t, Releaser<delete_fluid_synth>>;
using FluidAudioDriverPtr = std::unique_ptr<fluid_audio_driver_t, Releaser<delete_fluid_audio_driver>>;
using JackClientPtr = std::unique_ptr<jack_client_t, Releaser<jack_client_close>>;

}  // namespace quavomat::midi::outputs
