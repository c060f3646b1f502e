#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <random>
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

TEST_F(JackPorts, APeerThatComesBackIsConnectedAgainAndHearsTheGreeting) {
  auto port = openPort("midi-monitor");
  ASSERT_TRUE(port) << port.error().message;
  Greeting greeting;
  for (ShortMessage m : {programChange(0, 5), programChange(1, 16), programChange(2, 32)})
    greeting.messages[static_cast<size_t>(greeting.count++)] = m;
  port.value()->setGreeting(greeting);
  std::vector<std::string> reports;
  port.value()->setLossHandler([&reports](const OutputError& e) { reports.push_back(e.message); });
  monitor->stop();
  ASSERT_TRUE(eventually([&] { return port.value()->checkConnection().has_value(); }));
  // The synthesiser's client restarted: the same port name registers again.
  monitor = std::make_unique<MidiMonitor>();
  ASSERT_TRUE(eventually([&] { return !port.value()->checkConnection().has_value(); }));
  port.value()->send(noteOn(0, 60, 96));
  EXPECT_THAT(monitor->next(4), ::testing::ElementsAre("C0 05", "C1 10", "C2 20", "90 3C 60"));
  // Gone again: said again.
  monitor->stop();
  ASSERT_TRUE(eventually([&] { return port.value()->checkConnection().has_value(); }));
  EXPECT_THAT(reports, ::testing::ElementsAre("MIDI port midi-monitor:input went away",
                                              "MIDI port midi-monitor:input went away"));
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

// A JACK client of the test's own that records each event it receives at its frame time: the
// cycle's first frame plus the event's place in the cycle.
class FrameTimeReader {
 public:
  static constexpr size_t Capacity = 1024;
  struct Event {
    jack_nframes_t frameTime;
    uint8_t note;
  };

  FrameTimeReader() {
    jack_status_t status{};
    client_ = jack_client_open("timing-reader", JackNoStartServer, &status);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, process, this);
    if (in_ && jack_activate(client_) == 0) ready_ = true;
  }
  ~FrameTimeReader() {
    if (client_) jack_client_close(client_);
  }
  bool ready() const { return ready_; }
  jack_nframes_t now() const { return jack_frame_time(client_); }
  jack_nframes_t period() const { return jack_get_buffer_size(client_); }
  size_t count() const { return count_.load(std::memory_order_acquire); }
  const Event& operator[](size_t i) const { return events_[i]; }

 private:
  // JACK's process thread: only the preallocated events and the count.
  static int process(jack_nframes_t frames, void* self) {
    auto* r = static_cast<FrameTimeReader*>(self);
    void* buffer = jack_port_get_buffer(r->in_, frames);
    const jack_nframes_t start = jack_last_frame_time(r->client_);
    size_t n = r->count_.load(std::memory_order_relaxed);
    for (uint32_t i = 0, events = jack_midi_get_event_count(buffer); i < events && n < Capacity; ++i) {
      jack_midi_event_t e;
      if (jack_midi_event_get(&e, buffer, i) == 0 && e.size == 3) r->events_[n++] = {start + e.time, e.buffer[1]};
    }
    r->count_.store(n, std::memory_order_release);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  bool ready_ = false;
  std::array<Event, Capacity> events_{};
  std::atomic<size_t> count_{0};
};

// Written at the start of the cycle that read them, messages sent within one period would land
// together and jitter by up to a period; each lands one period after it was sent instead.
TEST_F(JackPorts, EachMessageLandsOnePeriodAfterItWasSentAndTheOrderIsKept) {
  FrameTimeReader reader;
  ASSERT_TRUE(reader.ready());
  auto port = openPort("timing-reader:in");
  ASSERT_TRUE(port) << port.error().message;
  const int64_t period = reader.period();
  ASSERT_EQ(period, 256);
  constexpr int Count = 120;
  // The frame clock just before and just after each send: the port's own stamp lies between.
  std::vector<jack_nframes_t> before(Count), after(Count);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pauseUs(0, 3000);  // several messages a cycle, at any phase
  for (int i = 0; i < Count; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
    before[i] = reader.now();
    port.value()->send(noteOn(0, i, 96));
    after[i] = reader.now();
  }
  port.value()->drain();
  ASSERT_TRUE(eventually([&] { return reader.count() >= Count; })) << reader.count() << " events";
  ASSERT_EQ(reader.count(), static_cast<size_t>(Count));
  // The frame clock read from another thread runs a few frames ahead of a cycle that starts late.
  constexpr int64_t SlackFrames = 16;
  int sharedCycles = 0;
  std::vector<bool> onTime(Count);
  for (int i = 0; i < Count; ++i) {
    ASSERT_EQ(reader[i].note, i) << "the order is kept";
    const int64_t sinceBefore = static_cast<int32_t>(reader[i].frameTime - before[i]);
    const int64_t sinceAfter = static_cast<int32_t>(reader[i].frameTime - after[i]);
    EXPECT_GE(sinceBefore, period) << "message " << i << " landed before one period had passed";
    onTime[i] = sinceAfter <= period + SlackFrames;
    if (i > 0) {
      EXPECT_GE(static_cast<int32_t>(reader[i].frameTime - reader[i - 1].frameTime), 0) << "message " << i;
    }
  }
  // A cycle that runs very late (the dummy server has no real-time thread here) sends what it
  // missed at its start: a few, not the rule.
  EXPECT_GE(std::count(onTime.begin(), onTime.end(), true), Count - Count / 20);
  for (int i = 1; i < Count; ++i) {
    if (!onTime[i] || !onTime[i - 1]) continue;
    // Spaced as they were sent, also within one cycle.
    const int64_t sentApart = static_cast<int32_t>(before[i] - before[i - 1]);
    const int64_t landedApart = static_cast<int32_t>(reader[i].frameTime - reader[i - 1].frameTime);
    if (sentApart < period) ++sharedCycles;
    const int64_t sendTook = std::max(static_cast<int32_t>(after[i] - before[i]), static_cast<int32_t>(after[i - 1] - before[i - 1]));
    EXPECT_LE(std::abs(landedApart - sentApart), sendTook + SlackFrames) << "message " << i;
  }
  EXPECT_GT(sharedCycles, Count / 4) << "many messages were sent less than a period apart";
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
