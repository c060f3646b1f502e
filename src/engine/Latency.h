#pragma once
// The program's own latency, per analysed frame: from the moment the capture's callback
// received the frame to the moment the first note-on it caused was handed to the output,
// and to the end of the frame's analysis. Collected only when asked for. UI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiOut.h"

namespace quavomat::engine {

class LatencyStats {
 public:
  void frameGrabbed(int64_t arrivalNs) { arrivalNs_ = arrivalNs; noteOnPending_ = arrivalNs >= 0; }
  void messageHandedOver(midi::ShortMessage message);
  void frameAnalysed();

  struct Summary {
    size_t count = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
  };
  Summary noteOns() const { return summarise(noteOnNs_); }
  Summary frames() const { return summarise(frameNs_); }

 private:
  static Summary summarise(std::vector<int64_t> samples);
  int64_t arrivalNs_ = -1;
  bool noteOnPending_ = false;
  std::vector<int64_t> noteOnNs_;
  std::vector<int64_t> frameNs_;
};

// Passes every message to the real output and tells the statistics when it went.
class ProbeSink final : public midi::MidiSink {
 public:
  ProbeSink(std::unique_ptr<midi::MidiSink> inner, LatencyStats& stats) : inner_(std::move(inner)), stats_(stats) {}
  void send(midi::ShortMessage message) override {
    stats_.messageHandedOver(message);
    inner_->send(message);
  }

 private:
  std::unique_ptr<midi::MidiSink> inner_;
  LatencyStats& stats_;
};

}  // namespace quavomat::engine
