#pragma once
// What Ports.cpp needs of one backend (ALSA sequencer, JACK): list the ports that take MIDI,
// connect to one of them, or offer a port of our own. Internal to midi/outputs; each backend
// lives in a file of its own.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ShortMessage.h"
#include "midi/outputs/Ports.h"
#include "midi/outputs/OutputError.h"

namespace quavomat::midi::outputs {

// The greeting as JACK's process thread reads it while the UI thread may replace it: each
// message is read whole; a greeting read in the middle of a change may mix old and new program
// changes, which the next change of instrument or layout sets right anyway.
class GreetingStore {
 public:
  void set(const Greeting& greeting) {
    const int count = std::min<int>(greeting.count, static_cast<int>(messages_.size()));
    for (int i = 0; i < count; ++i) messages_[i].store(greeting.messages[i], std::memory_order_relaxed);
    count_.store(count, std::memory_order_release);
  }
  // Hands write() each message; allocates nothing.
  template <class Write>
  void replayInto(Write write) const {
    const int count = count_.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) write(messages_[i].load(std::memory_order_relaxed));
  }

 private:
  std::array<std::atomic<ShortMessage>, Greeting::Capacity> messages_{};
  std::atomic<int> count_{0};
};

// One open output. Destroying it lets what was sent be delivered first (bounded), then closes.
class PortLink {
 public:
  virtual ~PortLink() = default;
  // Hands the message to the backend; the error text if that failed.
  virtual std::optional<std::string> send(ShortMessage message) = 0;
  // The loss, in words for the player, if the output is gone. thorough: also look for the peer
  // when nothing suggests it went (slower; the once-a-second check).
  virtual std::optional<std::string> loss(bool thorough) = 0;
  // After the peer port went away (not its server): whether it is back, connected again and
  // greeted as a late listener is. Cheap unless the backend said a port appeared.
  virtual bool rejoin() { return false; }
  // Whether the loss is that the server stopped (JACK), so that the port may be had again.
  virtual bool serverStopped() const { return false; }
  // The name other programs see our port by, e.g. "Quavomat:Quavomat".
  virtual const std::string& ownPortName() const = 0;
  // What a listener that joins later hears first.
  virtual void setGreeting(const Greeting& greeting) = 0;
  // Returns once what was sent has been delivered, or after about 100 ms.
  virtual void drain() = 0;
};

class BackendSession {
 public:
  virtual ~BackendSession() = default;
  // Ports that take MIDI from us, as the backend names them.
  virtual std::vector<std::string> portNames() = 0;
  // peer: one of portNames().
  virtual Result<std::unique_ptr<PortLink>> connectTo(const std::string& peer) = 0;
  // A port named after the client that others connect to.
  virtual Result<std::unique_ptr<PortLink>> offerPort() = 0;
};

// One open input; destroying it stops the backend's writes into the ring before it returns.
class InputLink {
 public:
  virtual ~InputLink() = default;
  virtual const std::string& ownPortName() const = 0;
};

class InputRing;

// The input side of a backend: the ports that send MIDI, and a port of ours that receives from
// one of them (peer) or, with no peer, that others connect to ("NAME:in"). Any error names the
// backend.
struct InputBackend {
  const char* name;
  Result<std::vector<std::string>> (*sources)(const std::string& clientName);
  Result<std::unique_ptr<InputLink>> (*open)(const std::string& clientName, const std::string& peer, InputRing& ring);
};
Result<std::vector<std::string>> alsaInputSources(const std::string& clientName);
Result<std::unique_ptr<InputLink>> openAlsaInput(const std::string& clientName, const std::string& peer,
                                                 InputRing& ring);
Result<std::vector<std::string>> jackInputSources(const std::string& clientName);
Result<std::unique_ptr<InputLink>> openJackInput(const std::string& clientName, const std::string& peer,
                                                 InputRing& ring);

// The first of names that contains part, in the same case or else in any case.
std::optional<unsigned> matchingPort(const std::vector<std::string>& names, const std::string& part);

// Whether a client by this name is on the running JACK server (false without a server).
bool jackNameInUse(const std::string& name);

// Why the backend cannot be used here (no server, no sequencer, the name is taken), or a session
// under clientName. forListing: only portNames() will be asked, so the name need not be ours.
Result<std::unique_ptr<BackendSession>> openAlsaSession(const std::string& clientName, bool forListing);
Result<std::unique_ptr<BackendSession>> openJackSession(const std::string& clientName, bool forListing);

}  // namespace quavomat::midi::outputs
