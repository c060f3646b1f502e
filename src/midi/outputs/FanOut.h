#pragma once
// Several live outputs at once (the embedded synthesiser and a virtual port, say): every message
// goes to each, in the order they were added. An output that fails or is lost drops its own
// messages and leaves the others playing. UI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiOut.h"
#include "midi/outputs/OutputError.h"
#include "midi/outputs/Ports.h"

namespace quavomat::midi::outputs {

// "synth,virtual" as its outputs, in order; "none" alone is none. Refuses an empty item, a
// repeated one and "none" beside others, naming the item.
Result<std::vector<std::string>> parseOutputChoices(const std::string& text);

class FanOutSink final : public MidiSink {
 public:
  using GreetingSource = std::function<Greeting()>;

  struct Output {
    std::string label;  // "synth", "virtual" or part of a port's name, as chosen
    std::unique_ptr<MidiSink> sink;
    PortSink* port = nullptr;  // the sink, if it is a port
    WatchedSink* watched = nullptr;  // the sink, if it can be lost while playing
  };

  // An output opened by the caller; it hears the messages from now on.
  void add(Output output);
  // Takes out the output with this label, or returns an empty one.
  Output remove(const std::string& label);
  // Puts another output in the place of the one with this label and returns that one, or an
  // empty one (and adds nothing) when there is none by that label.
  Output replace(const std::string& label, Output output);
  Output* find(const std::string& label);
  // Takes out every output, first added first.
  std::vector<Output> removeAll();
  const std::vector<Output>& outputs() const { return outputs_; }
  bool has(const std::string& label) const;

  void send(ShortMessage message) override;

  // What the ports greet a late listener with: built now, and again at each greetingChanged()
  // (not after every message: most are notes, which change nothing of it). An output added
  // later gets the greeting built last.
  void setGreetingSource(GreetingSource source);
  // The instruments or the layout have changed: the greeting is built again.
  void greetingChanged();
  const Greeting& greeting() const { return greeting_; }

 private:
  void greet(Output& output) const;
  std::vector<Output> outputs_;
  GreetingSource greetingSource_;
  Greeting greeting_;
};

}  // namespace quavomat::midi::outputs
