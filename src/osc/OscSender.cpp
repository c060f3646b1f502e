#include "osc/OscSender.h"

#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quavomat::osc {
namespace {

struct MessageCloser {
  void operator()(lo_message m) const { lo_message_free(m); }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageCloser>;

constexpr float MaxLevel = 15.0f;  // a cell that moved in this frame

// liblo builds the messages; the datagrams go out through a socket of our own, of the target's
// address family: Debian's liblo resolves IPv4 only, so "[::1]:9000" failed at every send.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Target {
  std::string shown;  // "host:port" as given
  Socket socket;
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  bool failing = false;
};

}  // namespace

struct OscSender::State {
  std::vector<Target> targets;
  SenderOptions options;
  ProblemHandler problem = [](const std::string& line) { std::fprintf(stderr, "quavomat: %s\n", line.c_str()); };
  std::vector<uint8_t> cells;     // the levels of a frame, reused
  std::vector<uint8_t> datagram;  // one message's bytes, reused
  std::vector<uint8_t> bundle;    // with bundles: the frame's bundle so far; empty when none is open

  void send(const char* path, lo_message message) {
    const size_t length = lo_message_length(message, path);
    if (!bundle.empty()) {
      // An element of the bundle: its size, then the message.
      const size_t at = bundle.size();
      bundle.resize(at + 4 + length);
      putBigEndian(bundle.data() + at, static_cast<uint32_t>(length));
      size_t size = length;
      lo_message_serialise(message, path, bundle.data() + at + 4, &size);
      return;
    }
    datagram.resize(length);
    size_t size = datagram.size();
    lo_message_serialise(message, path, datagram.data(), &size);
    deliver(datagram.data(), size);
  }

  // "#bundle", the time tag, and the elements to come.
  void openBundle() {
    lo_timetag now{};
    lo_timetag_now(&now);
    bundle.assign({'#', 'b', 'u', 'n', 'd', 'l', 'e', 0});
    bundle.resize(16);
    putBigEndian(bundle.data() + 8, now.sec);
    putBigEndian(bundle.data() + 12, now.frac);
  }

  void closeBundle() {
    if (bundle.empty()) return;
    deliver(bundle.data(), bundle.size());
    bundle.clear();
  }

  static void putBigEndian(uint8_t* to, uint32_t value) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }

  void deliver(const uint8_t* bytes, size_t size) {
    for (Target& t : targets) {
      // Never waits: a datagram the socket cannot take now is one the music does not wait for.
      const ssize_t sent = ::sendto(t.socket.fd(), bytes, size, MSG_DONTWAIT,
                                    reinterpret_cast<const sockaddr*>(&t.address), t.addressLength);
      if (sent == static_cast<ssize_t>(size)) {
        t.failing = false;
        continue;
      }
      const int error = sent < 0 ? errno : EMSGSIZE;
      if (t.failing) continue;
      t.failing = true;
      problem("OSC to " + t.shown + " failed: " + std::strerror(error) + "; the music plays on");
    }
  }
};

std::optional<CellsFormat> parseCellsFormat(const std::string& text) {
  if (text == "blob") return CellsFormat::Blob;
  if (text == "floats") return CellsFormat::Floats;
  return std::nullopt;
}

Result<OscTarget> parseOscTarget(const std::string& text) {
  // Splitting at the last colon leaves those inside [::1]:9000 with the host, which then loses its
  // brackets and becomes ::1.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return OscError{"--osc: '" + text + "' has no port (HOST:PORT)"};
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return OscError{"--osc: '" + text + "' has no host (HOST:PORT)"};
  const std::string portText = text.substr(colon + 1);
  int port = 0;
  for (char ch : portText) {
    // The range test runs before each further digit, so port never exceeds 65535 * 10 + 9 and
    // cannot overflow on a long text. 70000 passes the loop and is refused after it; 700001 is
    // refused at its sixth digit.
    if (ch < '0' || ch > '9' || port > 65535) return OscError{"--osc: '" + portText + "' is not a port from 1 to 65535"};
    port = port * 10 + (ch - '0');
  }
  if (portText.empty() || port < 1 || port > 65535)
    return OscError{"--osc: '" + portText + "' is not a port from 1 to 65535"};
  return OscTarget{host, port};
}

