#include "engine/Outputs.h"

#include "midi/outputs/Ports.h"
#include "midi/outputs/Synth.h"

namespace quavomat::engine {

namespace mo = midi::outputs;

OpenedOutput openOutput(const std::string& choice, const OutputSettings& settings) {
  OpenedOutput out;
  if (choice == "none") {
    out.sink = std::make_unique<midi::NullSink>();
    out.label = "none";
    return out;
  }
  if (choice == "synth") {
    mo::SynthOptions options;
    options.soundfont = settings.soundfont;
    options.audioPeriodFrames = settings.audioPeriodFrames;
    if (settings.onSynthLost)
      options.onLost = [report = settings.onSynthLost](const mo::OutputError& e) { report(e.message); };
    out.label = "synth";
    mo::Result<std::unique_ptr<midi::MidiSink>> synth = mo::openSynth(options);
    if (synth) {
      out.sink = std::move(synth.value());
      return out;
    }
    // Without sound the instrument still plays to its recorders and monitor; a soundfont that
    // does not load is the player's mistake, not the machine's.
    out.sink = std::make_unique<midi::NullSink>();
    (synth.error().kind == mo::OutputError::Kind::NoAudioDevice ? out.warning : out.error) = synth.error().message;
    out.silent = true;
    return out;
  }
  mo::Result<std::unique_ptr<mo::PortSink>> port =
      choice == "virtual" ? mo::openVirtualPort() : mo::openPort(choice);
  if (!port) {
    out.sink = std::make_unique<midi::NullSink>();
    out.label = "none";
    out.error = port.error().message;
    return out;
  }
  out.port = port.value().get();
  out.label = choice == "virtual" ? "virtual" : port.value()->portName();
  out.sink = std::move(port.value());
  return out;
}

std::vector<PortEntry> systemPorts(std::vector<std::string>* problems) {
  const mo::OutputList list = mo::listOutputs();
  std::vector<PortEntry> out;
  for (const mo::PortInfo& p : list.ports) out.push_back({p.backend, p.name});
  if (problems)
    for (const mo::OutputError& e : list.unavailable) problems->push_back(e.message);
  return out;
}

}  // namespace quavomat::engine
