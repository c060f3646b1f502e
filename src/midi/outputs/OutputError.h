#pragma once
// The one error type of the outputs and recorders, and a small result that carries either a
// value or that error. An open that fails says why in words meant for the player.

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "core/Result.h"

namespace quavomat::midi::outputs {

struct OutputError {
  enum class Kind {
    Failed,         // the output or file cannot be used
    NoAudioDevice,  // the synthesiser works but has nothing to play through: a warning
    ServerStopped,  // the JACK server under the output went away; it may come back
  };
  std::string message;
  Kind kind = Kind::Failed;
};

template <class T>
using Result = quavomat::Result<T, OutputError>;

// Milliseconds on the session's clock. Live runs pass wall time, headless runs the frames'
// timestamps; the recorders take the value at their open as time zero.
using ClockMs = std::function<long long()>;

}  // namespace quavomat::midi::outputs
