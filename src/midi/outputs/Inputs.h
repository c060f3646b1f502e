#pragma once
// MIDI coming in: Quavomat's own input port ("NAME:in") that other programs connect to, or a
// system port that sends MIDI, by part of its name, on the backends of portBackendPreference()
// in the same order the outputs use. They live beside the outputs because a JACK client carries
// the ports of both directions under the one name.
//
// Threads: opening and taking run on the UI thread. The backend's thread (JACK's process
// thread, RtMidi's ALSA reader) only pushes into the input's ring, which never blocks and never
// allocates; what does not fit is counted and dropped.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ShortMessage.h"
#include "midi/outputs/OutputError.h"
#include "midi/outputs/Ports.h"

namespace quavomat::midi::outputs {

// One writer thread, one reader thread.
class InputRing {
 public:
  static constexpr size_t Capacity = 1024;  // a burst of a whole panel's controllers many times over

  // Writer: false (and counted) when full.
  bool push(ShortMessage message) {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= Capacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    slots_[head % Capacity].store(message, std::memory_order_relaxed);
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // Reader.
  std::optional<ShortMessage> pop() {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return std::nullopt;
    const ShortMessage message = slots_[tail % Capacity].load(std::memory_order_relaxed);
    tail_.store(tail + 1, std::memory_order_release);
    return message;
  }
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::array<std::atomic<ShortMessage>, Capacity> slots_{};
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
  std::atomic<uint64_t> dropped_{0};
};

// The channel message in a backend's bytes (2 or 3 of them, status 0x80..0xEF), or nothing for
// system messages and anything malformed.
std::optional<ShortMessage> channelMessage(const uint8_t* bytes, size_t size);

class InputLink;

class MidiInput {
 public:
  MidiInput(std::string label, std::string backend);
  ~MidiInput();

  // The next message received, oldest first. UI thread.
  std::optional<ShortMessage> take() { return ring_.pop(); }
  uint64_t dropped() const { return ring_.dropped(); }

  // "virtual" or the part of a name it was chosen by.
  const std::string& label() const { return label_; }
  const std::string& backend() const { return backend_; }
  // The peer port's full name, or for the virtual input the name other programs see ("Quavomat:in").
  const std::string& portName() const { return portName_; }

 private:
  friend Result<std::unique_ptr<MidiInput>> openInput(const std::string& choice, const PortOptions& options);
  InputRing ring_;  // first: outlives the link that writes into it
  std::string label_;
  std::string backend_;
  std::string portName_;
  std::unique_ptr<InputLink> link_;
};

// choice: "virtual" or part of the name of a port that sends MIDI, in the same case or else in
// any case. Fails naming the choice and the ports there are, or why no backend opened.
Result<std::unique_ptr<MidiInput>> openInput(const std::string& choice, const PortOptions& options = {});

// The ports that send MIDI, on the first backend that runs and then the others.
std::vector<PortInfo> listInputs(const PortOptions& options = {});

}  // namespace quavomat::midi::outputs
