#pragma once
// Remote control coming in as OSC over UDP (docs/osc.md): one port, on IPv6 and IPv4 alike.
// A thread of its own receives and decodes each datagram, keeps what it decoded in an inbox
// and wakes the UI thread when the inbox was empty; the UI thread takes the inbox whole and
// never waits for the network. Replies go back to a sender from any thread.
//
// Decoding only recognises the address space's shape; what a request means (which control a
// name is, what a value may be) is for whoever applies it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "osc/OscSender.h"

namespace quavomat::osc {

// A request of the address space /quavomat/...
struct RemoteRequest {
  enum class Kind : uint8_t {
    Control,     // /quavomat/control/<name> i
    Panic,       // /quavomat/panic
    Instrument,  // /quavomat/instrument s
    State,       // /quavomat/state
  };
  Kind kind = Kind::State;
  std::string name;   // Control: the address's last part
  int32_t value = 0;  // Control
  std::string path;   // Instrument
};

// Why a message was ignored. Each kind is said once, however often it comes.
enum class RemoteFault : uint8_t {
  NotOsc,          // not an OSC message or bundle at all
  UnknownAddress,  // an address outside the address space (or a control of no such name)
  WrongArguments,  // a known address with the wrong types
  InboxFull,       // datagrams came faster than the UI thread took them
  FilesRefused,    // /quavomat/instrument without --osc-in-files (told by whoever applies it)
};

struct RemoteProblem {
  RemoteFault fault = RemoteFault::NotOsc;
  std::string detail;  // the address and what was wrong with it, for the one line that says it
};

struct Decoded {
  std::vector<RemoteRequest> requests;
  std::vector<RemoteProblem> problems;
};

// One datagram: a message, or a bundle of messages and bundles (whose time tags are not
// waited for: each request applies as it comes). Never reads past size.
void decodeDatagram(const uint8_t* data, size_t size, Decoded& out);

// Where a datagram came from, for the reply.
struct Peer {
  std::array<uint8_t, 128> address{};  // a sockaddr_in6 or sockaddr_in
  uint32_t length = 0;
  std::string shown() const;  // "127.0.0.1:54321", "[::1]:54321"
};

// A reply's message: integers and strings.
struct OscReply {
  std::string path;
  std::vector<std::variant<int32_t, std::string>> arguments;
};

class OscReceiver {
 public:
  struct Datagram {
    Peer from;
    Decoded decoded;
  };

  // Binds port on every address of the machine, IPv6 and IPv4 (one socket with IPV6_V6ONLY
  // off; IPv4 alone where there is no IPv6). Receives nothing yet. A port in use is refused.
  static Result<std::unique_ptr<OscReceiver>> open(int port);
  // Stops the thread and waits for it: nothing is woken after it.
  ~OscReceiver();
  OscReceiver(const OscReceiver&) = delete;
  OscReceiver& operator=(const OscReceiver&) = delete;

  int port() const { return port_; }
  // Starts receiving. wake runs on the receiving thread each time the inbox stops being empty;
  // it must only post (a queued call), never wait.
  void start(std::function<void()> wake);
  // What arrived since the last call, in order (UI thread).
  std::vector<Datagram> take();
  // Sends one datagram per message to the peer without waiting; the error, or empty. Any thread.
  std::string reply(const Peer& to, const std::vector<OscReply>& messages);

  static constexpr size_t InboxLimit = 256;  // datagrams waiting; more are dropped and said

 private:
  OscReceiver(int fd, int port);
  void run();

  int fd_ = -1;
  int port_ = 0;
  int wakeRead_ = -1, wakeWrite_ = -1;  // a pipe that ends the receiving thread's wait
  std::function<void()> wake_;
  std::thread thread_;
  std::mutex inboxMutex_;  // guards inbox_ and dropped_
  std::vector<Datagram> inbox_;
  size_t dropped_ = 0;
};

}  // namespace quavomat::osc
