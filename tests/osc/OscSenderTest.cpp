#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "osc/OscSender.h"

namespace quavomat::osc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A liblo server on a free loopback port that writes each message as "/path types args".
class Receiver {
 public:
  Receiver() : server_(lo_server_new_with_proto(nullptr, LO_UDP, nullptr)) {
    // A null path and null types match every message, so an unexpected one also shows up in the
    // texts.
    lo_server_add_method(server_, nullptr, nullptr, &Receiver::onMessage, this);
  }
  ~Receiver() { lo_server_free(server_); }
  int port() const { return lo_server_get_port(server_); }

  // The next count messages; fewer if none comes for a while.
  std::vector<std::string> next(size_t count) {
    // Each receive waits up to 5000 ms and passes what comes to onMessage, which fills texts_; a
    // timeout ends the loop early. Messages beyond count stay for the next call.
    while (texts_.size() < count && lo_server_recv_noblock(server_, 5000) > 0) {
    }
    std::vector<std::string> out(texts_.begin(), texts_.begin() + static_cast<long>(std::min(count, texts_.size())));
    texts_.erase(texts_.begin(), texts_.begin() + static_cast<long>(out.size()));
    return out;
  }

 private:
  static int onMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self) {
    // Appended piece by piece: GCC 12 takes "text" + std::string for an overlapping copy at -O3
    // (its bug 105329, a -Wrestrict false positive).
    std::string text = path;
    text.append(" ").append(types);
    for (int i = 0; i < argc; ++i) {
      if (types[i] == 'i') {
        // liblo packs arguments without aligning them for the union: copy the bytes out.
        int32_t value = 0;
        std::memcpy(&value, argv[i], sizeof value);
        text.append(" ").append(std::to_string(value));
      } else if (types[i] == 'b') {
        const auto* bytes = static_cast<const uint8_t*>(lo_blob_dataptr(reinterpret_cast<lo_blob>(argv[i])));
        const uint32_t size = lo_blob_datasize(reinterpret_cast<lo_blob>(argv[i]));
        text += " [";
        for (uint32_t k = 0; k < size; ++k) text.append(k ? "," : "").append(std::to_string(bytes[k]));
        text += "]";
      }
    }
    static_cast<Receiver*>(self)->texts_.push_back(text);
    return 0;
  }
  lo_server server_;
  std::vector<std::string> texts_;
};

TEST(OscTarget, HostAndPortOrWhatIsWrong) {
  const struct {
    const char* text;
    const char* host;
    int port;
    const char* error;
  } cases[] = {
      {"127.0.0.1:9000", "127.0.0.1", 9000, nullptr},
      {"visuals.local:57120", "visuals.local", 57120, nullptr},
      {"[::1]:9000", "::1", 9000, nullptr},
      {"127.0.0.1", nullptr, 0, "--osc: '127.0.0.1' has no port (HOST:PORT)"},
      {":9000", nullptr, 0, "--osc: ':9000' has no host (HOST:PORT)"},
      {"127.0.0.1:0", nullptr, 0, "--osc: '0' is not a port from 1 to 65535"},
      {"127.0.0.1:65536", nullptr, 0, "--osc: '65536' is not a port from 1 to 65535"},
      {"127.0.0.1:90x", nullptr, 0, "--osc: '90x' is not a port from 1 to 65535"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseOscTarget(c.text);
    // A null error marks a target that must parse; otherwise the whole message has to match, not
    // just the failure.
    if (c.error) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message, c.error);
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->host, c.host);
      EXPECT_EQ(parsed->port, c.port);
    }
  }
}

TEST(OscSender, EveryTargetGetsAFramesMessagesInOrder) {
  Receiver first, second;
  auto sender = OscSender::open({{"127.0.0.1", first.port()}, {"localhost", second.port()}});
  ASSERT_TRUE(sender) << sender.error().message;
  // A 3 x 2 grid in use, inside rows of the full 32-cell width.
  std::array<uint8_t, 64> grid{};
  // Row 1 starts at index 32, the row stride, so the cells in use read 15, 14, 0 and then 3, 0, 9.
  // The 99 at index 3 lies just right of the three used columns and must not be sent.
  grid[0] = 15, grid[1] = 14, grid[2] = 0, grid[32] = 3, grid[33] = 0, grid[34] = 9, grid[3] = 99;
  sender.value()->frameBegun(7);
  sender.value()->released(5, 64, 0);
  sender.value()->pressed(12, 60, 96, 1);
  sender.value()->levels(grid.data(), 3, 2, 32);
  for (Receiver* r : {&first, &second}) {
    EXPECT_THAT(r->next(4), ElementsAre("/quavomat/frame i 7", "/quavomat/release iii 5 64 0",
                                        "/quavomat/press iiii 12 60 96 1", "/quavomat/cells iib 3 2 [15,14,0,3,0,9]"));
  }
}

TEST(OscSender, AHostThatDoesNotResolveIsRefusedAndAFailingSendIsToldOnce) {
  // The top-level name .invalid is reserved and never resolves, so this fails on any network.
  auto bad = OscSender::open({{"no-such-host.invalid", 9000}});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, HasSubstr("OSC target no-such-host.invalid:9000"));

  // On the loopback address a datagram fails only when it cannot be one: levels of a grid far
  // larger than a UDP datagram holds. The failure is told once; what follows still goes out.
  Receiver receiver;
  auto sender = OscSender::open({{"127.0.0.1", receiver.port()}});
  ASSERT_TRUE(sender) << sender.error().message;
  std::vector<std::string> problems;
  sender.value()->setProblemHandler([&problems](const std::string& line) { problems.push_back(line); });
  // 300 x 300 cells make 90000 bytes, above the 65507 that a UDP datagram can carry over IPv4.
  const std::vector<uint8_t> huge(300 * 300, 1);
  sender.value()->frameBegun(1);
  sender.value()->levels(huge.data(), 300, 300, 300);
  sender.value()->levels(huge.data(), 300, 300, 300);
  sender.value()->frameBegun(2);
  // Two oversized sends in a row must give one report. The check on the receiver then shows that
  // the frame messages before and after them both arrived.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], HasSubstr("OSC to 127.0.0.1:" + std::to_string(receiver.port()) + " failed"));
  EXPECT_THAT(problems[0], HasSubstr("the music plays on"));
  EXPECT_THAT(receiver.next(2), ElementsAre("/quavomat/frame i 1", "/quavomat/frame i 2"));
}

// liblo as Debian builds it resolves IPv4 only: every send to [::1] failed after a start that
// accepted it. A plain IPv6 socket receives the same bytes as liblo's IPv4 server.
TEST(OscSender, AnIpv6TargetReceivesTheMessages) {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin6_port);

  const Result<OscTarget> target = parseOscTarget("[::1]:" + std::to_string(port));
  ASSERT_TRUE(target) << target.error().message;
  auto sender = OscSender::open({target.value()});
  ASSERT_TRUE(sender) << sender.error().message;
  std::vector<std::string> problems;
  sender.value()->setProblemHandler([&problems](const std::string& line) { problems.push_back(line); });
  sender.value()->frameBegun(7);
  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "nothing arrived";
  uint8_t bytes[64];
  const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
  ::close(fd);
  // "/quavomat/frame" padded to 16, ",i" padded to 4, then 7 big-endian.
  const uint8_t expected[] = {'/', 'q', 'u', 'a', 'v', 'o', 'm', 'a', 't', '/', 'f', 'r', 'a', 'm', 'e', 0,
                              ',', 'i', 0, 0, 0, 0, 0, 7};
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof expected));
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace
}  // namespace quavomat::osc
