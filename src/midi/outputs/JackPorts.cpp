// JACK MIDI through a client of our own rather than RtMidi's: RtMidi asks JACK for a unique name
// (so a second instance would silently become "Quavomat-01"), never says when the server goes
// away, spins for ever on a full queue, and closes its port while the last messages may still
// be queued. Here one client per name carries every port of the process.
//
// Threads: the UI thread sends and opens; JACK's process thread reads the queues; the opener
// threads (a switch of output, a rejoin) open and close clients. The registry of clients by name
// is guarded by its mutex; a port's queue is its one hand-off between the UI and process threads.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "midi/outputs/Diagnostics.h"
#include "midi/outputs/Handles.h"
#include "midi/outputs/Inputs.h"
#include "midi/outputs/PortLink.h"

namespace quavomat::midi::outputs {
namespace {

using RingPtr = std::unique_ptr<jack_ringbuffer_t, Releaser<jack_ringbuffer_free>>;

// Length, up to three message bytes, then the JACK frame time at which it was sent.
constexpr size_t RecordBytes = 8;
constexpr size_t RingBytes = 1 << 15;   // about 4000 messages: seconds of the busiest playing
constexpr auto DrainBound = std::chrono::milliseconds(100);
constexpr auto NameReleaseBound = std::chrono::milliseconds(300);

// One port's queue from the UI thread to JACK's process thread.
struct PortState {
  jack_port_t* handle = nullptr;
  std::string name;
  RingPtr ring{jack_ringbuffer_create(RingBytes)};
  GreetingStore greeting;
  std::atomic<int> connections{0};  // as the process thread last saw them

  // Process thread. A peer that joined since the last cycle first gets the greeting, in the
  // very cycle from which it receives our buffer, then the queue follows.
  //
  // Each message lands one period after it was sent, at its own place in the cycle: written at
  // the cycle's start instead, messages would jitter by up to a period. One sent after this
  // cycle began waits for the next; one read late goes as early as the order allows.
  void process(jack_nframes_t frames, jack_nframes_t cycleStart) {
    void* buffer = jack_port_get_buffer(handle, frames);
    jack_midi_clear_buffer(buffer);
    const int now = jack_port_connected(handle);
    if (now > connections.load(std::memory_order_relaxed)) {
      greeting.replayInto([buffer](ShortMessage m) {
        const auto bytes = bytesOf(m);
        jack_midi_event_write(buffer, 0, bytes.data(), static_cast<size_t>(byteCount(m)));
      });
    }
    connections.store(now, std::memory_order_release);
    uint8_t record[RecordBytes];
    jack_nframes_t earliest = 0;  // JACK takes a cycle's events in time order only
    while (jack_ringbuffer_read_space(ring.get()) >= RecordBytes) {
      jack_ringbuffer_peek(ring.get(), reinterpret_cast<char*>(record), RecordBytes);
      jack_nframes_t sentAt;
      std::memcpy(&sentAt, record + 4, sizeof sentAt);
      // Frame times wrap: the difference is taken in signed arithmetic.
      const int64_t due = static_cast<int32_t>(sentAt - cycleStart) + static_cast<int64_t>(frames);
      if (due >= static_cast<int64_t>(frames)) break;
      const auto at = static_cast<jack_nframes_t>(std::clamp<int64_t>(due, earliest, frames - 1));
      // A full buffer keeps the rest for the next cycle.
      if (jack_midi_event_write(buffer, at, record + 1, record[0]) != 0) break;
      earliest = at;
      jack_ringbuffer_read_advance(ring.get(), RecordBytes);
    }
  }
};

// One input port: the process thread hands each channel message to the ring.
struct InPortState {
  jack_port_t* handle = nullptr;
  std::string name;
  std::atomic<InputRing*> ring{nullptr};

  void process(jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(handle, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      if (auto message = channelMessage(event.buffer, event.size)) ring.load(std::memory_order_acquire)->push(*message);
    }
  }
};

class JackClient {
 public:
  static constexpr size_t MaxPorts = 16;

