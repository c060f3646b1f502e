/*
 * Finds and opens a MIDI input by trying the backends of a table in order, and checks the raw
 * bytes they receive. Each table row pairs a function that lists sources with one that opens a
 * link. The link writes into the ring of the MidiInput, from which the program takes messages.
 * Failures are gathered along the way, so that the final error can tell why each backend was
 * passed over.
 */
#include "midi/outputs/Inputs.h"

#include <utility>

#include "midi/outputs/PortLink.h"

namespace quavomat::midi::outputs {
namespace {

// In the order of portBackendPreference().
constexpr InputBackend inputBackends[] = {
    {"alsa", alsaInputSources, openAlsaInput},
    {"jack", jackInputSources, openJackInput},
};

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

bool chosen(const PortOptions& options, const InputBackend& backend) {
  return options.backend.empty() || options.backend == backend.name;
}

}  // namespace

// Accepts 90 3C 64 as three bytes and C0 05 as two; 90 3C alone is too short, and a data byte with
// its top bit set is refused.
std::optional<ShortMessage> channelMessage(const uint8_t* bytes, size_t size) {
  if (size < 2 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return std::nullopt;
  // Packed first only to learn the length that the status calls for; the mask keeps a bad data
  // byte out until it is checked below.
  const ShortMessage message = pack(bytes[0], bytes[1] & 0x7F, 0);
  const size_t wanted = static_cast<size_t>(byteCount(message));
  if (size < wanted || (bytes[1] & 0x80)) return std::nullopt;
  if (wanted == 2) return message;
  if (bytes[2] & 0x80) return std::nullopt;
  return pack(bytes[0], bytes[1], bytes[2]);
}

MidiInput::MidiInput(std::string label, std::string backend)
    : label_(std::move(label)), backend_(std::move(backend)) {}

// The link goes before the ring it writes into.
MidiInput::~MidiInput() { link_.reset(); }

Result<std::unique_ptr<MidiInput>> openInput(const std::string& choice, const PortOptions& options) {
  std::vector<std::string> reasons;
  std::vector<std::string> seen;
  bool known = false;
  for (const InputBackend& backend : inputBackends) {
    if (!chosen(options, backend)) continue;
    known = true;
    auto sources = backend.sources(options.clientName);
    if (!sources) {
      reasons.push_back(sources.error().message);
      continue;
    }
    std::string peer;
    if (choice != "virtual") {
      // The first backend with a match wins, even if a later one has a matching port too.
      const std::optional<unsigned> match = matchingPort(sources.value(), choice);
      if (!match) {
        for (const std::string& name : sources.value()) seen.push_back(std::string(backend.name) + ": " + name);
        continue;
      }
      peer = sources.value()[*match];
    }
    // Made before the link, which needs the ring's address; on the heap, that address stays put
    // when the pointer is returned.
    auto input = std::make_unique<MidiInput>(choice, backend.name);
    auto link = backend.open(options.clientName, peer, input->ring_);
    // A named port was found on this backend, so failing to open it ends the search; a virtual
    // input can still be tried on the next.
    if (!link) {
      // Another program with our name is a reason to stop, not to try elsewhere.
      if (link.error().message.find("is taken") != std::string::npos || !peer.empty()) return link.error();
      reasons.push_back(link.error().message);
      continue;
    }
    input->portName_ = peer.empty() ? link.value()->ownPortName() : peer;
    input->link_ = std::move(link.value());
    return input;
  }
  // An empty backend option chooses them all, so this is reached only for a name that is not in
  // the table.
  if (!known) return OutputError{"Unknown MIDI backend \"" + options.backend + "\""};
  if (choice == "virtual") return OutputError{"Cannot open a virtual MIDI input (" + joined(reasons) + ")"};
  std::string message = "No MIDI input port matches \"" + choice + "\"";
  // The bracket opened here is closed in the return, after any reasons: "(ports: alsa: A; jack:
  // B)".
  message += seen.empty() ? " (there are no ports" : " (ports: " + joined(seen);
  if (!reasons.empty()) message += "; " + joined(reasons);
  return OutputError{message + ")"};
}

std::vector<PortInfo> listInputs(const PortOptions& options) {
  std::vector<PortInfo> ports;
  for (const InputBackend& backend : inputBackends) {
    if (!chosen(options, backend)) continue;
    auto sources = backend.sources(options.clientName);
    // A backend that cannot list is skipped without a word, so an empty result may also mean that
    // none of them ran.
    if (!sources) continue;
    for (std::string& name : sources.value()) ports.push_back({backend.name, std::move(name)});
  }
  return ports;
}

}  // namespace quavomat::midi::outputs
