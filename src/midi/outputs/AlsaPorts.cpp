// The ALSA sequencer through RtMidi, with a sequencer client of our own beside it: RtMidi neither
// refuses a client name that is in use nor says when someone subscribes to our port. ALSA
// delivers each event as it is sent, so closing needs no wait.

#include <RtMidi.h>
#include <alsa/asoundlib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "midi/outputs/Diagnostics.h"
#include "midi/outputs/Inputs.h"
#include "midi/outputs/PortLink.h"

namespace quavomat::midi::outputs {
namespace {

constexpr const char* SequencerDevice = "/dev/snd/seq";

struct SeqCloser {
  void operator()(snd_seq_t* seq) const { snd_seq_close(seq); }
};
using SeqPtr = std::unique_ptr<snd_seq_t, SeqCloser>;

// "Midi Through:Midi Through Port-0 14:0", as RtMidi names a port, without its address, which a
// device that comes back may not get again.
std::string withoutAddress(const std::string& rtName) {
  const size_t space = rtName.rfind(' ');
  return space == std::string::npos ? rtName : rtName.substr(0, space);
}

// The address at the end of RtMidi's name of a port, if there is one.
std::optional<snd_seq_addr_t> addressOf(const std::string& rtName) {
  const size_t space = rtName.rfind(' ');
  int client = 0, port = 0;
  if (space == std::string::npos || std::sscanf(rtName.c_str() + space + 1, "%d:%d", &client, &port) != 2)
    return std::nullopt;
  return snd_seq_addr_t{static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
}

// Hears the system's announcements without blocking: whoever subscribes to one of our client's
// ports, or to the system port we play into (which passes our messages on to them), is a
// listener that joined late; a port that starts may be that system port coming back.
class SubscriptionWatch {
 public:
  static std::unique_ptr<SubscriptionWatch> open(const std::string& clientName) {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return nullptr;
    auto watch = std::unique_ptr<SubscriptionWatch>(new SubscriptionWatch);
    watch->seq_.reset(seq);
    snd_seq_set_client_name(seq, (clientName + "-watch").c_str());
    const int port = snd_seq_create_simple_port(seq, "announcements", SND_SEQ_PORT_CAP_WRITE,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0 || snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
      return nullptr;
    return watch;
  }

  struct News {
    bool joined = false;       // a listener subscribed to our port or to the peer
    bool portStarted = false;  // some port appeared
    bool peerExited = false;   // the peer's port went, though it may be back by now
  };

  // What was announced since the last call. Our clients are those called clientName: only this
  // process has clients by that name (nameTaken refuses others). peer: the system port we play
  // into, if any.
  News take(const std::string& clientName, std::optional<snd_seq_addr_t> peer) {
    News news;
    snd_seq_event_t* event = nullptr;
    while (snd_seq_event_input(seq_.get(), &event) >= 0 && event) {
      if (event->type == SND_SEQ_EVENT_PORT_SUBSCRIBED) {
        const snd_seq_addr_t sender = event->data.connect.sender, dest = event->data.connect.dest;
        if (ours(sender.client, clientName)) news.joined = true;
        // Our own input listening to the peer is no listener to greet.
        if (peer && sender.client == peer->client && sender.port == peer->port && !ours(dest.client, clientName))
          news.joined = true;
      } else if (event->type == SND_SEQ_EVENT_PORT_START) {
        news.portStarted = true;
      } else if (event->type == SND_SEQ_EVENT_PORT_EXIT && peer && event->data.addr.client == peer->client &&
                 event->data.addr.port == peer->port) {
        news.peerExited = true;
      }
      event = nullptr;
    }
    return news;
  }

 private:
  SubscriptionWatch() = default;
  bool ours(int client, const std::string& clientName) {
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    return snd_seq_get_any_client_info(seq_.get(), client, info) >= 0 && clientName == snd_seq_client_info_get_name(info);
  }
  SeqPtr seq_;
};

// Clients by each name this process opened: a second output of ours is not another instance.
// Guarded: outputs open on the output opener's thread while the UI thread closes others.
class OwnClients {
 public:
  static OwnClients& instance() {
    static OwnClients clients;
    return clients;
  }
  void add(const std::string& name, int change) {
    std::lock_guard lock(mutex_);
    counts_[name] += change;
  }
  bool has(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(name);
    return found != counts_.end() && found->second > 0;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// Another client already called clientName: two instances must not look alike.
std::optional<OutputError> nameTaken(const std::string& clientName) {
  if (OwnClients::instance().has(clientName)) return std::nullopt;
  snd_seq_t* raw = nullptr;
  if (snd_seq_open(&raw, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) return std::nullopt;
  SeqPtr seq(raw);
  snd_seq_client_info_t* info = nullptr;
  snd_seq_client_info_alloca(&info);
  snd_seq_client_info_set_client(info, -1);
  while (snd_seq_query_next_client(seq.get(), info) >= 0) {
    if (clientName == snd_seq_client_info_get_name(info))
      return OutputError{"alsa: the name \"" + clientName + "\" is taken by another sequencer client (choose another with --name)"};
  }
  return std::nullopt;
}

// RtMidi's errors land here instead of being thrown or printed, once the callback is in place.
struct RtOutput {
  std::unique_ptr<RtMidiOut> out;
  std::string lastError;

  static void onError(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    static_cast<RtOutput*>(self)->lastError = text;
  }
  std::string takeError() { return std::exchange(lastError, {}); }

  std::vector<std::string> portNames() {
    std::vector<std::string> names;
    try {
      const unsigned count = out->getPortCount();
      for (unsigned i = 0; i < count; ++i) names.push_back(out->getPortName(i));
    } catch (const RtMidiError& e) {
      diagnose("alsa: " + e.getMessage());
    }
    takeError();
    return names;
  }
};

class AlsaLink final : public PortLink {
 public:
  AlsaLink(std::unique_ptr<RtOutput> rt, std::unique_ptr<SubscriptionWatch> watch, std::string clientName,
           std::string peer)
      : rt_(std::move(rt)), watch_(std::move(watch)), clientName_(std::move(clientName)),
        own_(clientName_ + ":" + clientName_), peer_(std::move(peer)), peerAddress_(addressOf(peer_)) {
    OwnClients::instance().add(clientName_, 1);
  }
  ~AlsaLink() override { OwnClients::instance().add(clientName_, -1); }

  std::optional<std::string> send(ShortMessage message) override {
    replayIfJoined();
    return write(message);
  }

  std::optional<std::string> loss(bool thorough) override {
    replayIfJoined();
    // A device that left and came back at once has the same name and perhaps the same address,
    // but our subscription to it went with it.
    if (std::exchange(peerExited_, false)) return "MIDI port " + peer_ + " went away";
    if (!thorough || peer_.empty()) return std::nullopt;
    for (const std::string& name : rt_->portNames())
      if (name == peer_) return std::nullopt;
    return "MIDI port " + peer_ + " went away";
  }

  // A device unplugged and plugged in again comes back under its name, perhaps at another address.
  bool rejoin() override {
    if (peer_.empty()) return false;
    const SubscriptionWatch::News news = watch_ ? watch_->take(clientName_, peerAddress_) : SubscriptionWatch::News{};
    if (watch_ && !news.portStarted && !portStartedUnseen_) return false;
    portStartedUnseen_ = false;
    const std::vector<std::string> names = rt_->portNames();
    const auto found = std::find_if(names.begin(), names.end(),
                                    [&](const std::string& n) { return withoutAddress(n) == withoutAddress(peer_); });
    if (found == names.end()) return false;
    try {
      rt_->out->closePort();
      rt_->out->openPort(static_cast<unsigned>(found - names.begin()), clientName_);
    } catch (const RtMidiError& e) {
      rt_->lastError = e.getMessage();
    }
    if (!rt_->takeError().empty() || !rt_->out->isPortOpen()) {
      portStartedUnseen_ = true;  // tried again at the next check
      return false;
    }
    peer_ = *found;
    peerAddress_ = addressOf(peer_);
    // Our own new subscription is announced as anyone's: it is the one greeted here, not again.
    if (watch_) {
      const SubscriptionWatch::News own = watch_->take(clientName_, peerAddress_);
      portStartedUnseen_ = own.portStarted;
      peerExited_ = own.peerExited;
    }
    greeting_.replayInto([this](ShortMessage m) { write(m); });
    return true;
  }

  const std::string& ownPortName() const override { return own_; }
  void setGreeting(const Greeting& greeting) override { greeting_.set(greeting); }
  // Each event was handed to the kernel as it was sent.
  void drain() override {}

 private:
  std::optional<std::string> write(ShortMessage message) {
    const auto bytes = bytesOf(message);
    try {
      rt_->out->sendMessage(bytes.data(), static_cast<size_t>(byteCount(message)));
    } catch (const RtMidiError& e) {
      rt_->lastError = e.getMessage();
    }
    if (rt_->lastError.empty()) return std::nullopt;
    return rt_->takeError();
  }

  void replayIfJoined() {
    if (!watch_) return;
    const SubscriptionWatch::News news = watch_->take(clientName_, peerAddress_);
    // The peer may leave and come back between two checks: its start is kept for rejoin().
    portStartedUnseen_ = portStartedUnseen_ || news.portStarted;
    peerExited_ = peerExited_ || news.peerExited;
    if (news.joined) greeting_.replayInto([this](ShortMessage m) { write(m); });
  }

  std::unique_ptr<RtOutput> rt_;
  std::unique_ptr<SubscriptionWatch> watch_;
  std::string clientName_;
  std::string own_;
  std::string peer_;
  std::optional<snd_seq_addr_t> peerAddress_;
  bool portStartedUnseen_ = false;
  bool peerExited_ = false;
  GreetingStore greeting_;
};

class AlsaSession final : public BackendSession {
 public:
  AlsaSession(std::unique_ptr<RtOutput> rt, std::string clientName)
      : rt_(std::move(rt)), clientName_(std::move(clientName)) {}

  std::vector<std::string> portNames() override { return rt_->portNames(); }

  Result<std::unique_ptr<PortLink>> connectTo(const std::string& peer) override {
    const std::vector<std::string> names = rt_->portNames();
    const auto found = std::find(names.begin(), names.end(), peer);
    if (found == names.end()) return OutputError{"MIDI port " + peer + " went away"};
    try {
      rt_->out->openPort(static_cast<unsigned>(found - names.begin()), clientName_);
    } catch (const RtMidiError& e) {
      rt_->lastError = e.getMessage();
    }
    if (!rt_->lastError.empty() || !rt_->out->isPortOpen()) {
      const std::string why = rt_->lastError.empty() ? "refused" : rt_->takeError();
      return OutputError{"Cannot open MIDI port " + peer + " (alsa): " + why};
    }
    return link(peer);
  }

  Result<std::unique_ptr<PortLink>> offerPort() override {
    try {
      rt_->out->openVirtualPort(clientName_);
    } catch (const RtMidiError& e) {
      rt_->lastError = e.getMessage();
    }
    if (!rt_->lastError.empty()) return OutputError{"alsa: " + rt_->takeError()};
    return link({});
  }

 private:
  Result<std::unique_ptr<PortLink>> link(std::string peer) {
    auto watch = SubscriptionWatch::open(clientName_);
    if (!watch) remark("alsa: cannot watch for new listeners; a late one hears no program changes");
    return std::unique_ptr<PortLink>(new AlsaLink(std::move(rt_), std::move(watch), clientName_, std::move(peer)));
  }

  std::unique_ptr<RtOutput> rt_;
  std::string clientName_;
};

// RtMidi's ALSA input: its reader thread calls onMessage, which only pushes into the ring.
class AlsaInput final : public InputLink {
 public:
  AlsaInput(std::string clientName, InputRing& ring) : clientName_(std::move(clientName)), ring_(ring) {
    OwnClients::instance().add(clientName_, 1);
  }
  ~AlsaInput() override {
    // Closing the port joins RtMidi's reader: nothing writes into the ring after it.
    if (in) {
      try {
        in->closePort();
      } catch (const RtMidiError&) {
      }
      in.reset();
    }
    OwnClients::instance().add(clientName_, -1);
  }
  const std::string& ownPortName() const override { return own; }

  static void onMessage(double, std::vector<unsigned char>* bytes, void* self) {
    if (!bytes) return;
    if (auto message = channelMessage(bytes->data(), bytes->size())) static_cast<AlsaInput*>(self)->ring_.push(*message);
  }
  static void onError(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    static_cast<AlsaInput*>(self)->lastError = text;
  }

  std::unique_ptr<RtMidiIn> in;
  std::string own;
  std::string lastError;

 private:
  std::string clientName_;
  InputRing& ring_;
};

std::optional<OutputError> noSequencer() {
  if (access(SequencerDevice, R_OK | W_OK) == 0) return std::nullopt;
  return OutputError{std::string("alsa: no sequencer here (") + SequencerDevice + ": " + std::strerror(errno) + ")"};
}

// Our own ports ("Quavomat:Quavomat 128:0") are no source: listening to them would loop.
bool ownAlsaPort(const std::string& name, const std::string& clientName) { return name.rfind(clientName + ":", 0) == 0; }

}  // namespace

Result<std::vector<std::string>> alsaInputSources(const std::string& clientName) {
  if (auto missing = noSequencer()) return *missing;
  std::vector<std::string> names;
  try {
    RtMidiIn lister(RtMidi::LINUX_ALSA, clientName + "-list");
    lister.setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
    const unsigned count = lister.getPortCount();
    for (unsigned i = 0; i < count; ++i)
      if (std::string name = lister.getPortName(i); !ownAlsaPort(name, clientName)) names.push_back(std::move(name));
  } catch (const RtMidiError& e) {
    return OutputError{"alsa: " + e.getMessage()};
  }
  return names;
}

Result<std::unique_ptr<InputLink>> openAlsaInput(const std::string& clientName, const std::string& peer,
                                                 InputRing& ring) {
  if (auto missing = noSequencer()) return *missing;
  if (auto taken = nameTaken(clientName)) return *taken;
  auto input = std::make_unique<AlsaInput>(clientName, ring);
  try {
    input->in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, clientName);
    input->in->setErrorCallback(AlsaInput::onError, input.get());
    input->in->ignoreTypes(true, true, true);
    input->in->setCallback(AlsaInput::onMessage, input.get());
    if (peer.empty()) {
      input->in->openVirtualPort("in");
      input->own = clientName + ":in";
    } else {
      const unsigned count = input->in->getPortCount();
      std::optional<unsigned> index;
      for (unsigned i = 0; i < count; ++i)
        if (input->in->getPortName(i) == peer) index = i;
      if (!index) return OutputError{"MIDI port " + peer + " went away"};
      input->in->openPort(*index, "in");
      input->own = clientName + ":in";
    }
  } catch (const RtMidiError& e) {
    input->lastError = e.getMessage();
  }
  if (!input->lastError.empty())
    return OutputError{(peer.empty() ? "alsa: " : "Cannot open MIDI port " + peer + " (alsa): ") + input->lastError};
  return std::unique_ptr<InputLink>(std::move(input));
}

Result<std::unique_ptr<BackendSession>> openAlsaSession(const std::string& clientName, bool forListing) {
  // Checked first: RtMidi prints its failure before it throws.
  if (access(SequencerDevice, R_OK | W_OK) != 0)
    return OutputError{std::string("alsa: no sequencer here (") + SequencerDevice + ": " + std::strerror(errno) + ")"};
  if (!forListing)
    if (auto taken = nameTaken(clientName)) return *taken;
  auto rt = std::make_unique<RtOutput>();
  try {
    rt->out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, forListing ? clientName + "-list" : clientName);
    rt->out->setErrorCallback(RtOutput::onError, rt.get());
  } catch (const RtMidiError& e) {
    return OutputError{"alsa: " + e.getMessage()};
  }
  return std::unique_ptr<BackendSession>(new AlsaSession(std::move(rt), clientName));
}

}  // namespace quavomat::midi::outputs
