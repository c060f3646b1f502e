#pragma once
// System MIDI ports and Quavomat's own virtual port, on the backends of portBackendPreference()
// (ALSA sequencer, then JACK). Nothing here throws.
//
// Losing the port mid-run (its peer quits, the JACK server stops) never crashes: the sink
// reports the loss once, through the loss handler and lost(), and drops later messages. A loss
// is noticed at the next send(); checkConnection() also notices a peer that went away while
// nothing was sent, so call it now and then (the window's once-a-second tick). A sink whose
// server stopped stays lost; the same port is had again by opening it anew once the server is
// back, after the lost sink has been closed (libjack confuses a client of the stopped server
// with one of its successor).
//
// Threads: the opening functions run on any thread (the engine's output and rejoin openers; the
// JACK clients they share are kept in a guarded registry); a sink, once handed over, is used on
// the UI thread only, and JACK's process thread reads its queue.
//
// A listener that connects to our port after start-up first receives the greeting (the slots'
// program changes), so that it plays the instruments everyone else hears; the notes are left
// alone, and the recorders never see it (it is delivery, not playing). Closing a port first lets
// what was sent arrive (at most about 100 ms).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/MidiOut.h"
#include "midi/outputs/OutputError.h"
#include "midi/outputs/WatchedSink.h"

namespace quavomat::midi::outputs {

// Backend names, best first: "alsa", "jack".
const std::vector<std::string>& portBackendPreference();

// Why ports are looked for on the first of the running backends (of portBackendPreference()) and
// not on the later ones, in words for the player; empty unless more than one runs.
std::string backendChoice(const std::vector<std::string>& running);

// A few messages that bring a listener that joins late up to date.
struct Greeting {
  static constexpr int Capacity = 48;  // a program change per slot and channel
  std::array<ShortMessage, Capacity> messages{};
  int count = 0;
};

struct PortOptions {
  std::string backend{};               // empty: each of portBackendPreference() in turn
  std::string clientName = "Quavomat";  // used exactly: a name already taken is an error
};

struct PortInfo {
  std::string backend;
  std::string name;  // as the backend names it, e.g. "midi-monitor:input"
};

struct OutputList {
  std::vector<PortInfo> ports;
  // Why a backend could not be asked, for each before the first that could: one missing after
  // it is nothing to mention, as the earlier one serves.
  std::vector<OutputError> unavailable;
  std::vector<std::string> running;  // the backends that were asked, best first
};

OutputList listOutputs(const PortOptions& options = {});

// Whether a JACK server answers now (a client of ours opens on it). Any thread; takes a few
// milliseconds.
bool jackServerRunning();

class PortLink;

class PortSink final : public WatchedSink {
 public:
  ~PortSink() override;

  void send(ShortMessage message) override;

  // Looks again for the peer port; reports and returns the loss if it is gone.
  std::optional<OutputError> checkConnection() override;
  // Replaces what a listener joining from now on hears first.
  void setGreeting(const Greeting& greeting);
  // Returns once what was sent has been delivered, or after about 100 ms.
  void drain();

  const std::string& backend() const;
  // The peer port's name, or for a virtual port the name other programs see.
  const std::string& portName() const;
  // For a virtual port: the backends that ran when it was opened, best first (its own among
  // them), so that the choice can be explained; empty for a port opened by name.
  const std::vector<std::string>& runningBackends() const { return running_; }

  PortSink(std::unique_ptr<PortLink> link, std::string backend, std::string portName);

 private:
  friend Result<std::unique_ptr<PortSink>> openVirtualPort(const PortOptions& options);
  void markLost(std::string message);
  std::unique_ptr<PortLink> link_;
  std::string backend_;
  std::string portName_;
  std::vector<std::string> running_;
};

// Connects to the first output port (in backend order, then port order) whose name contains
// nameSubstring, in the same case or else in any case. Fails naming the substring and the ports there are, or why no backend opened.
Result<std::unique_ptr<PortSink>> openPort(const std::string& nameSubstring, const PortOptions& options = {});

// An output port named after the client ("Quavomat:Quavomat") that a DAW or synthesiser connects
// to, on the first backend that runs. Fails if another program already uses the client name.
Result<std::unique_ptr<PortSink>> openVirtualPort(const PortOptions& options = {});

}  // namespace quavomat::midi::outputs
