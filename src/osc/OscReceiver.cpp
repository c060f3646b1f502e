/*
 * Receives UDP datagrams on a background thread, decodes them as OSC messages or nested bundles
 * into requests and problems, and hands them over through a bounded inbox. The thread sleeps in
 * poll() on the socket and a pipe, drains the socket, and calls the wake function after a drain
 * that found the inbox empty; the consumer then swaps the whole inbox out. The order is open(),
 * start(), then take() when woken. Destruction writes to the pipe and joins the thread before
 * closing the descriptors.
 */
#include "osc/OscReceiver.h"

#include <fcntl.h>
#include <lo/lo.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace quavomat::osc {
namespace {

constexpr std::string_view ControlPrefix = "/quavomat/control/";
constexpr std::string_view BundleTag = "#bundle";  // with its NUL, 8 bytes
// The outermost bundle is depth 0, so eight levels are decoded and a ninth is refused. This bounds
// the recursion one datagram can cause.
constexpr int MaxBundleDepth = 8;

struct MessageCloser {
  void operator()(lo_message m) const { lo_message_free(m); }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageCloser>;

// Builds the value byte by byte, so neither alignment nor the machine's byte order matters: 00 00
// 01 04 gives 260.
uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The address as a line may show it: printable ASCII, cut short.
std::string shownAddress(const char* path) {
  std::string out;
  for (const char* c = path; *c && out.size() < 80; ++c) out += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
  return out;
}

void problem(Decoded& out, RemoteFault fault, std::string detail) {
  out.problems.push_back({fault, std::move(detail)});
}

// Adds exactly one entry to out: a request, or a problem saying why there is none.
void decodeMessage(uint8_t* data, size_t size, Decoded& out) {
  const char* path = lo_get_path(data, static_cast<ssize_t>(size));
  int result = 0;
  MessagePtr message(path ? lo_message_deserialise(data, size, &result) : nullptr);
  if (!message) {
    problem(out, RemoteFault::NotOsc, "a datagram of " + std::to_string(size) + " bytes that is not an OSC message");
    return;
  }
  const std::string address = path;
  const std::string types = lo_message_get_types(message.get());
  lo_arg** argv = lo_message_get_argv(message.get());
  const auto wrong = [&](const char* takes) {
    problem(out, RemoteFault::WrongArguments,
            shownAddress(path) + " takes " + takes + ", not " +
                (types.empty() ? "none" : "'" + shownAddress(types.c_str()) + "'"));
  };
  RemoteRequest request;
  // The name must be non-empty and the last part: /quavomat/control/volume gives "volume", while
  // /quavomat/control/ and /quavomat/control/a/b end up as unknown addresses.
  if (address.size() > ControlPrefix.size() && address.compare(0, ControlPrefix.size(), ControlPrefix) == 0 &&
      address.find('/', ControlPrefix.size()) == std::string::npos) {
    // The exact match on the type string guarantees that argv[0] exists and is an integer.
    if (types != "i") return wrong("one integer (i)");
    request.kind = RemoteRequest::Kind::Control;
    request.name = address.substr(ControlPrefix.size());
    // liblo leaves arguments where they lie in its buffer, not aligned for the union.
    std::memcpy(&request.value, argv[0], sizeof request.value);
  } else if (address == "/quavomat/panic" || address == "/quavomat/state") {
    if (!types.empty()) return wrong("no arguments");
    request.kind = address == "/quavomat/panic" ? RemoteRequest::Kind::Panic : RemoteRequest::Kind::State;
  } else if (address == "/quavomat/instrument") {
    if (types != "s") return wrong("one string (s)");
    request.kind = RemoteRequest::Kind::Instrument;
    request.path = &argv[0]->s;
  } else {
    problem(out, RemoteFault::UnknownAddress, shownAddress(path) + " is not an address of Quavomat's");
    return;
  }
  out.requests.push_back(std::move(request));
}

void decodeElement(uint8_t* data, size_t size, int depth, Decoded& out) {
  // A bundle needs 16 bytes, 8 of tag and 8 of time tag; anything shorter is tried as a message.
  // The comparison includes the tag's NUL, which the literal behind the view supplies.
  const bool bundle = size >= 16 && std::memcmp(data, BundleTag.data(), BundleTag.size() + 1) == 0;
  if (!bundle) return decodeMessage(data, size, out);
  if (depth >= MaxBundleDepth) {
    problem(out, RemoteFault::NotOsc, "bundles nested more than " + std::to_string(MaxBundleDepth) + " deep");
    return;
  }
  // "#bundle", the time tag, then elements each led by its size.
  for (size_t at = 16; at < size;) {
    // Fewer than 4 bytes left count as length 0, so the check below rejects them before size - at
    // - 4 could wrap. A 36-byte bundle with one 16-byte element passes: 16 is not more than 36 -
    // 16 - 4, and at ends on 36. Requests decoded before a bad element are kept.
    const uint32_t length = size - at >= 4 ? bigEndian32(data + at) : 0;
    if (length == 0 || length % 4 != 0 || length > size - at - 4) {
      problem(out, RemoteFault::NotOsc,
              "a bundle whose element sizes do not add up to its " + std::to_string(size) + " bytes");
      return;
    }
    decodeElement(data + at + 4, length, depth + 1, out);
    at += 4 + length;
  }
}

}  // namespace

void decodeDatagram(const uint8_t* data, size_t size, Decoded& out) {
  // liblo takes its input as writable.
  std::vector<uint8_t> copy(data, data + size);
  decodeElement(copy.data(), copy.size(), 0, out);
}

std::string Peer::shown() const {
  char host[NI_MAXHOST] = "?";
  char service[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(address.data()), length, host, sizeof host, service, sizeof service,
              NI_NUMERICHOST | NI_NUMERICSERV);
  std::string h = host;
  if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);  // an IPv4 sender
  return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + service;
}

