#pragma once
// Latency per analysed frame, collected only when asked for. The program's own part runs from
// the moment the capture's callback received the frame to the moment the first note-on it
// caused was handed to the output, and to the end of the frame's analysis. The part a
// performer meets starts earlier, at the frame's capture as the source stamped it: it adds the
// time the frame spent in the pipeline. UI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiOut.h"

namespace quavomat::engine {

class LatencyStats {
 public:
  enum class NoteOns { Counted, Ignored };
  // Both on the steady clock; a time of -1 is unknown (a frame read from a file has no capture).
  // A frame whose note-ons are ignored still counts for the end of its analysis.
  void frameGrabbed(int64_t arrivalNs, int64_t captureNs = -1, NoteOns noteOns = NoteOns::Counted);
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
  Summary captureToArrival() const { return summarise(captureToArrivalNs_); }
  Summary captureToNoteOns() const { return summarise(captureToNoteOnNs_); }

 private:
  static Summary summarise(std::vector<int64_t> samples);
  int64_t arrivalNs_ = -1;
  int64_t captureNs_ = -1;
  bool noteOnPending_ = false;
  std::vector<int64_t> noteOnNs_;
  std::vector<int64_t> frameNs_;
  std::vector<int64_t> captureToArrivalNs_;
  std::vector<int64_t> captureToNoteOnNs_;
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
