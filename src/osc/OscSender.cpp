/*
 * Turns observer callbacks into OSC messages and sends each one over UDP to a list of targets
 * fixed at the open. parseOscTarget() yields a host and port, open() checks that each host
 * resolves and builds its address, and each callback packs its arguments into a message for
 * State::send(), which loops over the targets. State also holds the problem handler and the buffer
 * that gathers the cell levels.
 */
#include "osc/OscSender.h"

#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <utility>

namespace quavomat::osc {
namespace {

// liblo handles must go back through its own free function. unique_ptr adds the pointer itself,
// hence remove_pointer_t in the alias.
struct AddressCloser {
  void operator()(lo_address a) const { lo_address_free(a); }
};
using AddressPtr = std::unique_ptr<std::remove_pointer_t<lo_address>, AddressCloser>;

struct MessageCloser {
  void operator()(lo_message m) const { lo_message_free(m); }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageCloser>;

struct Target {
  std::string shown;  // "host:port" as given
  AddressPtr address;
  bool failing = false;
};

}  // namespace

struct OscSender::State {
  std::vector<Target> targets;
  ProblemHandler problem = [](const std::string& line) { std::fprintf(stderr, "quavomat: %s\n", line.c_str()); };
  std::vector<uint8_t> cells;  // the levels of a frame, reused

  // A failure at one target does not keep the message from the rest. The failing flag makes one
  // report of a run of failures: fail, fail, success, fail gives two lines.
  void send(const char* path, lo_message message) {
    for (Target& t : targets) {
      if (lo_send_message(t.address.get(), path, message) >= 0) {
        t.failing = false;
        continue;
      }
      if (t.failing) continue;
      t.failing = true;
      const char* why = lo_address_errstr(t.address.get());
      problem("OSC to " + t.shown + " failed: " + (why ? why : "unknown error") + "; the music plays on");
    }
  }
};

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

Result<std::unique_ptr<OscSender>> OscSender::open(const std::vector<OscTarget>& targets) {
  auto state = std::make_unique<State>();
  for (const OscTarget& target : targets) {
    const std::string port = std::to_string(target.port);
    const std::string shown = (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
                              ":" + port;
    // liblo resolves lazily and would fail at every send: ask once now, so a typo is one line.
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Only the status counts: the result is freed unused, and the address below is built from the
    // same strings.
    const int status = getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) return OscError{"OSC target " + shown + ": " + gai_strerror(status)};
    freeaddrinfo(found);
    AddressPtr address(lo_address_new(target.host.c_str(), port.c_str()));
    if (!address) return OscError{"OSC target " + shown + ": not an address"};
    state->targets.push_back({shown, std::move(address)});
  }
  return std::unique_ptr<OscSender>(new OscSender(std::move(state)));
}

OscSender::OscSender(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because unique_ptr needs the complete State to delete it.
OscSender::~OscSender() = default;

void OscSender::setProblemHandler(ProblemHandler handler) { state_->problem = std::move(handler); }

void OscSender::frameBegun(int64_t frame) {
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
  std::vector<uint8_t>& cells = state_->cells;
  cells.clear();
  // Rows are packed without their padding: with width 3 and stride 5, row 1 is bytes 5 to 7 of the
  // source.
  for (int32_t row = 0; row < height; ++row) cells.insert(cells.end(), first + row * rowStride, first + row * rowStride + width);
  lo_blob blob = lo_blob_new(static_cast<int32_t>(cells.size()), cells.data());
  MessagePtr m(lo_message_new());
  lo_message_add_int32(m.get(), width);
  lo_message_add_int32(m.get(), height);
  lo_message_add_blob(m.get(), blob);
  state_->send("/quavomat/cells", m.get());
  lo_blob_free(blob);
}

}  // namespace quavomat::osc
