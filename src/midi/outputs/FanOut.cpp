/*
 * Sends each message to a list of outputs in order and keeps their ports supplied with one shared
 * greeting. A callback builds the greeting, which is stored, so an output that joins later gets it
 * without another build. Outputs taken out are handed back, and the caller decides when their
 * sinks are destroyed. The parser only splits and checks the text of a choice; it opens nothing.
 */
#include "midi/outputs/FanOut.h"

#include <algorithm>
#include <utility>

namespace quavomat::midi::outputs {

Result<std::vector<std::string>> parseOutputChoices(const std::string& text) {
  std::vector<std::string> choices;
  size_t start = 0;
  for (;;) {
    // For "synth,virtual" the comma is at 5, so the first item is "synth" and the next starts at
    // 6. With "synth," the second pass finds an empty item and refuses it.
    const size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) return OutputError{"--midi: an output in \"" + text + "\" is empty"};
    if (std::find(choices.begin(), choices.end(), item) != choices.end())
      return OutputError{"--midi: \"" + item + "\" is given twice"};
    choices.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (choices.size() > 1 && std::find(choices.begin(), choices.end(), "none") != choices.end())
    return OutputError{"--midi: \"none\" cannot be combined with other outputs"};
  if (choices == std::vector<std::string>{"none"}) choices.clear();
  return choices;
}

void FanOutSink::add(Output output) {
  outputs_.push_back(std::move(output));
  greet(outputs_.back());
}

FanOutSink::Output FanOutSink::remove(const std::string& label) {
  const auto found = std::find_if(outputs_.begin(), outputs_.end(), [&](const Output& o) { return o.label == label; });
  // The empty output has a null sink, which is how the caller can tell that nothing matched.
  if (found == outputs_.end()) return {};
  Output taken = std::move(*found);
  outputs_.erase(found);
  return taken;
}

FanOutSink::Output FanOutSink::replace(const std::string& label, Output output) {
  Output* found = find(label);
  if (!found) return {};
  // Swapping in place keeps the output's position, and so the order of sending.
  Output taken = std::exchange(*found, std::move(output));
  greet(*found);
  return taken;
}

// The pointer holds only until outputs are added or removed, since either may move the elements.
FanOutSink::Output* FanOutSink::find(const std::string& label) {
  const auto found = std::find_if(outputs_.begin(), outputs_.end(), [&](const Output& o) { return o.label == label; });
  return found == outputs_.end() ? nullptr : &*found;
}

std::vector<FanOutSink::Output> FanOutSink::removeAll() { return std::exchange(outputs_, {}); }

bool FanOutSink::has(const std::string& label) const {
  return std::any_of(outputs_.begin(), outputs_.end(), [&](const Output& o) { return o.label == label; });
}

void FanOutSink::send(ShortMessage message) {
  for (Output& output : outputs_) output.sink->send(message);
}

void FanOutSink::setGreetingSource(GreetingSource source) {
  greetingSource_ = std::move(source);
  greetingChanged();
}

void FanOutSink::greetingChanged() {
  if (!greetingSource_) return;
  greeting_ = greetingSource_();
  for (Output& output : outputs_) greet(output);
}

void FanOutSink::greet(Output& output) const {
  // Without a source the port is left alone rather than given an empty greeting.
  if (greetingSource_ && output.port) output.port->setGreeting(greeting_);
}

}  // namespace quavomat::midi::outputs
