#pragma once
// The panel played from the network: OSC requests (docs/osc.md, "OSC input") applied to the
// engine on the UI thread, each as the window's own control or action would be applied. A
// control goes through Engine::setControl, so the window, the MIDI log and the recordings see
// it as if the control had been moved, clamped as its scroll bar clamps. Nothing from the
// network opens a file but /quavomat/instrument, and that only inside the folder allowed.
//
// Threads: the receiver's thread only posts to this object; everything else is on the UI
// thread (the thread that created it).

#include <QObject>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/Engine.h"
#include "osc/OscReceiver.h"

namespace quavomat::engine {

struct OscControlSettings {
  // Where /quavomat/instrument may open files: relative names are taken in it, and a name that
  // leads outside it is refused. Empty: the request is refused.
  std::string filesFolder;
  // One line for the status and standard error: a fault (said once for each kind) or a refusal.
  std::function<void(const std::string& line)> say;
  // Opens an instrument file (its panel and switches) as the player opening it would; the
  // problem, or empty once it is opened. The current instrument is kept when it fails.
  std::function<std::string(const std::string& path)> openInstrument;
  // The panic action; default: Engine::panic.
  std::function<void()> panic;
};

struct InstrumentRefusal {
  std::string why;
};

// The instrument file a remote request names, inside folder; the file, or why not.
Result<std::string, InstrumentRefusal> instrumentInFolder(const std::string& folder, const std::string& requested);

class OscControl final : public QObject {
 public:
  OscControl(Engine& engine, std::unique_ptr<osc::OscReceiver> receiver, OscControlSettings settings);
  ~OscControl() override;

  // From now on requests are applied: call it once the start values are (until then they
  // wait in the socket, so that start-up does not undo them).
  void start();
  int port() const { return receiver_->port(); }

  // Applies what has arrived; the queued wake runs it.
  void applyArrived();
  // The replies to /quavomat/state: each control's value under its own address.
  std::vector<osc::OscReply> stateReply() const;

 private:
  void apply(const osc::Peer& from, const osc::RemoteRequest& request);
  void fault(const osc::Peer& from, osc::RemoteFault kind, const std::string& detail);
  void say(const std::string& line);  // with what came from the network made printable
  void reply(const osc::Peer& to, const std::vector<osc::OscReply>& messages);

  Engine& engine_;
  std::unique_ptr<osc::OscReceiver> receiver_;
  OscControlSettings settings_;
  std::set<osc::RemoteFault> said_;  // the kinds of fault told already
  bool replyFailureSaid_ = false;
};

}  // namespace quavomat::engine
