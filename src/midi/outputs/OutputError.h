#pragma once
// The one error type of the outputs and recorders, and a small result that carries either a
// value or that error. An open that fails says why in words meant for the player.

#include <cassert>
#include <functional>
#include <string>
#include <utility>
#include <variant>

namespace quavomat::midi::outputs {

struct OutputError {
  std::string message;
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(OutputError error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() {
    assert(ok());
    return std::get<0>(state_);
  }
  const OutputError& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, OutputError> state_;
};

// Milliseconds on the session's clock. Live runs pass wall time, headless runs the frames'
// timestamps; the recorders take the value at their open as time zero.
using ClockMs = std::function<long long()>;

}  // namespace quavomat::midi::outputs
