/*
 * Checks OSC input and output from the network side. message() and bundle() build datagrams, which
 * the decoding tests pass straight to decodeDatagram() with no socket between, comparing the lines
 * decoded() makes of the result. The receiver tests send such bytes from a Peer over loopback UDP,
 * wait in an Inbox for the receiver's wake, take what came and read the replies back at the Peer.
 * The sender tests run the other way: OscSender writes to a plain socket or a liblo server, and
 * what arrives is compared with hand-built bytes or text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "osc/OscReceiver.h"
#include "osc/OscSender.h"

namespace quavomat::osc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A message's bytes as liblo writes them; types "i" and "s" take the next of ints or texts.
std::vector<uint8_t> message(const char* path, const char* types = "", std::vector<int32_t> ints = {},
                             std::vector<std::string> texts = {}) {
  // The type letters drive the loop. Indexing is unchecked, so ints and texts need at least as
  // many entries as there are "i" and "s" letters. An "f" takes nothing from the lists and adds
  // 0.5; any other letter adds no argument.
  lo_message m = lo_message_new();
  size_t i = 0, s = 0;
  for (const char* t = types; *t; ++t) {
    if (*t == 'i') lo_message_add_int32(m, ints[i++]);
    if (*t == 's') lo_message_add_string(m, texts[s++].c_str());
    if (*t == 'f') lo_message_add_float(m, 0.5f);
  }
  // The length counts the padded path and type string too, so the buffer fits exactly.
  // "/quavomat/panic" takes 16 bytes with its terminator and the empty type string "," takes 4,
  // which makes 20.
  std::vector<uint8_t> bytes(lo_message_length(m, path));
  size_t size = bytes.size();
  lo_message_serialise(m, path, bytes.data(), &size);
  lo_message_free(m);
  return bytes;
}

// Elements may be messages or whole bundles, since both are just bytes behind a size; that is how
// the tests nest them.
std::vector<uint8_t> bundle(const std::vector<std::vector<uint8_t>>& elements) {
  // A 16-byte header: "#bundle" with its terminating zero, then an 8-byte time tag of value 1,
  // which OSC defines as "immediately".
  std::vector<uint8_t> out{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const auto& e : elements) {
    const auto size = static_cast<uint32_t>(e.size());
    // The size goes out big-endian, highest byte first: a 20-byte element is preceded by 0, 0, 0,
    // 20.
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(size >> (8 * k)));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// What a datagram decodes to, one word each: "control threshold 30", "panic", "state",
// "instrument a.json", or the fault and its detail.
std::vector<std::string> decoded(const std::vector<uint8_t>& bytes) {
  Decoded d;
  decodeDatagram(bytes.data(), bytes.size(), d);
  std::vector<std::string> out;
  // Requests are listed first and problems after them, so the result keeps the order within each
  // group but not how the two were interleaved in the datagram.
  for (const RemoteRequest& r : d.requests) {
    switch (r.kind) {
      case RemoteRequest::Kind::Control:
        out.push_back("control " + r.name + " " + std::to_string(r.value));
        break;
      case RemoteRequest::Kind::Panic:
        out.push_back("panic");
        break;
      case RemoteRequest::Kind::State:
        out.push_back("state");
        break;
      case RemoteRequest::Kind::Instrument:
        out.push_back("instrument " + r.path);
        break;
    }
  }
  // Indexed by the numeric value of the fault, so these words must stay in the order of that enum
  // and grow with it; a fault beyond the fifth would read past the end.
  constexpr const char* Faults[] = {"not osc", "unknown address", "wrong arguments", "inbox full", "files refused"};
  for (const RemoteProblem& p : d.problems)
    out.push_back(std::string(Faults[static_cast<int>(p.fault)]) + ": " + p.detail);
  return out;
}

TEST(RemoteDecoding, TheAddressSpaceAndWhatIsWrongWithAMessage) {
  const struct {
    const char* row;
    std::vector<uint8_t> bytes;
    std::vector<std::string> expected;
  } cases[] = {
      {"a control", message("/quavomat/control/threshold", "i", {42}), {"control threshold 42"}},
      {"a negative value", message("/quavomat/control/chord", "i", {-3}), {"control chord -3"}},
      {"any name: the engine knows the controls",
       message("/quavomat/control/loudness", "i", {1}),
       {"control loudness 1"}},
      {"panic", message("/quavomat/panic"), {"panic"}},
      {"state", message("/quavomat/state"), {"state"}},
      {"an instrument", message("/quavomat/instrument", "s", {}, {"two-hands.json"}), {"instrument two-hands.json"}},
      {"a float for a control",
       message("/quavomat/control/threshold", "f"),
       {"wrong arguments: /quavomat/control/threshold takes one integer (i), not 'f'"}},
      {"no value",
       message("/quavomat/control/threshold"),
       {"wrong arguments: /quavomat/control/threshold takes one integer (i), not none"}},
      {"a value for panic",
       message("/quavomat/panic", "i", {1}),
       {"wrong arguments: /quavomat/panic takes no arguments, not 'i'"}},
      {"a number for a file",
       message("/quavomat/instrument", "i", {1}),
       {"wrong arguments: /quavomat/instrument takes one string (s), not 'i'"}},
      {"a deeper address",
       message("/quavomat/control/threshold/x", "i", {1}),
       {"unknown address: /quavomat/control/threshold/x is not an address of Quavomat's"}},
      {"no name",
       message("/quavomat/control/", "i", {1}),
       {"unknown address: /quavomat/control/ is not an address of Quavomat's"}},
      {"another program's",
       message("/synth/volume", "i", {1}),
       {"unknown address: /synth/volume is not an address of Quavomat's"}},
      {"text", {'h', 'e', 'l', 'l', 'o'}, {"not osc: a datagram of 5 bytes that is not an OSC message"}},
      {"nothing", {}, {"not osc: a datagram of 0 bytes that is not an OSC message"}},
      {"a bundle applies each message in order",
       bundle({message("/quavomat/control/pattern", "i", {4}), bundle({message("/quavomat/panic")}),
               message("/quavomat/state")}),
       {"control pattern 4", "panic", "state"}},
      {"a bundle whose element runs past its end",
       [] {
         // One 20-byte panic message makes a bundle of 16 + 4 + 20 = 40 bytes. Bytes 16 to 19 hold
         // the element's size, so setting byte 19 turns 20 into 200, far past the end.
         auto b = bundle({message("/quavomat/panic")});
         b[19] = 200;
         return b;
       }(),
       {"not osc: a bundle whose element sizes do not add up to its 40 bytes"}},
      {"a bundle's good element before a bad one",
       bundle({message("/quavomat/panic"), {'x', 'y', 'z', 0}}),
       {"panic", "not osc: a datagram of 4 bytes that is not an OSC message"}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's label
  // tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(decoded(c.bytes), c.expected) << c.row;
}

TEST(RemoteDecoding, BundlesNestedTooDeepAreRefused) {
  // Nine wrappings are one more than the limit of 8 the message names. The single expected line
  // also shows that the panic at the centre is not carried out.
  std::vector<uint8_t> nested = message("/quavomat/panic");
  for (int depth = 0; depth < 9; ++depth) nested = bundle({nested});
  EXPECT_THAT(decoded(nested), ElementsAre("not osc: bundles nested more than 8 deep"));
}

// A plain socket of either family on the loopback address, as a phone's controller would be.
class Peer {
 public:
  // The port stays zero, so the system picks a free one at bind. Binding to loopback gives the
  // peer a fixed source address, which the tests look for in the sender the receiver reports.
  explicit Peer(int family) : family_(family), fd_(::socket(family, SOCK_DGRAM, 0)) {
    sockaddr_storage any{};
    any.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET6)
      reinterpret_cast<sockaddr_in6&>(any).sin6_addr = in6addr_loopback;
    else
      reinterpret_cast<sockaddr_in&>(any).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&any), family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  }
  ~Peer() { ::close(fd_); }
  void send(int port, const std::vector<uint8_t>& bytes) {
    sockaddr_storage to{};
    to.ss_family = static_cast<sa_family_t>(family_);
    if (family_ == AF_INET6) {
      reinterpret_cast<sockaddr_in6&>(to).sin6_addr = in6addr_loopback;
      reinterpret_cast<sockaddr_in6&>(to).sin6_port = htons(static_cast<uint16_t>(port));
    } else {
      reinterpret_cast<sockaddr_in&>(to).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      reinterpret_cast<sockaddr_in&>(to).sin_port = htons(static_cast<uint16_t>(port));
    }
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
             family_ == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  }
  // The next datagram's bytes; empty when none comes.
  std::vector<uint8_t> receive() {
    // Waits up to five seconds, so a missing reply fails the comparison in the test instead of
    // hanging it.
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) return {};
    // Larger than any UDP datagram, so nothing is cut off. A failed recv returns -1, which is
    // clamped to 0 and gives an empty result.
    std::vector<uint8_t> bytes(65536);
    bytes.resize(static_cast<size_t>(std::max<ssize_t>(0, ::recv(fd_, bytes.data(), bytes.size(), 0))));
    return bytes;
  }

 private:
  int family_;
  int fd_;
};

// Waits for the receiver's wakes as the UI thread's event loop would.
struct Inbox {
  // Guards wakes, which wake() may change from another thread. taken needs no lock because
  // takeUntil() alone fills it, on the test's own thread.
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  std::vector<OscReceiver::Datagram> taken;

  void wake() {
    const std::lock_guard held(mutex);
    ++wakes;
    woken.notify_all();
  }
  // Takes until count datagrams have come (or nothing more comes).
  void takeUntil(OscReceiver& receiver, size_t count) {
    // Counts datagrams, not wakes, because one wake may stand for several. Five seconds without a
    // wake end the wait early, so callers must check the size of taken before indexing it.
    while (taken.size() < count) {
      std::unique_lock held(mutex);
      if (!woken.wait_for(held, std::chrono::seconds(5), [this] { return wakes > 0; })) return;
      // Cleared before take(), not after: a datagram that arrives during the take then raises
      // wakes again and is picked up in the next round. Clearing afterwards could lose that wake.
      wakes = 0;
      // Released so that a wake() arriving during take() need not wait for it.
      held.unlock();
      for (auto& d : receiver.take()) taken.push_back(std::move(d));
    }
  }
};

TEST(OscReceiver, HearsIpv4AndIpv6SendersAndRepliesToEach) {
  // Port 0 asks for a free port, which port() then reports, so parallel test runs do not collide.
  auto opened = OscReceiver::open(0);
  ASSERT_TRUE(opened) << opened.error().message;
  OscReceiver& receiver = *opened.value();
  Inbox inbox;
  receiver.start([&inbox] { inbox.wake(); });
  Peer v4(AF_INET), v6(AF_INET6);
  v4.send(receiver.port(), message("/quavomat/control/threshold", "i", {12}));
  // Waiting for the first datagram before the second is sent fixes the order: taken[0] is from the
  // IPv4 peer and taken[1] from the IPv6 one.
  inbox.takeUntil(receiver, 1);
  v6.send(receiver.port(), message("/quavomat/state"));
  inbox.takeUntil(receiver, 2);
  ASSERT_EQ(inbox.taken.size(), 2u);
  EXPECT_EQ(inbox.taken[0].decoded.requests.at(0).value, 12);
  EXPECT_THAT(inbox.taken[0].from.shown(), HasSubstr("127.0.0.1:"));
  EXPECT_THAT(inbox.taken[1].from.shown(), HasSubstr("[::1]:"));
  for (size_t k = 0; k < 2; ++k) {
    const std::string problem = receiver.reply(inbox.taken[k].from, {{"/quavomat/control/threshold", {int32_t{12}}},
                                                                     {"/quavomat/refused", {std::string("why")}}});
    EXPECT_EQ(problem, "");
  }
  // Each reply held two messages, and each peer must get them as two separate datagrams in the
  // order given, not as one bundle.
  for (Peer* p : {&v4, &v6}) {
    EXPECT_EQ(p->receive(), message("/quavomat/control/threshold", "i", {12}));
    EXPECT_EQ(p->receive(), message("/quavomat/refused", "s", {}, {"why"}));
  }
}

TEST(OscReceiver, APortInUseIsRefusedNamingIt) {
  // Stays open to the end of the test, which keeps its port occupied while the second open is
  // tried.
  auto first = OscReceiver::open(0);
  ASSERT_TRUE(first) << first.error().message;
  const int port = first.value()->port();
  auto second = OscReceiver::open(port);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message, HasSubstr("--osc-in " + std::to_string(port) + ": cannot listen on UDP port"));
}

// ---- the output as controllers read it ----

// A plain IPv4 socket that reads whole datagrams, to see how many the sender made.
TEST(OscSender, BundlesAFramesMessagesIntoOneDatagramWithItsTimeTag) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  auto sender = OscSender::open({{"127.0.0.1", port}}, SenderOptions{.bundles = true});
  ASSERT_TRUE(sender) << sender.error().message;
  std::array<uint8_t, 4> grid{15, 0, 3, 9};
  // Read before the frame begins, as the lower bound for the time tag checked below.
  lo_timetag before{};
  lo_timetag_now(&before);
  sender.value()->frameBegun(7);
  sender.value()->released(5, 64, 0);
  sender.value()->pressed(12, 60, 96, 1);
  sender.value()->levels(grid.data(), 2, 2, 2);
  sender.value()->frameBegun(8);
  // No call follows, yet the datagram of frame 8 must arrive: a bundle may not wait for the next
  // frameBegun() to be sent.
  sender.value()->levels(grid.data(), 2, 2, 2);

  std::vector<std::vector<uint8_t>> datagrams;
  for (int k = 0; k < 2; ++k) {
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "datagram " << k;
    std::vector<uint8_t> bytes(65536);
    bytes.resize(static_cast<size_t>(::recv(fd, bytes.data(), bytes.size(), 0)));
    datagrams.push_back(bytes);
  }
  // A short wait for a third datagram, which would mean that some message left outside its frame's
  // bundle.
  pollfd more{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&more, 1, 100), 0) << "two frames, two datagrams";
  ::close(fd);

  // message() has no letter for a blob, so the cells message is built here: two int32 dimensions,
  // then the four levels as bytes.
  lo_blob blob = lo_blob_new(4, grid.data());
  lo_message cells = lo_message_new();
  lo_message_add_int32(cells, 2);
  lo_message_add_int32(cells, 2);
  lo_message_add_blob(cells, blob);
  std::vector<uint8_t> cellBytes(lo_message_length(cells, "/quavomat/cells"));
  size_t size = cellBytes.size();
  lo_message_serialise(cells, "/quavomat/cells", cellBytes.data(), &size);
  lo_message_free(cells);
  lo_blob_free(blob);

  const std::vector<uint8_t> first =
      bundle({message("/quavomat/frame", "i", {7}), message("/quavomat/release", "iii", {5, 64, 0}),
              message("/quavomat/press", "iiii", {12, 60, 96, 1}), cellBytes});
  // Must stop the test on a mismatch, since the comparisons below read as many bytes from the
  // datagram as first has.
  ASSERT_EQ(datagrams[0].size(), first.size());
  // All but the time tag as built by hand; the time tag is the frame's, after the test began.
  EXPECT_TRUE(std::equal(first.begin() + 16, first.end(), datagrams[0].begin() + 16));
  // Bytes 0 to 7 are the "#bundle" marker; bytes 8 to 15, the time tag, are left out of both
  // comparisons.
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 8, datagrams[0].begin()));
  // Reads the upper half of the time tag, whole seconds in big-endian order. The fraction is
  // ignored, so two frames within one second compare as equal, which the checks allow.
  const auto seconds = [](const std::vector<uint8_t>& b) {
    return uint32_t{b[8]} << 24 | uint32_t{b[9]} << 16 | uint32_t{b[10]} << 8 | b[11];
  };
  EXPECT_GE(seconds(datagrams[0]), before.sec);
  EXPECT_LE(seconds(datagrams[0]), seconds(datagrams[1]));
  // Its time tag is not known in advance, so the size is compared: 16 + (4 + 24) + (4 + 40) = 88
  // bytes, a frame and its cells with nothing left over from frame 7.
  EXPECT_EQ(datagrams[1].size(), bundle({message("/quavomat/frame", "i", {8}), cellBytes}).size());
}

// A liblo server that writes the levels a /quavomat/cells message carries as floats.
TEST(OscSender, CellsAsFloatsAreEachLevelOverFifteen) {
  lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
  std::vector<std::string> texts;
  lo_server_add_method(
      server, "/quavomat/cells", nullptr,
      [](const char*, const char* types, lo_arg** argv, int argc, lo_message, void* out) {
        // Starts with the type string, so the expected text checks the argument types as well as
        // the values.
        std::string text = types;
        for (int i = 0; i < argc; ++i) {
          if (types[i] == 'i') {
            int32_t v = 0;
            std::memcpy(&v, argv[i], sizeof v);
            text.append(" ").append(std::to_string(v));
          } else if (types[i] == 'f') {
            float v = 0;
            std::memcpy(&v, argv[i], sizeof v);
            // Rounded to whole thousandths to avoid comparing floats: 1/15 gives 66.67, plus 0.5
            // is 67.17, cut to 67.
            text.append(" ").append(std::to_string(static_cast<int>(v * 1000 + 0.5f)));
          }
        }
        static_cast<std::vector<std::string>*>(out)->push_back(text);
        return 0;
      },
      &texts);
  auto sender =
      OscSender::open({{"127.0.0.1", lo_server_get_port(server)}}, SenderOptions{.cells = CellsFormat::Floats});
  ASSERT_TRUE(sender) << sender.error().message;
  // A 3 x 2 grid inside rows 4 bytes apart; the byte beyond each row is not a cell.
  const std::array<uint8_t, 8> grid{15, 0, 3, 99, 9, 1, 14, 99};
  sender.value()->levels(grid.data(), 3, 2, 4);
  // The handler runs inside this receive call, on the same thread, so texts needs no lock. The
  // loop ends with the first message or after five seconds without one.
  while (texts.empty() && lo_server_recv_noblock(server, 5000) > 0) {
  }
  lo_server_free(server);
  // Thousandths: 15/15, 0, 3/15, 9/15, 1/15, 14/15.
  EXPECT_THAT(texts, ElementsAre("iiffffff 3 2 1000 0 200 600 67 933"));
}

TEST(OscSender, CellsFormatByName) {
  EXPECT_EQ(parseCellsFormat("blob"), CellsFormat::Blob);
  EXPECT_EQ(parseCellsFormat("floats"), CellsFormat::Floats);
  // A near miss gives no format rather than the closest one.
  EXPECT_EQ(parseCellsFormat("float"), std::nullopt);
}

}  // namespace
}  // namespace quavomat::osc
