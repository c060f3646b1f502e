/*
 * Times each frame from its arrival, and from its capture if known, to its first note-on and the
 * end of its analysis. frameGrabbed opens a frame, messageHandedOver may take one note-on sample,
 * and frameAnalysed closes it by resetting the shared state.
 */
#include "engine/Latency.h"

#include "core/Clock.h"

#include <algorithm>

namespace quavomat::engine {

void LatencyStats::frameGrabbed(int64_t arrivalNs, int64_t captureNs, NoteOns noteOns) {
  arrivalNs_ = arrivalNs;
  captureNs_ = arrivalNs >= 0 && noteOns == NoteOns::Counted ? captureNs : -1;
  noteOnPending_ = arrivalNs >= 0 && noteOns == NoteOns::Counted;
  if (captureNs_ >= 0) captureToArrivalNs_.push_back(arrivalNs_ - captureNs_);
}

void LatencyStats::messageHandedOver(midi::ShortMessage message) {
  // A note-on with velocity 0 is a note-off in MIDI, so 0x93 with a second data byte of 0 isn't
  // counted.
  const bool noteOn = (midi::statusOf(message) & 0xF0) == 0x90 && midi::data2Of(message) != 0;
  if (!noteOn || !noteOnPending_) return;
  noteOnPending_ = false;
  const int64_t now = steadyNowNs();
  noteOnNs_.push_back(now - arrivalNs_);
  if (captureNs_ >= 0) captureToNoteOnNs_.push_back(now - captureNs_);
}

void LatencyStats::frameAnalysed() {
  if (arrivalNs_ >= 0) frameNs_.push_back(steadyNowNs() - arrivalNs_);
  arrivalNs_ = -1;
  captureNs_ = -1;
  noteOnPending_ = false;
}

LatencyStats::Summary LatencyStats::summarise(std::vector<int64_t> samples) {
  Summary s;
  s.count = samples.size();
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  // Ten samples give index 5 (the sixth) for 0.5 and index 9 (the last) for 0.99.
  const auto at = [&](double q) {
    return static_cast<double>(samples[std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())))]) / 1e6;
  };
  s.medianMs = at(0.5);
  s.p99Ms = at(0.99);
  s.maxMs = static_cast<double>(samples.back()) / 1e6;
  return s;
}

}  // namespace quavomat::engine
