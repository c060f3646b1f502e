/*
 * Finds, opens and watches MIDI output ports on whichever backend can supply them. The open and
 * list functions walk one backend table in order, start a session on each candidate, and gather
 * the reasons of those that fail, so that a final error can tell the player what was tried. A
 * successful open moves the session's link into a PortSink. From then on a send or a periodic
 * check that meets a loss marks the sink lost, and later sends are dropped until checkConnection()
 * gets the link to rejoin.
 */
#include "midi/outputs/Ports.h"

#include <cctype>
#include <utility>

#include "midi/outputs/Diagnostics.h"
#include "midi/outputs/PortLink.h"

namespace quavomat::midi::outputs {
namespace {

struct Backend {
  const char* name;
  Result<std::unique_ptr<BackendSession>> (*open)(const std::string& clientName, bool forListing);
};

// The order is the preference: openPort() takes the first backend with a matching port, even if a
// later one has a match too. openVirtualPort() also compares addresses within this array to tell
// which backends come later.
constexpr Backend backends[] = {
    {"alsa", openAlsaSession},
    {"jack", openJackSession},
};

// An empty options.backend selects the whole table; otherwise the name must match exactly, case
// included. error is set only when the result is empty, so callers can run their loop, which then
// does nothing, and look at error afterwards.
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

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

std::string folded(std::string text) {
  // tolower() is undefined for negative values other than EOF, which a plain char holding a
  // non-ASCII byte can be, hence the cast to unsigned char.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// This rests on the wording of the sessions' errors: a taken name must be reported with "is taken"
// in the text, or the callers go on to the next backend instead of stopping.
bool isTakenName(const OutputError& error) { return error.message.find("is taken") != std::string::npos; }

}  // namespace

// Port names are typed from memory ("FLUID" for fluidsynth-midi:midi_00), so case does not
// count; a port whose case matches too wins, so no port that matched before is passed over.
std::optional<unsigned> matchingPort(const std::vector<std::string>& names, const std::string& part) {
  // Two full passes, so an exact-case match late in the list beats a folded one before it: for
  // "FLUID" in {"fluid", "FLUID"} this pass returns 1, not 0. An empty part matches the first
  // name, if there is one.
  for (unsigned i = 0; i < names.size(); ++i)
    if (names[i].find(part) != std::string::npos) return i;
  const std::string foldedPart = folded(part);
  for (unsigned i = 0; i < names.size(); ++i)
    if (folded(names[i]).find(foldedPart) != std::string::npos) return i;
  return std::nullopt;
}

const std::vector<std::string>& portBackendPreference() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Backend& backend : backends) out.emplace_back(backend.name);
    return out;
  }();
  return names;
}

std::string backendChoice(const std::vector<std::string>& running) {
  // The size test comes first so that an empty list is never indexed.
  if (running.size() < 2 || running[0] != "alsa") return {};
  return "the ALSA sequencer and a JACK server both run: ports are looked for on ALSA first, the sequencer that "
         "desktop programs and USB MIDI devices use, then on JACK";
}

OutputList listOutputs(const PortOptions& options) {
  OutputList list;
  std::optional<OutputError> error;
  for (const Backend* backend : chosenBackends(options, error)) {
    auto session = backend->open(options.clientName, true);
    if (!session) {
      // A failure counts only while no earlier backend runs: with ALSA up, a missing JACK is not
      // reported, but with ALSA down its reason stays in the list even if JACK then opens.
      if (list.running.empty()) list.unavailable.push_back(session.error());
      continue;
    }
    list.running.emplace_back(backend->name);
    for (std::string& name : session.value()->portNames()) list.ports.push_back({backend->name, std::move(name)});
  }
  if (error) list.unavailable.push_back(*error);
  return list;
}