Result<std::unique_ptr<OscReceiver>> OscReceiver::open(int port) {
  const std::string shown = "--osc-in " + std::to_string(port);
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int status = -1;
  if (fd >= 0) {
    // One socket for both: IPv4 senders arrive as IPv4-mapped addresses.
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    status = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else if (errno == EAFNOSUPPORT) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      address.sin_port = htons(static_cast<uint16_t>(port));
      status = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
  }
  if (fd < 0 || status != 0) {
    // Taken before close(), which may change errno.
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return OscError{shown + ": cannot listen on UDP port " + std::to_string(port) + ": " + why};
  }
  // Asks the system for the port actually bound, which differs from the requested one when that is
  // 0.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  const int boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
                                                    : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  // The receiver owns the socket from here, so the error return below also closes it.
  auto receiver = std::unique_ptr<OscReceiver>(new OscReceiver(fd, boundPort));
  if (receiver->wakeRead_ < 0) return OscError{shown + ": no pipe for its thread: " + std::strerror(errno)};
  return receiver;
}

OscReceiver::OscReceiver(int fd, int port) : fd_(fd), port_(port) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
  }
}

OscReceiver::~OscReceiver() {
  if (thread_.joinable()) {
    // The byte makes poll() return in run(). Descriptors are closed only after the join, so the
    // thread never polls a closed or reused number.
    const char stop = 1;
    while (::write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int fd : {fd_, wakeRead_, wakeWrite_})
    if (fd >= 0) ::close(fd);
}

void OscReceiver::start(std::function<void()> wake) {
  // A second call is ignored along with its wake. wake_ is set before the thread exists and not
  // changed afterwards, so run() reads it without the lock.
  if (thread_.joinable()) return;
  wake_ = std::move(wake);
  thread_ = std::thread([this] { run(); });
}

void OscReceiver::run() {
  std::vector<uint8_t> buffer(65536);
  pollfd waits[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents) return;
    bool woke = false;
    for (;;) {
      Datagram d;
      socklen_t length = sizeof d.from.address;
      // MSG_TRUNC makes recvfrom() return the datagram's full length even when it was cut to the
      // buffer, which is what the size test below relies on. MSG_DONTWAIT ends the drain with an
      // error once the socket is empty.
      const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(d.from.address.data()), &length);
      if (got < 0) {
        // Drained; any other error is taken off the socket so that the next poll waits again.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          int pending = 0;
          socklen_t size = sizeof pending;
          ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &size);
        }
        break;
      }
      d.from.length = length;
      if (static_cast<size_t>(got) > buffer.size())
        d.decoded.problems.push_back({RemoteFault::NotOsc, "a datagram larger than 64 KiB"});
      else
        decodeDatagram(buffer.data(), static_cast<size_t>(got), d.decoded);
      // Locked only after decoding, so take() waits for no more than a push.
      const std::lock_guard held(inboxMutex_);
      // When the inbox is full the newest datagram is dropped and the 256 waiting ones stay.
      if (inbox_.size() >= InboxLimit) {
        ++dropped_;
        continue;
      }
      woke = woke || inbox_.empty();
      inbox_.push_back(std::move(d));
    }
    // Called without the mutex and once per drain: three datagrams drained into an empty inbox
    // give one wake.
    if (woke && wake_) wake_();
  }
}

std::vector<OscReceiver::Datagram> OscReceiver::take() {
  std::vector<Datagram> out;
  size_t dropped = 0;
  {
    const std::lock_guard held(inboxMutex_);
    out.swap(inbox_);
    dropped = std::exchange(dropped_, 0);
  }
  if (dropped > 0) {
    // The count comes last, in an entry whose peer has length 0, since it belongs to no one
    // sender.
    Datagram d;
    d.decoded.problems.push_back(
        {RemoteFault::InboxFull,
         std::to_string(dropped) + " messages came faster than they could be applied and were dropped"});
    out.push_back(std::move(d));
  }
  return out;
}

// Stops at the first message that cannot be sent; those before it have gone out. It touches only
// fd_ and its own locals, which is why it needs no lock.
std::string OscReceiver::reply(const Peer& to, const std::vector<OscReply>& messages) {
  std::vector<uint8_t> datagram;
  for (const OscReply& reply : messages) {
    MessagePtr m(lo_message_new());
    for (const auto& argument : reply.arguments) {
      if (const auto* i = std::get_if<int32_t>(&argument))
        lo_message_add_int32(m.get(), *i);
      else
        lo_message_add_string(m.get(), std::get<std::string>(argument).c_str());
    }
    datagram.resize(lo_message_length(m.get(), reply.path.c_str()));
    size_t size = datagram.size();
    lo_message_serialise(m.get(), reply.path.c_str(), datagram.data(), &size);
    if (::sendto(fd_, datagram.data(), size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(to.address.data()),
                 to.length) != static_cast<ssize_t>(size))
      return "OSC reply to " + to.shown() + " failed: " + std::strerror(errno);
  }
  return {};
}

}  // namespace quavomat::osc
