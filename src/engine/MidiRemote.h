#pragma once
// Remote control by MIDI: the inputs (--midi-in and the window's MIDI input menu), the map from
// their messages to the panel (--midi-map, docs/remote.md) and MIDI learn. Every change goes
// through Engine::setControl, so the window, the log and the recordings see it as if the
// control had been moved; the panic action runs Engine::panic.
//
// Threads: UI thread only. The inputs' backend threads only fill their rings; a timer on the
// UI thread empties them every few milliseconds while any input is open, and nothing runs
// while none is (the defaults' behaviour is untouched).

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/MidiMap.h"
#include "midi/outputs/Inputs.h"

class QTimer;

namespace quavomat::engine {

class MidiRemote final : public QObject {
 public:
  using InputOpener =
      std::function<midi::outputs::Result<std::unique_ptr<midi::outputs::MidiInput>>(const std::string& choice)>;
  // clientName: whose input ports ours are (--name). opener: how a choice ("virtual", part of a
  // port's name) is opened; default: openInput under the client name.
  MidiRemote(Engine& engine, std::string clientName, InputOpener opener = {});
  const std::string& clientName() const { return clientName_; }
  ~MidiRemote() override;

  // Opens the input (a few milliseconds) and listens to it; why it cannot, if it cannot.
  std::optional<std::string> addInput(const std::string& choice);
  // Takes the input with this label out; false when there is none.
  bool removeInput(const std::string& label);
  bool hasInput(const std::string& label) const;
  const std::vector<std::unique_ptr<midi::outputs::MidiInput>>& inputs() const { return inputs_; }

  // What one message does, as if it had just come in.
  void receive(midi::ShortMessage message);
  // Empties every input's ring into receive(); the timer's tick, public for tests.
  void drain();
  // Messages received since start-up (each counted once, whatever it did).
  uint64_t received() const { return received_; }

  // The map; file: where it came from or was saved to (empty: none, as the default map).
  void setMap(MidiMap map, std::string file = {});
  const MidiMap& map() const { return map_; }
  const std::string& mapFile() const { return mapFile_; }
  // The player's edit of the map (a binding taken out): kept with the file it came from.
  void editMap(MidiMap map);
  // Learned into or edited since it was set or saved.
  bool mapEdited() const { return mapEdited_; }
  std::optional<MidiMapError> saveMap(const std::string& path);

  // MIDI learn: the next message that can be bound is bound to the control (none: the panic
  // action) instead of acting, and done hears the binding.
  void learn(std::optional<Control> control, std::function<void(const MidiBinding&)> done);
  void cancelLearn();
  bool learning() const { return static_cast<bool>(learnDone_); }

  // Told of inputs that fell behind (messages dropped), in words for the player.
  void setMessageHandler(std::function<void(const std::string&)> handler) { message_ = std::move(handler); }

 private:
  void act(const RemoteEffect& effect);
  Engine& engine_;
  std::string clientName_;
  InputOpener opener_;
  std::vector<std::unique_ptr<midi::outputs::MidiInput>> inputs_;
  std::vector<uint64_t> droppedSaid_;
  QTimer* poll_;
  MidiMap map_;
  std::string mapFile_;
  bool mapEdited_ = false;
  std::optional<Control> learnControl_;
  std::function<void(const MidiBinding&)> learnDone_;
  std::function<void(const std::string&)> message_;
  std::optional<DateTime> lastPanic_;
  uint64_t received_ = 0;
};

}  // namespace quavomat::engine