Result<std::unique_ptr<PortSink>> openPort(const std::string& nameSubstring, const PortOptions& options) {
  std::optional<OutputError> error;
  std::vector<std::string> reasons;
  std::vector<std::string> seen;
  for (const Backend* backend : chosenBackends(options, error)) {
    auto session = backend->open(options.clientName, false);
    if (!session) {
      // Another program with our name is a reason to stop, not to try elsewhere.
      if (isTakenName(session.error())) return session.error();
      reasons.push_back(session.error().message);
      continue;
    }
    const std::vector<std::string> names = session.value()->portNames();
    if (const std::optional<unsigned> match = matchingPort(names, nameSubstring)) {
      const std::string& name = names[*match];
      auto link = session.value()->connectTo(name);
      // A match ends the search even if connecting fails, so the player hears about the port they
      // named and is not connected to a similar one elsewhere.
      if (!link) return link.error();
      // The session is destroyed on return while its link lives on in the sink, so a link must not
      // rely on its session object.
      return std::make_unique<PortSink>(std::move(link.value()), backend->name, name);
    }
    for (const std::string& name : names) seen.push_back(std::string(backend->name) + ": " + name);
  }
  if (error) return *error;
  std::string message = "No MIDI output port matches \"" + nameSubstring + "\"";
  // The bracket opened here is closed in the return, giving for example (ports: alsa: A; alsa: B;
  // reason).
  message += seen.empty() ? " (there are no ports" : " (ports: " + joined(seen);
  if (!reasons.empty()) message += "; " + joined(reasons);
  return OutputError{message + ")"};
}

Result<std::unique_ptr<PortSink>> openVirtualPort(const PortOptions& options) {
  std::optional<OutputError> error;
  std::vector<std::string> reasons;
  for (const Backend* backend : chosenBackends(options, error)) {
    auto session = backend->open(options.clientName, false);
    if (!session) {
      if (isTakenName(session.error())) return session.error();
      reasons.push_back(session.error().message);
      continue;
    }
    auto link = session.value()->offerPort();
    // Unlike in openPort(), a failure here moves on, since a port of our own serves equally well
    // on the next backend.
    if (!link) {
      reasons.push_back(link.error().message);
      continue;
    }
    // Copied before the move below, which leaves link.value() null.
    const std::string own = link.value()->ownPortName();
    auto sink = std::make_unique<PortSink>(std::move(link.value()), backend->name, own);
    // The later backends are asked only to tell the player that there was a choice.
    sink->running_.emplace_back(backend->name);
    // Only a free choice is probed: a named backend short-circuits before open(), and each probing
    // session is closed again at once.
    for (const Backend& later : backends)
      if (&later > backend && options.backend.empty() && later.open(options.clientName, true))
        sink->running_.emplace_back(later.name);
    return sink;
  }
  if (error) return *error;
  return OutputError{"Cannot open a virtual MIDI port (" + joined(reasons) + ")"};
}

PortSink::PortSink(std::unique_ptr<PortLink> link, std::string backend, std::string portName)
    : link_(std::move(link)), backend_(std::move(backend)), portName_(std::move(portName)) {}

// Defaulted here because destroying link_ needs the complete PortLink type.
PortSink::~PortSink() = default;

void PortSink::send(ShortMessage message) {
  if (lost()) return;
  // The quick check goes before the send so that a loss the link already knows of is reported in
  // its own words.
  if (auto gone = link_->loss(false)) return markLost(std::move(*gone));
  if (auto failed = link_->send(message)) markLost("MIDI output to " + portName_ + " failed: " + *failed);
}

std::optional<OutputError> PortSink::checkConnection() {
  // Only a vanished peer is retried; after a server stop the sink stays lost here. A successful
  // rejoin falls through to the thorough check below, so a port that has gone again is caught in
  // the same call.
  if (lost() && lost()->kind == OutputError::Kind::Failed && link_->rejoin()) {
    remark("MIDI port " + portName_ + " is back and hears the instruments' programs again");
    markBack();
  }
  if (lost()) return lost();
  if (auto gone = link_->loss(true)) markLost(std::move(*gone));
  return lost();
}

void PortSink::setGreeting(const Greeting& greeting) { link_->setGreeting(greeting); }

void PortSink::drain() {
  if (!lost()) link_->drain();
}

const std::string& PortSink::backend() const { return backend_; }

const std::string& PortSink::portName() const { return portName_; }

void PortSink::markLost(std::string message) {
  // The kind is fixed at the moment of loss and decides whether checkConnection() will try to
  // rejoin.
  const auto kind = link_->serverStopped() ? OutputError::Kind::ServerStopped : OutputError::Kind::Failed;
  WatchedSink::markLost(OutputError{std::move(message), kind});
}

}  // namespace quavomat::midi::outputs
