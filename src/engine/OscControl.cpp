/*
 * Carries out requests that arrive over OSC: setting a control, a panic, a report of the state,
 * and opening an instrument file from one allowed folder. The receiver's wake is queued to
 * applyArrived, which takes the waiting datagrams, reports their decoding problems and passes each
 * request to apply. Answers go back to the sender through reply, while lines for the user go
 * through say. said_ and replyFailureSaid_ keep repeated faults from filling the log.
 */
#include "engine/OscControl.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "engine/ControlNames.h"

namespace quavomat::engine {
namespace {

const char* const Refused = "/quavomat/refused";

// The result is empty only on failure, with the reason in why; a path to something that does not
// exist fails too.
std::string realPath(const std::string& path, std::string& why) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    why = std::strerror(errno);
    return {};
  }
  return resolved;
}

// A name from the network as a line may show it: no control characters reach the terminal.
std::string printable(const std::string& text, size_t longest) {
  std::string out = text.substr(0, longest);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// The value a control takes from a remote value; large-switches is CheckBox2 turned round.
int32_t controlValue(Control c, int32_t remote) {
  // asNamed serves here and in stateReply, in opposite directions, so it must undo itself for a
  // value to read back as it was sent.
  return namedTurnedRound(c) ? asNamed(c, std::clamp(remote, 0, 1)) : remote;
}

}  // namespace

Result<std::string, InstrumentRefusal> instrumentInFolder(const std::string& folder, const std::string& requested) {
  if (requested.empty()) return InstrumentRefusal{"no file named"};
  std::string why;
  // The folder is resolved too, because it may itself be a link and would then not match the start
  // of the resolved file's path.
  const std::string root = realPath(folder, why);
  if (root.empty()) return InstrumentRefusal{"the folder '" + folder + "' cannot be read: " + why};
  const std::string named = requested.front() == '/' ? requested : root + "/" + requested;
  // An absolute request passes through the same test as a relative one. With root /data/inst, the
  // file /data/inst-old/a is refused, since the comparison includes the slash after the root.
  const std::string file = realPath(named, why);
  if (file.empty()) return InstrumentRefusal{"'" + requested + "' cannot be read: " + why};
  // Resolved first, so that neither ".." nor a link leads out of the folder.
  if (file.compare(0, root.size() + 1, root + "/") != 0)
    return InstrumentRefusal{"'" + requested + "' is outside " + root + ", the folder --osc-in-files allows"};
  return file;
}

OscControl::OscControl(Engine& engine, std::unique_ptr<osc::OscReceiver> receiver, OscControlSettings settings)
    : engine_(engine), receiver_(std::move(receiver)), settings_(std::move(settings)) {
  // Filled in here so that apply can call it without a test; openInstrument and say may stay empty
  // and are tested before use.
  if (!settings_.panic) settings_.panic = [this] { engine_.panic(); };
}

OscControl::~OscControl() {
  // The receiving thread ends first; a wake it posted before is dropped with this object.
  receiver_.reset();
}

void OscControl::start() {
  // Queued, so that applyArrived runs on this object's thread and not on the receiving one.
  receiver_->start([this] { QMetaObject::invokeMethod(this, &OscControl::applyArrived, Qt::QueuedConnection); });
}

void OscControl::applyArrived() {
  for (const osc::OscReceiver::Datagram& d : receiver_->take()) {
    for (const osc::RemoteProblem& p : d.decoded.problems) fault(d.from, p.fault, p.detail);
    for (const osc::RemoteRequest& r : d.decoded.requests) {
      // Tested before each request; once the engine is closed, the rest of the batch is dropped.
      if (engine_.closed()) return;
      apply(d.from, r);
    }
  }
}

void OscControl::apply(const osc::Peer& from, const osc::RemoteRequest& request) {
  using Kind = osc::RemoteRequest::Kind;
  switch (request.kind) {
    case Kind::Control: {
      const std::optional<Control> c = controlByName(request.name);
      if (!c) {
        std::string names;
        for (size_t i = 0; i < ControlCount; ++i)
          names += std::string(i ? ", " : "") + std::string(controlName(static_cast<Control>(i)));
        fault(from, osc::RemoteFault::UnknownAddress,
              "/quavomat/control/" + printable(request.name, 40) + " is not a control (" + names + ")");
        return;
      }
      engine_.setControl(*c, controlValue(*c, request.value));
      return;
    }
    case Kind::Panic:
      settings_.panic();
      return;
    case Kind::State:
      reply(from, stateReply());
      return;
    case Kind::Instrument: {
      // Needs both the folder and the callback. The sender is answered each time, while fault
      // writes its line once.
      if (settings_.filesFolder.empty() || !settings_.openInstrument) {
        const std::string why = "opening files over OSC is off (--osc-in-files allows a folder)";
        reply(from, {{Refused, {std::string("/quavomat/instrument"), why}}});
        fault(from, osc::RemoteFault::FilesRefused,
              "/quavomat/instrument '" + printable(request.path, 200) + "': " + why);
        return;
      }
      const Result<std::string, InstrumentRefusal> file = instrumentInFolder(settings_.filesFolder, request.path);
      // An empty problem means the file was opened. A refusal's why must therefore never be empty,
      // or the code below would take a value that file does not hold.
      const std::string problem = file ? settings_.openInstrument(file.value()) : file.error().why;
      if (!problem.empty()) {
        reply(from, {{Refused, {std::string("/quavomat/instrument"), problem}}});
        say("OSC in: the instrument " + printable(request.path, 200) + " from " + from.shown() +
            " was not opened: " + problem + "; the current one is kept");
        return;
      }
      std::vector<osc::OscReply> opened{{"/quavomat/opened", {file.value()}}};
      // Read after openInstrument has returned, so the sender gets the values in force then.
      for (osc::OscReply& r : stateReply()) opened.push_back(std::move(r));
      reply(from, opened);
      return;
    }
  }
}

std::vector<osc::OscReply> OscControl::stateReply() const {
  std::vector<osc::OscReply> out;
  for (size_t i = 0; i < ControlCount; ++i) {
    const auto c = static_cast<Control>(i);
    // large-switches reads back as it is set: CheckBox2 turned round.
    const int32_t value = asNamed(c, engine_.value(c));
    out.push_back({"/quavomat/control/" + std::string(controlName(c)), {value}});
  }
  return out;
}

void OscControl::fault(const osc::Peer& from, osc::RemoteFault kind, const std::string& detail) {
  // One line for each kind of fault, whoever sends it: a second unknown address stays silent even
  // from another peer.
  if (!said_.insert(kind).second) return;
  const std::string sender = from.length ? " from " + from.shown() : "";
  if (kind == osc::RemoteFault::FilesRefused)
    say("OSC in: refused" + sender + ": " + detail + " (said once; such requests are refused)");
  else
    say("OSC in: ignored" + sender + ": " + detail + " (said once; such messages are ignored)");
}

void OscControl::say(const std::string& line) {
  // The limit is the line's own length, so nothing is cut and only control characters are
  // replaced.
  if (settings_.say) settings_.say(printable(line, line.size()));
}

void OscControl::reply(const osc::Peer& to, const std::vector<osc::OscReply>& messages) {
  const std::string problem = receiver_->reply(to, messages);
  if (problem.empty()) {
    // A success arms the message again, so a lasting failure is told once and a later one anew.
    replyFailureSaid_ = false;
    return;
  }
  if (std::exchange(replyFailureSaid_, true)) return;
  say(problem);
}

}  // namespace quavomat::engine
