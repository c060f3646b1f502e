/*
 * Turns the player's comma-separated output choices into one fan-out sink. openOutput parses the
 * list, has openOneOutput open the entries one after another, and gathers warnings and errors as
 * text instead of stopping at the first. Labels tell outputs apart: one whose label is already in
 * the fan-out is not added again, and labelOf joins them for display. The programs for a late
 * listener and the list of system ports are made here too.
 */
#include "engine/Outputs.h"

#include "midi/InstrumentSlots.h"
#include "midi/outputs/Ports.h"
#include "midi/outputs/Synth.h"

namespace quavomat::engine {

namespace mo = midi::outputs;

mo::Result<mo::FanOutSink::Output> openOneOutput(const std::string& choice, const OutputSettings& settings,
                                                 std::string& warning) {
  mo::FanOutSink::Output out;
  out.label = choice;
  if (choice == "synth") {
    mo::SynthOptions options;
    options.soundfont = settings.soundfont;
    options.audioPeriodFrames = settings.audioPeriodFrames;
    options.gain = settings.gain;
    options.clientName = settings.name;
    options.driver = settings.audioDriver;
    mo::Result<std::unique_ptr<mo::WatchedSink>> synth = mo::openSynth(options);
    if (synth) {
      // The raw pointer is taken before the move, which leaves synth.value() null; it points at
      // the object out.sink then owns.
      out.watched = synth.value().get();
      out.sink = std::move(synth.value());
      return out;
    }
    // A soundfont that does not load is the player's mistake, not the machine's.
    if (synth.error().kind != mo::OutputError::Kind::NoAudioDevice) return synth.error();
    // Without sound the instrument still plays to its recorders and monitor.
    out.sink = std::make_unique<midi::NullSink>();
    // A warning beside a returned output tells openOutput that it opened without sound, so it does
    // not count as audible.
    warning = synth.error().message;
    return out;
  }
  const mo::PortOptions options{.clientName = settings.name};
  mo::Result<std::unique_ptr<mo::PortSink>> port =
      choice == "virtual" ? mo::openVirtualPort(options) : mo::openPort(choice, options);
  if (!port) return port.error();
  out.port = port.value().get();
  out.watched = out.port;
  // Two choices that match one port end up with the same full name, which is how openOutput
  // notices the duplicate.
  if (choice != "virtual") out.label = port.value()->portName();
  out.sink = std::move(port.value());
  return out;
}

OpenedOutput openOutput(const std::string& choices, const OutputSettings& settings) {
  OpenedOutput opened;
  auto fanOut = std::make_unique<mo::FanOutSink>();
  opened.fanOut = fanOut.get();
  bool audible = false;
  mo::Result<std::vector<std::string>> parsed = mo::parseOutputChoices(choices);
  if (!parsed) {
    opened.errors.push_back(parsed.error().message);
  } else {
    const std::vector<std::string> list = std::move(parsed.value());
    for (const std::string& choice : list) {
      std::string warning;
      mo::Result<mo::FanOutSink::Output> one = openOneOutput(choice, settings, warning);
      if (!warning.empty()) opened.warnings.push_back(warning);
      if (!one) {
        opened.errors.push_back(one.error().message);
      } else if (!fanOut->has(one.value().label)) {
        // One output without a warning is enough: "synth,virtual" without an audio device warns
        // about the synth, yet the virtual port keeps the whole from being silent.
        if (warning.empty()) audible = true;
        fanOut->add(std::move(one.value()));
      }
    }
  }
  opened.label = labelOf(*fanOut);
  opened.silent = !audible;
  // Moved last, since labelOf above still reads through fanOut; opened.fanOut keeps pointing at
  // the same object.
  opened.sink = std::move(fanOut);
  return opened;
}

std::string labelOf(const mo::FanOutSink& fanOut) {
  std::string label;
  for (const mo::FanOutSink::Output& o : fanOut.outputs()) label += (label.empty() ? "" : ",") + o.label;
  return label.empty() ? "none" : label;
}

mo::Greeting slotGreeting(const SwitchModel& model) {
  mo::Greeting greeting;
  for (midi::ShortMessage m : midi::SlotPrograms(model)) greeting.messages[static_cast<size_t>(greeting.count++)] = m;
  return greeting;
}

std::vector<PortEntry> systemPorts(std::vector<std::string>* remarks) {
  const mo::OutputList list = mo::listOutputs();
  std::vector<PortEntry> out;
  for (const mo::PortInfo& p : list.ports) out.push_back({p.backend, p.name});
  if (remarks) {
    for (const mo::OutputError& e : list.unavailable) remarks->push_back(e.message);
    if (std::string choice = mo::backendChoice(list.running); !choice.empty()) remarks->push_back(std::move(choice));
  }
  return out;
}

}  // namespace quavomat::engine
