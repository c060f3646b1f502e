#include "midi/outputs/Ports.h"

#include <RtMidi.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "midi/outputs/Diagnostics.h"
#include "midi/outputs/Handles.h"
#include "midi/outputs/JackWatch.h"

namespace quavomat::midi::outputs {
namespace {

struct Backend {
  const char* name;
  RtMidi::Api api;
  bool needsJackServer;
  const char* device;  // checked first: RtMidi prints its failure before it throws
};

constexpr Backend backends[] = {
    {"alsa", RtMidi::LINUX_ALSA, false, "/dev/snd/seq"},
    {"jack", RtMidi::UNIX_JACK, true, nullptr},
};

// One RtMidi output on one backend. Its errors land in lastError instead of being thrown or
// printed, once the callback is in place; the constructor's are caught.
struct Connection {
  const Backend* backend = nullptr;
  std::unique_ptr<JackWatch> watch;
  std::unique_ptr<RtMidiOut> out;  // declared after the watch: released before it
  std::string lastError;
  bool errorIsFatal = false;

  static void onError(RtMidiError::Type type, const std::string& text, void* self) {
    auto* connection = static_cast<Connection*>(self);
    if (type == RtMidiError::DEBUG_WARNING) return;
    connection->lastError = text;
    connection->errorIsFatal = true;
  }

  std::string takeError() {
    std::string text = std::move(lastError);
    lastError.clear();
    errorIsFatal = false;
    return text;
  }

