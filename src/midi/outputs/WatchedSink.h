#pragma once
// An output that can go away while playing (a port's peer, the JACK server under a port or the
// synthesiser) and says so once. UI thread only, like the sends that notice it.

#include <functional>
#include <optional>
#include <utility>

#include "core/MessageSink.h"
#include "midi/outputs/Diagnostics.h"
#include "midi/outputs/OutputError.h"

namespace quavomat::midi::outputs {

class WatchedSink : public MidiSink {
 public:
  using LossHandler = std::function<void(const OutputError&)>;

  // Looks for the loss now (slower than a send's look: the once-a-second check); reports and
  // returns it.
  virtual std::optional<OutputError> checkConnection() = 0;
  const std::optional<OutputError>& lost() const { return lost_; }
  // Called once, on the UI thread, when the loss is noticed; it must not destroy the sink.
  // Kind ServerStopped: the JACK server went, and the same output may be opened again once it
  // is back.
  void setLossHandler(LossHandler handler) { lossHandler_ = std::move(handler); }

 protected:
  void markLost(OutputError loss) {
    diagnose(loss.message);
    lost_ = std::move(loss);
    if (lossHandler_) lossHandler_(*lost_);
  }
  // The output that was lost plays again (a port's peer came back); a later loss is said again.
  void markBack() { lost_.reset(); }

 private:
  std::optional<OutputError> lost_;
  LossHandler lossHandler_;
};

}  // namespace quavomat::midi::outputs