  // One client per name in this process; the name is ours exactly, or the open fails. A client
  // whose server stopped is not handed out again: a server that came back gets a new one.
  static Result<std::shared_ptr<JackClient>> acquire(const std::string& name) {
    const std::lock_guard lock(registryMutex());
    auto& known = registry();
    if (auto existing = known[name].lock(); existing && !existing->serverGone()) return existing;
    auto client = std::shared_ptr<JackClient>(new JackClient);
    jack_status_t status{};
    // A client of ours that closed a moment ago may still hold the name in the server: a switch
    // of outputs reopens it at once. Only a name that stays taken is another program's.
    const auto deadline = std::chrono::steady_clock::now() + NameReleaseBound;
    for (;;) {
      client->client_.reset(jack_client_open(name.c_str(), JackOptions(JackNoStartServer | JackUseExactName), &status));
      if (client->client_ || (status & JackServerFailed) || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!client->client_) {
      // JACK 2 answers a name in use with a server error rather than JackNameNotUnique.
      if ((status & JackNameNotUnique) || jackNameInUse(name))
        return OutputError{"jack: the name \"" + name + "\" is taken by another JACK client (choose another with --name)"};
      if (status & JackServerFailed) return OutputError{"jack: no JACK server is running"};
      return OutputError{"jack: the JACK server refused the client \"" + name + "\""};
    }
    jack_client_t* c = client->client_.get();
    jack_on_shutdown(c, onShutdown, client.get());
    jack_set_port_registration_callback(c, onPortRegistration, client.get());
    jack_set_process_callback(c, onProcess, client.get());
    if (jack_activate(c) != 0) return OutputError{"jack: the JACK server refused to run the client \"" + name + "\""};
    known[name] = client;
    return client;
  }

  // A short-lived client under any free name, for listing.
  static Result<std::shared_ptr<JackClient>> forListing(const std::string& name) {
    {
      const std::lock_guard lock(registryMutex());
      if (auto existing = registry()[name].lock(); existing && !existing->serverGone()) return existing;
    }
    auto client = std::shared_ptr<JackClient>(new JackClient);
    jack_status_t status{};
    client->client_.reset(jack_client_open((name + "-list").c_str(), JackNoStartServer, &status));
    if (!client->client_) return OutputError{"jack: no JACK server is running"};
    return client;
  }

  ~JackClient() {
    // Closing stops the process thread before the states it reads are freed.
    client_.reset();
  }

  jack_client_t* handle() const { return client_.get(); }
  std::string name() const { return jack_get_client_name(client_.get()); }
  bool serverGone() const { return gone_.load(); }
  bool takeGraphChange() { return graphChanged_.exchange(false); }
  // Counts the ports registered on the server, so that each link sees every one.
  unsigned long long portsAppeared() const { return portsAppeared_.load(); }
  unsigned long long cycles() const { return cycles_.load(); }

  bool addPort(PortState* port) {
    for (auto& slot : slots_) {
      PortState* empty = nullptr;
      if (slot.compare_exchange_strong(empty, port)) return true;
    }
    return false;
  }

  bool addInPort(InPortState* port) {
    for (auto& slot : inSlots_) {
      InPortState* empty = nullptr;
      if (slot.compare_exchange_strong(empty, port)) return true;
    }
    return false;
  }

  // As removePort: the ring it writes into is the caller's, so this waits for the cycles to pass
  // (or the server to be gone) before it returns.
  void removeInPort(std::unique_ptr<InPortState> port) {
    for (auto& slot : inSlots_) {
      InPortState* expected = port.get();
      if (slot.compare_exchange_strong(expected, nullptr)) break;
    }
    const bool settled = waitCycles(2, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (!serverGone()) jack_port_unregister(client_.get(), port->handle);
    if (!settled) {
      // A stalled server may still run a cycle: the ring must outlive it, so the port never lets go.
      port->ring.store(&orphanRing(), std::memory_order_release);
      retiredIn_.push_back(std::move(port));
    }
  }

  // Takes the port out of the process cycle; frees it once the cycle surely no longer reads it.
  void removePort(std::unique_ptr<PortState> port) {
    for (auto& slot : slots_) {
      PortState* expected = port.get();
      if (slot.compare_exchange_strong(expected, nullptr)) break;
    }
    const bool settled = waitCycles(2);
    if (!serverGone()) jack_port_unregister(client_.get(), port->handle);
    if (!settled) retired_.push_back(std::move(port));
  }

  // Waits (bounded) until `count` more process cycles have completed; false if they did not.
  bool waitCycles(unsigned count, std::chrono::steady_clock::time_point deadline =
                                      std::chrono::steady_clock::now() + DrainBound) const {
    const unsigned long long target = cycles() + count;
    while (cycles() < target) {
      if (serverGone() || std::chrono::steady_clock::now() > deadline) return serverGone();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  JackClient() {
    for (auto& slot : slots_) slot.store(nullptr);
    for (auto& slot : inSlots_) slot.store(nullptr);
  }
  static InputRing& orphanRing() {
    static InputRing ring;
    return ring;
  }

  // Under registryMutex().
  static std::map<std::string, std::weak_ptr<JackClient>>& registry() {
    static std::map<std::string, std::weak_ptr<JackClient>> clients;
    return clients;
  }
  static std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
  }

  // JACK's threads from here on.
  static int onProcess(jack_nframes_t frames, void* self) {
    auto* client = static_cast<JackClient*>(self);
    const jack_nframes_t cycleStart = jack_last_frame_time(client->handle());
    for (auto& slot : client->slots_)
      if (PortState* port = slot.load(std::memory_order_acquire)) port->process(frames, cycleStart);
    for (auto& slot : client->inSlots_)
      if (InPortState* port = slot.load(std::memory_order_acquire)) port->process(frames);
    client->cycles_.fetch_add(1, std::memory_order_release);
    return 0;
  }
  static void onShutdown(void* self) { static_cast<JackClient*>(self)->gone_ = true; }
  static void onPortRegistration(jack_port_id_t, int registered, void* self) {
    if (registered)
      ++static_cast<JackClient*>(self)->portsAppeared_;
    else
      static_cast<JackClient*>(self)->graphChanged_ = true;
  }

  JackLogHook logHook_;  // first: outlives the client
  std::vector<std::unique_ptr<PortState>> retired_;
  std::array<std::atomic<PortState*>, MaxPorts> slots_;
  std::vector<std::unique_ptr<InPortState>> retiredIn_;
  std::array<std::atomic<InPortState*>, MaxPorts> inSlots_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> graphChanged_{false};
  std::atomic<unsigned long long> portsAppeared_{0};
  std::atomic<unsigned long long> cycles_{0};
  JackClientPtr client_;  // last: closed first
};

class JackLink final : public PortLink {
 public:
  JackLink(std::shared_ptr<JackClient> client, std::unique_ptr<PortState> port, std::string peer)
      : client_(std::move(client)), port_(std::move(port)), peer_(std::move(peer)),
        portsSeen_(client_->portsAppeared()) {}

  ~JackLink() override {
    drain();
    client_->removePort(std::move(port_));
  }

  // Whatever was sent reaches the peer before the port goes: the queue empties, then the cycle
  // that read it completes for every client. Bounded, for a server that stalls.
  void drain() override {
    const auto deadline = std::chrono::steady_clock::now() + DrainBound;
    while (!client_->serverGone() && jack_ringbuffer_read_space(port_->ring.get()) > 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!client_->waitCycles(2, deadline))
      remark("MIDI output " + port_->name + ": the JACK server ran no cycle for 100 ms; the last messages may be lost");
  }

  void setGreeting(const Greeting& greeting) override { port_->greeting.set(greeting); }

  std::optional<std::string> send(ShortMessage message) override {
    jack_ringbuffer_t* ring = port_->ring.get();
    if (jack_ringbuffer_write_space(ring) < RecordBytes) {
      // The server runs but its cycle stands still: dropping beats blocking the player.
      if (!dropping_) remark("MIDI output " + port_->name + " is not being read; messages are dropped");
      dropping_ = true;
      return std::nullopt;
    }
    dropping_ = false;
    const auto bytes = bytesOf(message);
    uint8_t record[RecordBytes] = {static_cast<uint8_t>(byteCount(message)), bytes[0], bytes[1], bytes[2]};
    const jack_nframes_t now = jack_frame_time(client_->handle());
    std::memcpy(record + 4, &now, sizeof now);
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(record), RecordBytes);
    return std::nullopt;
  }

  std::optional<std::string> loss(bool thorough) override {
    const std::string& shown = peer_.empty() ? port_->name : peer_;
    if (client_->serverGone()) return "The JACK server stopped; MIDI output to " + shown + " is lost";
    if (peer_.empty()) return std::nullopt;
    if ((client_->takeGraphChange() || thorough) && !jack_port_by_name(client_->handle(), peer_.c_str()))
      return "MIDI port " + peer_ + " went away";
    return std::nullopt;
  }

  bool serverStopped() const override { return client_->serverGone(); }

  // A client restarted registers its port again; once connected, the process cycle sees a new
  // connection and greets it as any late listener.
  bool rejoin() override {
    if (peer_.empty() || client_->serverGone()) return false;
    const unsigned long long appeared = client_->portsAppeared();
    if (appeared == portsSeen_) return false;
    if (!jack_port_by_name(client_->handle(), peer_.c_str())) {
      portsSeen_ = appeared;
      return false;
    }
    const int connected = jack_connect(client_->handle(), port_->name.c_str(), peer_.c_str());
    if (connected != 0 && connected != EEXIST) return false;  // tried again at the next check
    portsSeen_ = appeared;
    return true;
  }

  const std::string& ownPortName() const override { return port_->name; }

 private:
  std::shared_ptr<JackClient> client_;
  std::unique_ptr<PortState> port_;
  std::string peer_;  // empty for the port others connect to
  bool dropping_ = false;
  unsigned long long portsSeen_ = 0;  // of the client's portsAppeared(), when the peer was last looked for
};

class JackSession final : public BackendSession {
 public:
  explicit JackSession(std::shared_ptr<JackClient> client) : client_(std::move(client)) {}

  std::vector<std::string> portNames() override {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client_->handle(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
    jack_free(ports);
    return names;
  }

  Result<std::unique_ptr<PortLink>> connectTo(const std::string& peer) override {
    auto port = registerPort("to " + peer);
    if (!port) return port.error();
    const std::string own = port.value()->name;
    if (jack_connect(client_->handle(), own.c_str(), peer.c_str()) != 0) {
      client_->removePort(std::move(port.value()));
      return OutputError{"Cannot open MIDI port " + peer + " (jack): the connection was refused"};
    }
    // Our own connection is no late listener: let a cycle see it before anything is sent.
    const auto deadline = std::chrono::steady_clock::now() + DrainBound;
    while (port.value()->connections.load() == 0 && !client_->serverGone() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<PortLink>(new JackLink(client_, std::move(port.value()), peer));
  }

  Result<std::unique_ptr<PortLink>> offerPort() override {
    auto port = registerPort(client_->name());
    if (!port) return port.error();
    return std::unique_ptr<PortLink>(new JackLink(client_, std::move(port.value()), {}));
  }

 private:
  Result<std::unique_ptr<PortState>> registerPort(const std::string& shortName) {
    auto port = std::make_unique<PortState>();
    port->name = client_->name() + ":" + shortName;
    if (!port->ring) return OutputError{"jack: no memory for the MIDI queue"};
    port->handle = jack_port_register(client_->handle(), shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port->handle) return OutputError{"jack: the port " + port->name + " already exists or was refused"};
    if (!client_->addPort(port.get())) {
      jack_port_unregister(client_->handle(), port->handle);
      return OutputError{"jack: too many MIDI outputs at once"};
    }
    return port;
  }

  std::shared_ptr<JackClient> client_;
};

class JackInput final : public InputLink {
 public:
  JackInput(std::shared_ptr<JackClient> client, std::unique_ptr<InPortState> port)
      : client_(std::move(client)), port_(std::move(port)) {}
  ~JackInput() override { client_->removeInPort(std::move(port_)); }
  const std::string& ownPortName() const override { return port_->name; }

 private:
  std::shared_ptr<JackClient> client_;
  std::unique_ptr<InPortState> port_;
};

}  // namespace

Result<std::vector<std::string>> jackInputSources(const std::string& clientName) {
  const JackLogHook quiet;  // no server is said in our words
  auto client = JackClient::forListing(clientName);
  if (!client) return client.error();
  std::vector<std::string> names;
  const char** ports = jack_get_ports(client.value()->handle(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
  // Our own outputs are no source: listening to them would loop.
  for (const char** p = ports; p && *p; ++p)
    if (std::string name = *p; name.rfind(clientName + ":", 0) != 0) names.push_back(std::move(name));
  jack_free(ports);
  return names;
}

Result<std::unique_ptr<InputLink>> openJackInput(const std::string& clientName, const std::string& peer,
                                                 InputRing& ring) {
  auto client = JackClient::acquire(clientName);
  if (!client) return client.error();
  auto port = std::make_unique<InPortState>();
  const std::string shortName = peer.empty() ? "in" : "from " + peer;
  port->name = client.value()->name() + ":" + shortName;
  port->ring.store(&ring);
  port->handle =
      jack_port_register(client.value()->handle(), shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!port->handle) return OutputError{"jack: the port " + port->name + " already exists or was refused"};
  if (!client.value()->addInPort(port.get())) {
    jack_port_unregister(client.value()->handle(), port->handle);
    return OutputError{"jack: too many MIDI inputs at once"};
  }
  auto link = std::make_unique<JackInput>(client.value(), std::move(port));
  if (!peer.empty() && jack_connect(client.value()->handle(), peer.c_str(), link->ownPortName().c_str()) != 0)
    return OutputError{"Cannot open MIDI port " + peer + " (jack): the connection was refused"};
  return std::unique_ptr<InputLink>(std::move(link));
}

bool jackNameInUse(const std::string& name) {
  jack_status_t status{};
  JackClientPtr probe(jack_client_open("quavomat-probe", JackNoStartServer, &status));
  if (!probe) return false;
  char* uuid = jack_get_uuid_for_client_name(probe.get(), name.c_str());
  const bool found = uuid != nullptr;
  jack_free(uuid);
  return found;
}

bool jackServerRunning() {
  const JackLogHook quiet;  // libjack says on standard error that there is no server
  jack_status_t status{};
  JackClientPtr probe(jack_client_open("quavomat-probe", JackNoStartServer, &status));
  return probe != nullptr;
}

Result<std::unique_ptr<BackendSession>> openJackSession(const std::string& clientName, bool forListing) {
  auto client = forListing ? JackClient::forListing(clientName) : JackClient::acquire(clientName);
  if (!client) return client.error();
  return std::unique_ptr<BackendSession>(new JackSession(std::move(client.value())));
}

}  // namespace quavomat::midi::outputs