  std::vector<std::string> portNames() {
    std::vector<std::string> names;
    try {
      const unsigned count = out->getPortCount();
      for (unsigned i = 0; i < count; ++i) names.push_back(out->getPortName(i));
    } catch (const RtMidiError& e) {
      diagnose(std::string(backend->name) + ": " + e.getMessage());
    }
    takeError();
    return names;
  }
};

Result<std::unique_ptr<Connection>> connect(const Backend& backend, const std::string& clientName) {
  auto connection = std::make_unique<Connection>();
  connection->backend = &backend;
  if (backend.device && access(backend.device, R_OK | W_OK) != 0) {
    return OutputError{std::string(backend.name) + ": no sequencer here (" + backend.device + ": " +
                       std::strerror(errno) + ")"};
  }
  if (backend.needsJackServer) {
    // Also keeps RtMidi from printing "JACK server not running?" where there is none.
    auto watch = JackWatch::open(clientName);
    if (!watch) return watch.error();
    connection->watch = std::move(watch.value());
  }
  try {
    connection->out = std::make_unique<RtMidiOut>(backend.api, clientName);
    connection->out->setErrorCallback(Connection::onError, connection.get());
  } catch (const RtMidiError& e) {
    return OutputError{std::string(backend.name) + ": " + e.getMessage()};
  }
  return connection;
}

std::vector<const Backend*> chosenBackends(const PortOptions& options, std::optional<OutputError>& error) {
  std::vector<const Backend*> chosen;
  for (const Backend& backend : backends) {
    if (options.backend.empty() || options.backend == backend.name) chosen.push_back(&backend);
  }
  if (chosen.empty()) {
    std::string known;
    for (const std::string& name : portBackendPreference()) known += (known.empty() ? "" : ", ") + name;
    error = OutputError{"Unknown MIDI backend \"" + options.backend + "\" (known: " + known + ")"};
  }
  return chosen;
}

std::string folded(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// Port names are typed from memory ("FLUID" for fluidsynth-midi:midi_00), so case does not
// count; a port whose case matches too wins, so no port that matched before is passed over.
std::optional<unsigned> matchingPort(const std::vector<std::string>& names, const std::string& part) {
  for (unsigned i = 0; i < names.size(); ++i)
    if (names[i].find(part) != std::string::npos) return i;
  const std::string foldedPart = folded(part);
  for (unsigned i = 0; i < names.size(); ++i)
    if (folded(names[i]).find(foldedPart) != std::string::npos) return i;
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

struct PortSink::State {
  std::unique_ptr<Connection> connection;
  std::string backendName;
  std::string portName;
  bool virtualPort = false;
  std::optional<OutputError> lost;
  LossHandler lossHandler;
};

const std::vector<std::string>& portBackendPreference() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Backend& backend : backends) out.emplace_back(backend.name);
    return out;
  }();
  return names;
}

OutputList listOutputs(const PortOptions& options) {
  OutputList list;
  std::optional<OutputError> error;
  for (const Backend* backend : chosenBackends(options, error)) {
    auto connection = connect(*backend, options.clientName + "-list");
    if (!connection) {
      list.unavailable.push_back(connection.error());
      continue;
    }
    for (std::string& name : connection.value()->portNames()) list.ports.push_back({backend->name, std::move(name)});
  }
  if (error) list.unavailable.push_back(*error);
  return list;
}

Result<std::unique_ptr<PortSink>> openPort(const std::string& nameSubstring, const PortOptions& options) {
  std::optional<OutputError> error;
  std::vector<std::string> reasons;
  std::vector<std::string> seen;
  for (const Backend* backend : chosenBackends(options, error)) {
    auto connection = connect(*backend, options.clientName);
    if (!connection) {
      reasons.push_back(connection.error().message);
      continue;
    }
    Connection& c = *connection.value();
    const std::vector<std::string> names = c.portNames();
    const std::optional<unsigned> match = matchingPort(names, nameSubstring);
    if (match) {
      const unsigned i = *match;
      try {
        c.out->openPort(i, options.clientName);
      } catch (const RtMidiError& e) {
        c.lastError = e.getMessage();
      }
      if (!c.lastError.empty() || !c.out->isPortOpen()) {
        const std::string why = c.lastError.empty() ? "refused" : c.takeError();
        return OutputError{"Cannot open MIDI port " + names[i] + " (" + backend->name + "): " + why};
      }
      auto state = std::make_unique<PortSink::State>();
      state->connection = std::move(connection.value());
      state->backendName = backend->name;
      state->portName = names[i];
      return std::make_unique<PortSink>(std::move(state));
    }
    for (const std::string& name : names) seen.push_back(std::string(backend->name) + ": " + name);
  }
  if (error) return *error;
  std::string message = "No MIDI output port matches \"" + nameSubstring + "\"";
  message += seen.empty() ? " (there are no ports" : " (ports: " + joined(seen);
  if (!reasons.empty()) message += "; " + joined(reasons);
  return OutputError{message + ")"};
}

Result<std::unique_ptr<PortSink>> openVirtualPort(const PortOptions& options) {
  std::optional<OutputError> error;
  std::vector<std::string> reasons;
  for (const Backend* backend : chosenBackends(options, error)) {
    auto connection = connect(*backend, options.clientName);
    if (!connection) {
      reasons.push_back(connection.error().message);
      continue;
    }
    Connection& c = *connection.value();
    try {
      c.out->openVirtualPort(options.clientName);
    } catch (const RtMidiError& e) {
      c.lastError = e.getMessage();
    }
    if (!c.lastError.empty()) {
      reasons.push_back(std::string(backend->name) + ": " + c.takeError());
      continue;
    }
    auto state = std::make_unique<PortSink::State>();
    state->connection = std::move(connection.value());
    state->backendName = backend->name;
    state->portName = options.clientName + ":" + options.clientName;
    state->virtualPort = true;
    return std::make_unique<PortSink>(std::move(state));
  }
  if (error) return *error;
  return OutputError{"Cannot open a virtual MIDI port (" + joined(reasons) + ")"};
}

PortSink::PortSink(std::unique_ptr<State> state) : state_(std::move(state)) {}

PortSink::~PortSink() = default;

void PortSink::send(ShortMessage message) {
  State& s = *state_;
  if (s.lost) return;
  Connection& c = *s.connection;
  if (c.watch && c.watch->serverGone()) {
    markLost("The JACK server stopped; MIDI output to " + s.portName + " is lost");
    return;
  }
  if (c.watch && c.watch->takeGraphChange() && checkConnection()) return;
  const auto bytes = bytesOf(message);
  try {
    c.out->sendMessage(bytes.data(), static_cast<size_t>(byteCount(message)));
  } catch (const RtMidiError& e) {
    c.lastError = e.getMessage();
  }
  if (!c.lastError.empty()) markLost("MIDI output to " + s.portName + " failed: " + c.takeError());
}

std::optional<OutputError> PortSink::checkConnection() {
  State& s = *state_;
  if (s.lost) return s.lost;
  Connection& c = *s.connection;
  if (c.watch && c.watch->serverGone()) {
    markLost("The JACK server stopped; MIDI output to " + s.portName + " is lost");
  } else if (!s.virtualPort) {
    bool present = false;
    if (c.watch) {
      present = c.watch->portExists(s.portName);
    } else {
      for (const std::string& name : c.portNames()) present = present || name == s.portName;
    }
    if (!present) markLost("MIDI port " + s.portName + " went away");
  }
  return s.lost;
}

const std::optional<OutputError>& PortSink::lost() const { return state_->lost; }

void PortSink::setLossHandler(LossHandler handler) { state_->lossHandler = std::move(handler); }

const std::string& PortSink::backend() const { return state_->backendName; }

const std::string& PortSink::portName() const { return state_->portName; }

void PortSink::markLost(std::string message) {
  diagnose(message);
  state_->lost = OutputError{std::move(message)};
  if (state_->lossHandler) state_->lossHandler(*state_->lost);
}

}  // namespace quavomat::midi::outputs
