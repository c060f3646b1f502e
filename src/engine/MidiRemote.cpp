/*
 * Polls the open MIDI inputs from a timer and turns their messages into control changes or a
 * panic, or into a new binding while a learn is waiting. drain takes messages from each input and
 * hands them to receive, which asks effectsOf for the effects and lets act carry them out. inputs_
 * and droppedSaid_ run in parallel, one count per input, so they must grow and shrink together.
 */
#include "engine/MidiRemote.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace quavomat::engine {
namespace {

// Often enough that a pedal feels immediate, seldom enough to cost nothing.
constexpr int PollIntervalMs = 4;
// A device's own panic sends All Notes Off and All Sound Off on every channel, and our panic's
// messages may come back through a port that echoes (Midi Through): one panic serves them all.
constexpr double PanicRepeatMs = 500.0;

}  // namespace

MidiRemote::MidiRemote(Engine& engine, std::string clientName, InputOpener opener)
    : engine_(engine), clientName_(std::move(clientName)), opener_(std::move(opener)), poll_(new QTimer(this)),
      map_(defaultMidiMap()) {
  if (!opener_)
    opener_ = [name = clientName_](const std::string& choice) {
      return midi::outputs::openInput(choice, midi::outputs::PortOptions{.clientName = name});
    };
  poll_->setInterval(PollIntervalMs);
  poll_->setTimerType(Qt::PreciseTimer);
  connect(poll_, &QTimer::timeout, this, &MidiRemote::drain);
}

MidiRemote::~MidiRemote() = default;

std::optional<std::string> MidiRemote::addInput(const std::string& choice) {
  if (hasInput(choice)) return std::nullopt;
  auto opened = opener_(choice);
  if (!opened) return opened.error().message;
  inputs_.push_back(std::move(opened.value()));
  droppedSaid_.push_back(0);
  poll_->start();
  return std::nullopt;
}

bool MidiRemote::removeInput(const std::string& label) {
  const auto found = std::find_if(inputs_.begin(), inputs_.end(), [&](const auto& i) { return i->label() == label; });
  if (found == inputs_.end()) return false;
  // The position in both vectors comes from found, so the count goes first, while found is still
  // valid.
  droppedSaid_.erase(droppedSaid_.begin() + (found - inputs_.begin()));
  inputs_.erase(found);
  if (inputs_.empty()) poll_->stop();
  return true;
}

bool MidiRemote::hasInput(const std::string& label) const {
  return std::any_of(inputs_.begin(), inputs_.end(), [&](const auto& i) { return i->label() == label; });
}

void MidiRemote::drain() {
  for (size_t i = 0; i < inputs_.size(); ++i) {
    midi::outputs::MidiInput* input = inputs_[i].get();
    while (std::optional<midi::ShortMessage> m = input->take()) {
      receive(*m);
      // A panic or a learn may have closed the window meanwhile; the inputs stay ours.
      if (i >= inputs_.size() || inputs_[i].get() != input) return;
    }
    // The total is told again only when it has changed: 5 and later 8 dropped give two lines, one
    // with 5 and one with 8.
    if (const uint64_t dropped = input->dropped(); dropped != droppedSaid_[i]) {
      droppedSaid_[i] = dropped;
      if (message_)
        message_("MIDI input " + input->portName() + " fell behind: " + std::to_string(dropped) + " messages dropped");
    }
  }
}

void MidiRemote::receive(midi::ShortMessage message) {
  ++received_;
  if (engine_.closed()) return;
  const ControlLookup lookup = [this](Control c) { return engine_.control(c); };
  if (learnDone_) {
    const std::optional<MidiBinding> binding = learnedBinding(message, learnControl_, lookup);
    // A message that cannot be bound is swallowed, and the learn goes on waiting.
    if (!binding) return;
    bind(map_, *binding);
    mapEdited_ = true;
    // Emptied before the call, so that done can start another learn without losing it on return.
    std::exchange(learnDone_, {})(*binding);
    return;
  }
  for (const RemoteEffect& effect : effectsOf(map_, message, lookup)) act(effect);
}

void MidiRemote::act(const RemoteEffect& effect) {
  if (effect.control) {
    engine_.setControl(*effect.control, effect.value);
    return;
  }
  const DateTime now = engine_.now();
  // Counted from the last panic that ran, since a skipped one does not move lastPanic_. If the
  // clock has been set back, the panic goes through.
  if (lastPanic_ && (now - *lastPanic_) * MsPerDay < PanicRepeatMs && now >= *lastPanic_) return;
  lastPanic_ = now;
  engine_.panic();
}

void MidiRemote::setMap(MidiMap map, std::string file) {
  map_ = std::move(map);
  mapFile_ = std::move(file);
  mapEdited_ = false;
}

void MidiRemote::editMap(MidiMap map) {
  map_ = std::move(map);
  mapEdited_ = true;
}

std::optional<MidiMapError> MidiRemote::saveMap(const std::string& path) {
  // On failure the old file name and the edited mark stay as they were.
  if (auto error = writeMidiMap(path, map_)) return error;
  mapFile_ = path;
  mapEdited_ = false;
  return std::nullopt;
}

void MidiRemote::learn(std::optional<Control> control, std::function<void(const MidiBinding&)> done) {
  // Replaces a learn still waiting; an empty done leaves nothing waiting.
  learnControl_ = control;
  learnDone_ = std::move(done);
}

void MidiRemote::cancelLearn() { learnDone_ = {}; }

}  // namespace quavomat::engine