Result<std::unique_ptr<OscSender>> OscSender::open(const std::vector<OscTarget>& targets, SenderOptions options) {
  auto state = std::make_unique<State>();
  state->options = options;
  for (const OscTarget& target : targets) {
    const std::string port = std::to_string(target.port);
    const std::string shown = (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
                              ":" + port;
    // Resolved once now, so a typo is one line at the start, not a failure at every send.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) return OscError{"OSC target " + shown + ": " + gai_strerror(status)};
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, &freeaddrinfo);
    // The first address this machine can send to, in the resolver's order of preference.
    std::string why;
    bool added = false;
    for (const addrinfo* a = found; a != nullptr && !added; a = a->ai_next) {
      Socket socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
      if (socket.fd() < 0 || a->ai_addrlen > sizeof(sockaddr_storage)) {
        why = std::strerror(errno);
        continue;
      }
      Target t{shown, std::move(socket)};
      std::memcpy(&t.address, a->ai_addr, a->ai_addrlen);
      t.addressLength = a->ai_addrlen;
      state->targets.push_back(std::move(t));
      added = true;
    }
    if (!added)
      return OscError{"OSC target " + shown + ": no socket for its address (" + (why.empty() ? "none found" : why) + ")"};
  }
  return std::unique_ptr<OscSender>(new OscSender(std::move(state)));
}

OscSender::OscSender(std::unique_ptr<State> state) : state_(std::move(state)) {}

OscSender::~OscSender() {
  if (state_) state_->closeBundle();
}

void OscSender::setProblemHandler(ProblemHandler handler) { state_->problem = std::move(handler); }

void OscSender::frameBegun(int64_t frame) {
  if (state_->options.bundles) {
    state_->closeBundle();  // a frame whose levels never came
    state_->openBundle();
  }
  MessagePtr m(lo_message_new());
  // 32 bits: every OSC reader takes them (a year of frames at 15 a second still fits).
  lo_message_add_int32(m.get(), static_cast<int32_t>(frame));
  state_->send("/quavomat/frame", m.get());
}

void OscSender::pressed(int32_t switchIndex, int32_t note, int32_t velocity, int32_t channel) {
  MessagePtr m(lo_message_new());
  for (int32_t v : {switchIndex, note, velocity, channel}) lo_message_add_int32(m.get(), v);
  state_->send("/quavomat/press", m.get());
}

void OscSender::released(int32_t switchIndex, int32_t note, int32_t channel) {
  MessagePtr m(lo_message_new());
  for (int32_t v : {switchIndex, note, channel}) lo_message_add_int32(m.get(), v);
  state_->send("/quavomat/release", m.get());
}

void OscSender::levels(const uint8_t* first, int32_t width, int32_t height, int32_t rowStride) {
  MessagePtr m(lo_message_new());
  lo_message_add_int32(m.get(), width);
  lo_message_add_int32(m.get(), height);
  if (state_->options.cells == CellsFormat::Floats) {
    for (int32_t row = 0; row < height; ++row)
      for (int32_t column = 0; column < width; ++column)
        lo_message_add_float(m.get(), static_cast<float>(first[row * rowStride + column]) / MaxLevel);
    state_->send("/quavomat/cells", m.get());
  } else {
    std::vector<uint8_t>& cells = state_->cells;
    cells.clear();
    for (int32_t row = 0; row < height; ++row)
      cells.insert(cells.end(), first + row * rowStride, first + row * rowStride + width);
    lo_blob blob = lo_blob_new(static_cast<int32_t>(cells.size()), cells.data());
    lo_message_add_blob(m.get(), blob);
    state_->send("/quavomat/cells", m.get());
    lo_blob_free(blob);
  }
  state_->closeBundle();
}

}  // namespace quavomat::osc
