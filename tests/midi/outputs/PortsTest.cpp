/*
 * Exercises the JACK MIDI outputs against a running server, with jack_midi_dump as a separate
 * process at the other end. The fixture starts the server and then the monitor, and waits for the
 * monitor's port, so a test can open a port by name at once. Messages sent through a port come
 * back as the monitor's printed lines, which are turned into hex text and compared with hexText of
 * what was sent. Reading consumes the monitor's output, so reads must follow the order of the
 * sends. The last test uses no fixture, because it needs the server to be absent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "midi/MidiOut.h"
#include "midi/outputs/Ports.h"
#include "TestSupport.h"

namespace quavomat::midi::outputs {
namespace {

using namespace test;
using ::testing::HasSubstr;

// jack_midi_dump as the peer: it prints "<frame>: 90 3c 60 note on ..." per event.
class MidiMonitor {
 public:
  // With the default name the tool gets no argument and registers under its own default, the same
  // "midi-monitor" that the fixture waits for. stdbuf -oL forces a flush per line; writing to a
  // pipe, the tool would otherwise hold events back until a whole block had filled.
  explicit MidiMonitor(const std::string& name = "midi-monitor")
      : process_(name == "midi-monitor" ? std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump"}
                                        : std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", name},
                 Process::Output::Pipe) {}
  // The next event's bytes as "90 3C 60", or none when nothing more comes.
  std::optional<std::string> next() {
    auto line = process_.readLine();
    if (!line) return std::nullopt;
    // Drops the frame number. A line without a colon is kept whole, because npos + 1 wraps to 0.
    std::istringstream words(line->substr(line->find(':') + 1));
    std::string bytes, word;
    // The bytes end at the first word that is not two hex digits: "90 3c 60 note on" stops at
    // "note" and gives "90 3C 60".
    while (words >> word && word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1])) {
      for (char& ch : word) ch = static_cast<char>(std::toupper(ch));
      bytes += (bytes.empty() ? "" : " ") + word;
    }
    return bytes;
  }
  std::vector<std::string> next(size_t count) {
    std::vector<std::string> events;
    // Gives up at the end of output, so lost events show as a shorter list in the caller's
    // comparison.
    while (events.size() < count) {
      auto event = next();
      if (!event) break;
      events.push_back(*event);
    }
    return events;
  }
  void stop() { process_.stop(); }

 private:
  Process process_;
};

// Every kind of message the program sends, then a run of notes (jack_midi_dump keeps at most
// about a hundred events per period, so not more).
std::vector<ShortMessage> traffic() {
  // The velocity of 200 lies above MIDI's 7-bit range. The expected text is made from the same
  // ShortMessage, so the tests check that bytes are carried unchanged, not how noteOn treats such
  // a value.
  std::vector<ShortMessage> messages = {
      programChange(0, 0), programChange(1, 16), controlChange(2, 123, 0), controlChange(2, 120, 0),
      noteOn(9, 36, 96),   noteOff(9, 36),       noteOn(1, 64, 200),
  };
  // Even i starts a note and the odd i after it stops the same one: 0 and 1 give note 40, 2 and 3
  // give 41, up to note 71. With the seven messages above that makes 71 in all.
  for (int i = 0; i < 64; ++i) messages.push_back(i % 2 ? noteOff(0, 40 + i / 2 % 48) : noteOn(0, 40 + i / 2 % 48, 96));
  return messages;
}

// The expected side of the comparisons, in the spelling MidiMonitor::next() produces: upper-case
// hex separated by spaces.
std::vector<std::string> texts(const std::vector<ShortMessage>& messages) {
  std::vector<std::string> out;
  for (ShortMessage m : messages) out.push_back(hexText(m));
  return out;
}

class JackPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ready());
    monitor = std::make_unique<MidiMonitor>();
    // The monitor registers its port some time after its process starts; a test that opened the
    // port earlier could find no match.
    ASSERT_TRUE(eventually([this] { return server.hasPort("midi-monitor:input"); }));
  }
  // The server goes first: stopped right after a client leaves, it lingers for seconds.
  void TearDown() override { server.stop(); }
  // Members are destroyed in reverse order, so without the stop in TearDown the monitor would
  // leave before the server.
  JackServer server;
  std::unique_ptr<MidiMonitor> monitor;
};

TEST_F(JackPorts, BytesArriveCompleteAndInOrderOnANamedPort) {
  // No ALSA sequencer here: the table falls through to JACK.
  auto port = openPort("midi-monitor");
  ASSERT_TRUE(port) << port.error().message;
  EXPECT_EQ(port.value()->backend(), "jack");
  EXPECT_EQ(port.value()->portName(), "midi-monitor:input");
  MidiOut out;
  out.setOutput(std::move(port.value()));
  const auto sent = traffic();
  for (ShortMessage m : sent) out.send(m);
  EXPECT_EQ(monitor->next(sent.size()), texts(sent));
}

TEST_F(JackPorts, NamesMatchInAnyCase) {
  // A fragment is enough, and it may span the colon: "r:i" matches the end of "monitor" and the
  // start of "input".
  for (const char* name : {"midi-monitor", "MIDI-MONITOR", "Monitor:Input", "r:i"}) {
    auto port = openPort(name);
    ASSERT_TRUE(port) << name << ": " << port.error().message;
    EXPECT_EQ(port.value()->portName(), "midi-monitor:input") << name;
  }
  auto other = openPort("MONITOR:OUTPUT");
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().message, HasSubstr("No MIDI output port matches \"MONITOR:OUTPUT\""));
}

TEST_F(JackPorts, VirtualPortCarriesBytesToWhoeverConnects) {
  auto port = openVirtualPort(PortOptions{.backend = "jack"});
  ASSERT_TRUE(port) << port.error().message;
  EXPECT_EQ(port.value()->portName(), "Quavomat:Quavomat");
  // The connection has to exist before the first send, since a virtual port does not keep notes
  // for listeners who come later.
  ASSERT_EQ(run({"jack_connect", "Quavomat:Quavomat", "midi-monitor:input"}), 0);
  const auto sent = traffic();
  for (ShortMessage m : sent) port.value()->send(m);
  EXPECT_EQ(monitor->next(sent.size()), texts(sent));
  EXPECT_EQ(port.value()->checkConnection(), std::nullopt);
}

TEST_F(JackPorts, ListsTheOutputsAndWhyABackendIsMissing) {
  const OutputList list = listOutputs();
  bool monitorListed = false;
  for (const PortInfo& p : list.ports) monitorListed |= p.backend == "jack" && p.name == "midi-monitor:input";
  EXPECT_TRUE(monitorListed);
  // An assertion rather than an expectation, because the next line indexes the first entry.
  ASSERT_EQ(list.unavailable.size(), 1u) << "this machine has no ALSA sequencer";
  EXPECT_THAT(list.unavailable[0].message, HasSubstr("alsa"));
}

TEST_F(JackPorts, ANameThatMatchesNothingIsAClearError) {
  auto port = openPort("Roland SC-88");
  ASSERT_FALSE(port);
  EXPECT_THAT(port.error().message, HasSubstr("No MIDI output port matches \"Roland SC-88\""));
  EXPECT_THAT(port.error().message, HasSubstr("midi-monitor:input")) << "the ports there are";
  // "midi" would match the monitor's port, so this refusal can only come from the backend name.
  auto unknown = openPort("midi", PortOptions{.backend = "coremidi"});
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message, HasSubstr("Unknown MIDI backend \"coremidi\""));
}

TEST_F(JackPorts, PeerThatQuitsIsReported) {
  auto port = openPort("midi-monitor");
  ASSERT_TRUE(port) << port.error().message;
  std::vector<std::string> reports;
  port.value()->setLossHandler([&reports](const OutputError& e) { reports.push_back(e.message); });
  monitor->stop();
  // Polled, because news of the peer's exit reaches this process with a delay.
  ASSERT_TRUE(eventually([&] { return port.value()->checkConnection().has_value(); }));
  port.value()->send(noteOn(0, 60, 96));
  // Exactly one report: neither the repeated polling nor the send after the loss may add another.
  EXPECT_THAT(reports, ::testing::ElementsAre("MIDI port midi-monitor:input went away"));
}

TEST_F(JackPorts, ServerThatStopsMidRunIsReportedAndSendingGoesOn) {
  auto port = openPort("midi-monitor");
  ASSERT_TRUE(port) << port.error().message;
  port.value()->send(noteOn(0, 60, 96));
  // Reading the note back proves that the connection worked before the server is taken away.
  ASSERT_EQ(monitor->next(), "90 3C 60");
  std::vector<std::string> reports;
  port.value()->setLossHandler([&reports](const OutputError& e) { reports.push_back(e.message); });
  server.stop();
  ASSERT_TRUE(eventually([&] { return port.value()->checkConnection().has_value(); }));
  // Far more than the JACK queue holds: a full queue with no server would never drain.
  for (int i = 0; i < 10000; ++i) port.value()->send(noteOn(0, 60, 96));
  EXPECT_THAT(reports, ::testing::ElementsAre(HasSubstr("JACK server stopped")));
}

TEST_F(JackPorts, AListenerThatConnectsLateHearsTheGreetingThenTheNotes) {
  auto port = openVirtualPort(PortOptions{.backend = "jack"});
  ASSERT_TRUE(port) << port.error().message;
  PortSink& sink = *port.value();
  Greeting greeting;
  for (ShortMessage m : {programChange(0, 0), programChange(1, 16), programChange(2, 32)})
    greeting.messages[static_cast<size_t>(greeting.count++)] = m;
  sink.setGreeting(greeting);
  // Played before anyone listens: gone for good.
  for (ShortMessage m : {programChange(0, 0), noteOn(0, 60, 96), noteOff(0, 60)}) sink.send(m);
  // Empties the queue while nobody is connected. Without this the early notes could still be
  // waiting when jack_connect runs and reach the monitor after all.
  sink.drain();
  ASSERT_EQ(run({"jack_connect", "Quavomat:Quavomat", "midi-monitor:input"}), 0);
  sink.send(noteOn(1, 64, 96));
  sink.send(noteOff(1, 64));
  // Three greeting messages and two notes. The early 90 3C 60 must not appear; program 16 reads as
  // 10 in hex.
  EXPECT_THAT(monitor->next(5), ::testing::ElementsAre("C0 00", "C1 10", "C2 20", "91 40 60", "81 40 00"));
  // A second listener gets the greeting too; the first hears it again, notes untouched.
  MidiMonitor second{"second-monitor"};
  ASSERT_TRUE(eventually([this] { return server.hasPort("second-monitor:input"); }));
  ASSERT_EQ(run({"jack_connect", "Quavomat:Quavomat", "second-monitor:input"}), 0);
  sink.send(noteOn(2, 67, 96));
  EXPECT_THAT(second.next(4), ::testing::ElementsAre("C0 00", "C1 10", "C2 20", "92 43 60"));
  EXPECT_THAT(monitor->next(4), ::testing::ElementsAre("C0 00", "C1 10", "C2 20", "92 43 60"));
}

TEST_F(JackPorts, TheShutdownsLastMessagesArriveBeforeThePortCloses) {
  // The window's last act: silence channels 0, 1, 2 and 9, then close the port at once.
  std::vector<ShortMessage> silence;
  for (int channel : {0, 1, 2, 9}) silence.insert(silence.end(), {controlChange(channel, 123, 0), controlChange(channel, 120, 0)});
  // Whether the last messages get out depends on timing, so the close is repeated. Each round
  // expects eight messages, two for each of four channels.
  for (int round = 0; round < 20; ++round) {
    auto port = openPort("midi-monitor");
    ASSERT_TRUE(port) << port.error().message;
    for (ShortMessage m : silence) port.value()->send(m);
    // Destroys the port with no drain() first, so closing must itself deliver what is still
    // queued.
    port.value().reset();
    ASSERT_EQ(monitor->next(silence.size()), texts(silence)) << "round " << round;
  }
}

TEST_F(JackPorts, EachNameIsOneClientAndANameInUseIsRefused) {
  const struct {
    const char* name;
    std::string clientName;
    const char* portOrError;
  } cases[] = {
      {"a name of our own", "cam1", "cam1:cam1"},
      {"a second instance beside it", "cam2", "cam2:cam2"},
      {"the monitor's name", "midi-monitor", "the name \"midi-monitor\" is taken by another JACK client"},
  };
  // Keeps the opened ports alive, so that cam1 and cam2 stay in use for the checks after the loop.
  std::vector<std::unique_ptr<PortSink>> open;
  for (const auto& c : cases) {
    auto port = openVirtualPort(PortOptions{.clientName = c.clientName});
    if (port) {
      EXPECT_EQ(port.value()->portName(), c.portOrError) << c.name;
      open.push_back(std::move(port.value()));
    } else {
      EXPECT_THAT(port.error().message, HasSubstr(c.portOrError)) << c.name;
    }
  }
  // The loop picks its check by the outcome, so this count confirms that two cases opened and one
  // was refused.
  EXPECT_EQ(open.size(), 2u);
  EXPECT_TRUE(eventually([this] { return server.hasPort("cam1:cam1") && server.hasPort("cam2:cam2"); }));
  // One client carries a name's ports: a virtual port and a connection share "cam1".
  auto connected = openPort("midi-monitor", PortOptions{.clientName = "cam1"});
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_TRUE(eventually([this] { return server.hasPort("cam1:to midi-monitor:input"); }));
  // Refused because the first cam1 port is still held in the open list.
  auto again = openVirtualPort(PortOptions{.clientName = "cam1"});
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message, HasSubstr("cam1:cam1 already exists"));
}

TEST(Ports, NoServerAndNoSequencerIsAClearError) {
  // The process id makes the name one that no running server should have. It must be set before
  // the port is opened.
  setenv("JACK_DEFAULT_SERVER", ("quavomat-none-" + std::to_string(getpid())).c_str(), 1);
  auto port = openVirtualPort();
  ASSERT_FALSE(port);
  // With no backend chosen, the error has to account for both that were tried.
  EXPECT_THAT(port.error().message, HasSubstr("alsa"));
  EXPECT_THAT(port.error().message, HasSubstr("no JACK server is running"));
}

}  // namespace
}  // namespace quavomat::midi::outputs
