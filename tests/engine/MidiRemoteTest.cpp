// Remote control by MIDI: the map's file format, what the default map does to the panel, and
// the same through a real JACK MIDI writer of the test's own into Quavomat's input ports.
#include <QCoreApplication>
#include <QTest>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "../midi/outputs/TestSupport.h"
#include "capture/ScriptedInput.h"
#include "engine/ControlNames.h"
#include "engine/Engine.h"
#include "engine/MidiMap.h"
#include "engine/MidiRemote.h"
#include "midi/outputs/Inputs.h"
#include "support/Traffic.h"

using namespace quavomat;
using namespace quavomat::engine;
using quavomat::capture::ScriptedInput;
using quavomat::midi::ShortMessage;

namespace {

// The engine owns its output sink, while the test wants to read it. This forwarder is what the
// engine may destroy; the RecordingSink behind it stays with the Rig.
struct PassOn final : midi::MidiSink {
  explicit PassOn(midi::RecordingSink& to) : target(to) {}
  void send(midi::ShortMessage m) override { target.send(m); }
  midi::RecordingSink& target;
};

// An engine on a scripted camera whose output and recorder the test reads.
struct Rig {
  // The environment keeps a pointer to recorded and a lambda that captures this, so a Rig must
  // stay at the address where it was built.
  Rig() {
    Environment env;
    env.input = std::make_unique<ScriptedInput>();
    env.sourceName = "camera";
    env.recorders = {&recorded};
    env.timeOfDay = [this] { return clock; };
    env.seed = 1;
    env.output = OpenedOutput{std::make_unique<PassOn>(sent), nullptr, "synth", {}, {}};
    engine = std::make_unique<Engine>(std::move(env));
    engine->FormCreate();
    // Runs what FormCreate may have left in the event queue, so that a test starts from a settled
    // panel.
    QCoreApplication::processEvents();
  }
  midi::RecordingSink sent;
  midi::RecordingSink recorded;
  // Counted in days, so 0.5 is half a day and one second is 1.0 / 86400. The time stands still
  // until a test moves it, which lets a burst of messages fall on one instant.
  DateTime clock = 0.5;
  // Declared last, so it is destroyed first, while both sinks and the clock it refers to still
  // exist.
  std::unique_ptr<Engine> engine;
};

// A JACK client of the test's own that plays what it is given from its port "out".
class JackWriter {
 public:
  JackWriter() {
    jack_status_t status{};
    // With JackNoStartServer the open fails when no server is running, instead of starting one
    // behind the test's back. The client then stays null and ready() is false.
    client_ = jack_client_open("remote-writer", JackNoStartServer, &status);
    if (!client_) return;
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // Set before jack_activate, as JACK requires. From activation on, process may run at any
    // moment, so out_ and ring_ must already be in place.
    jack_set_process_callback(client_, process, this);
    ready_ = out_ && jack_activate(client_) == 0;
  }
  // Closing the client ends the process callback, and after that the ring it reads can be freed.
  // The ring exists even when the client could not be opened.
  ~JackWriter() {
    if (client_) jack_client_close(client_);
    jack_ringbuffer_free(ring_);
  }
  bool ready() const { return ready_; }
  // Called on the test's thread; process picks the message up on JACK's. Each message is a record
  // of four bytes, its length first, so the reader never has to parse MIDI to find the next one:
  // program 19 on channel 1 travels as 2, C0, 13, 00.
  void send(ShortMessage m) {
    const auto bytes = midi::bytesOf(m);
    const uint8_t record[4] = {static_cast<uint8_t>(midi::byteCount(m)), bytes[0], bytes[1], bytes[2]};
    jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(record), sizeof record);
  }

 private:
  // Runs on JACK's own thread once per cycle, so it neither locks nor allocates; the lock-free
  // ring is the one thing it shares with send().
  static int process(jack_nframes_t frames, void* self) {
    auto* w = static_cast<JackWriter*>(self);
    void* buffer = jack_port_get_buffer(w->out_, frames);
    // JACK wants a MIDI output buffer cleared in every cycle, even when nothing is played, or old
    // events would still be in it.
    jack_midi_clear_buffer(buffer);
    uint8_t record[4];
    // Takes whole records, so a record still being written waits for the next cycle.
    while (jack_ringbuffer_read_space(w->ring_) >= sizeof record) {
      jack_ringbuffer_read(w->ring_, reinterpret_cast<char*>(record), sizeof record);
      // All events get frame 0 of the cycle. JACK accepts equal times and keeps them in the order
      // written, so the messages arrive in the order they were sent. The length byte at record[0]
      // is not played.
      jack_midi_event_write(buffer, 0, record + 1, record[0]);
    }
    return 0;
  }
  // Room for far more than one burst: the 32 messages of the panic test take 128 bytes.
  jack_ringbuffer_t* ring_ = jack_ringbuffer_create(4096);
  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  bool ready_ = false;
};

ShortMessage message(int status, int data1, int data2 = 0) { return midi::pack(status, data1, data2); }

}  // namespace

namespace quavomat::midi {
// A message no binding can take.
inline ShortMessage pitchBendLike(int channel) { return pack(0xE0 + channel, 0, 64); }
}  // namespace quavomat::midi

namespace {

}  // namespace

// Lets the test table carry a Control in a column and QFETCH take it out again. It has to stand at
// global scope, before its first use.
Q_DECLARE_METATYPE(quavomat::engine::Control)

class MidiRemoteTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The order matters: the writer needs a running server, and the remote needs the engine it
  // steers. The tests that use rig_ and remote_ share them, so panel values carry over from one
  // test to the next. If a check here fails, Qt Test runs none of the tests.
  void initTestCase() {
    server_ = std::make_unique<midi::outputs::test::JackServer>();
    QVERIFY(server_->ready());
    writer_ = std::make_unique<JackWriter>();
    QVERIFY(writer_->ready());
    rig_ = std::make_unique<Rig>();
    remote_ = std::make_unique<MidiRemote>(*rig_->engine, "Quavomat");
    // "virtual" asks for a port of the remote's own that others connect to, in contrast to the
    // name of an existing port. No value returned means no error.
    QCOMPARE(remote_->addInput("virtual"), std::nullopt);
    QCOMPARE(remote_->inputs().back()->portName(), std::string("Quavomat:in"));
    QCOMPARE(remote_->inputs().back()->backend(), std::string("jack"));
    // Both ports exist by now, which jack_connect needs. From here on, what writer_ sends reaches
    // remote_.
    QCOMPARE(midi::outputs::test::run({"jack_connect", "remote-writer:out", "Quavomat:in"}), 0);
  }
  // Takes things down in the reverse order: the remote before the engine it refers to, and both
  // JACK clients before their server.
  void cleanupTestCase() {
    remote_.reset();
    rig_.reset();
    writer_.reset();
    server_->stop();
  }

  void theControlsHaveTheirNames() {
    for (size_t i = 0; i < ControlCount; ++i) {
      const auto c = static_cast<Control>(i);
      QCOMPARE(controlByName(controlName(c)), std::optional(c));
    }
    // The name says the opposite of the stored value: "large-switches" is on when SmallSwitches is
    // 0.
    QCOMPARE(controlName(Control::SmallSwitches), std::string_view("large-switches"));
    QCOMPARE(controlName(Control::NoteLength), std::string_view("length"));
    // Names are matched with their case, so a capital letter makes it unknown.
    QCOMPARE(controlByName("Threshold"), std::nullopt);
  }

  // Each row goes from the writer's port through the input's ring to the panel, in order.
  void theDefaultMapMovesThePanel_data() {
    // The rows share one panel and run in this order. Rows that expect nothing to happen check the
    // value an earlier row left, so moving or removing a row can break a later one.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("data1");
    QTest::addColumn<int>("data2");
    QTest::addColumn<Control>("control");
    QTest::addColumn<int>("value");
    QTest::newRow("program 40 on channel 1: slot 1") << 0xC0 << 40 << 0 << Control::Program1 << 40;
    QTest::newRow("program 73 on channel 2: slot 2") << 0xC1 << 73 << 0 << Control::Program2 << 73;
    QTest::newRow("program 0 on channel 3: slot 3") << 0xC2 << 0 << 0 << Control::Program3 << 0;
    // The low four bits of the status are the channel counted from 0, so 0xC3 is channel 4.
    // Program3 must keep the 0 of the row before.
    QTest::newRow("program on channel 4: nothing") << 0xC3 << 99 << 0 << Control::Program3 << 0;
    // The chord is the note's distance from 60: 67 - 60 = 7. Notes 60 to 71 give the chords 0 to
    // 11.
    QTest::newRow("note 67 on channel 16: G") << 0x9F << 67 << 100 << Control::Chord << 7;
    QTest::newRow("its note-off: still G") << 0x8F << 67 << 0 << Control::Chord << 7;
    // By the MIDI standard, a note-on at velocity 0 is a note-off. Taken as a press, note 60 would
    // have moved the chord to 0.
    QTest::newRow("note-on at velocity 0: still G") << 0x9F << 60 << 0 << Control::Chord << 7;
    QTest::newRow("note 71: Bm") << 0x9F << 71 << 1 << Control::Chord << 11;
    QTest::newRow("note 60: C") << 0x9F << 60 << 64 << Control::Chord << 0;
    QTest::newRow("note 72: outside the chords") << 0x9F << 72 << 64 << Control::Chord << 0;
    QTest::newRow("note 65 on channel 15: not the remote's") << 0x9E << 65 << 64 << Control::Chord << 0;
    QTest::newRow("CC 20 at 127: threshold at the top") << 0xBF << 20 << 127 << Control::Threshold << 255;
    // The 0..127 of a controller is stretched over the control's range: 64 * 255 / 127 is 128.5,
    // which rounds to 129.
    QTest::newRow("CC 20 at 64: threshold half way, rounded") << 0xBF << 20 << 64 << Control::Threshold << 129;
    QTest::newRow("CC 20 at 0: threshold at the bottom") << 0xBF << 20 << 0 << Control::Threshold << 0;
    QTest::newRow("CC 21 at 0: the shortest note") << 0xBF << 21 << 0 << Control::NoteLength << 1;
    QTest::newRow("CC 21 at 127: the longest note") << 0xBF << 21 << 127 << Control::NoteLength << 15;
    QTest::newRow("CC 22 at 127: the drums pattern") << 0xBF << 22 << 127 << Control::Pattern << 8;
    // The patterns run from 0 to 8, so 48 * 8 / 127 is 3.02, which rounds to 3.
    QTest::newRow("CC 22 at 48: pattern 3") << 0xBF << 22 << 48 << Control::Pattern << 3;
    QTest::newRow("CC 23 at 0: switch every second") << 0xBF << 23 << 0 << Control::SwitchTime << 1;
    QTest::newRow("CC 24 pressed: random instruments") << 0xBF << 24 << 127 << Control::RandomInstruments << 1;
    // A check box is on from 64 upwards: 63 here is just below the limit, and 64 in the next row
    // is just on it.
    QTest::newRow("CC 24 released at 63: off") << 0xBF << 24 << 63 << Control::RandomInstruments << 0;
    QTest::newRow("CC 25 at 64: random chord") << 0xBF << 25 << 64 << Control::RandomChord << 1;
    QTest::newRow("CC 26 at 100: velocity") << 0xBF << 26 << 100 << Control::Velocity << 1;
    // The controller follows the name "large-switches", so a pressed one clears SmallSwitches.
    QTest::newRow("CC 27 on: large switches") << 0xBF << 27 << 127 << Control::SmallSwitches << 0;
    QTest::newRow("CC 27 off: small switches") << 0xBF << 27 << 0 << Control::SmallSwitches << 1;
    QTest::newRow("CC 20 on channel 1: not the remote's") << 0xB0 << 20 << 127 << Control::Threshold << 0;
  }
  void theDefaultMapMovesThePanel() {
    QFETCH(int, status);
    QFETCH(int, data1);
    QFETCH(int, data2);
    QFETCH(Control, control);
    QFETCH(int, value);
    // Read before sending, since the message could otherwise be counted before the wait begins.
    // Messages that no binding takes are counted too, so the rows that expect no change can wait
    // in the same way.
    const uint64_t before = remote_->received();
    writer_->send(message(status, data1, data2));
    QVERIFY(QTest::qWaitFor([&] { return remote_->received() > before; }, 10000));
    // Exactly one more: the message was not delivered twice. The value is read without a further
    // wait, so it must be in place once the message is counted.
    QCOMPARE(remote_->received(), before + 1);
    QCOMPARE(rig_->engine->value(control), value);
  }

  // The output and the recordings hear a remote change as they hear the control moved: the
  // slot's notes let go and its channel silenced, then its program change.
  void aRemoteProgramIsPlayedAndRecorded() {
    // The table turned the random changes on: they would play between the checks.
    rig_->engine->setControl(Control::RandomInstruments, 0);
    rig_->engine->setControl(Control::RandomChord, 0);
    // Marks where each recording stands, so that the checks see just what this test causes.
    const size_t recordedFrom = rig_->recorded.texts().size(), sentFrom = rig_->sent.texts().size();
    const uint64_t before = remote_->received();
    writer_->send(message(0xC0, 19));
    QVERIFY(QTest::qWaitFor([&] { return remote_->received() > before; }, 10000));
    const QStringList heard = test::texts(rig_->recorded, recordedFrom);
    // Controllers 123 and 120 on channel 1, then program 19, which is 13 in hexadecimal. The last
    // three are compared because note-offs of the slot may come before them.
    QCOMPARE(heard.mid(heard.size() - 3), (QStringList{"B0 7B 00", "B0 78 00", "C0 13"}));
    QCOMPARE(test::texts(rig_->sent, sentFrom), heard);
    QCOMPARE(rig_->engine->value(Control::Program1), 19);
  }

  // A device's panic: All Notes Off and All Sound Off on all 16 channels, one panic of ours.
  void allNotesOffOnAnyChannelRunsThePanicOnce() {
    const size_t from = rig_->recorded.texts().size();
    const uint64_t before = remote_->received();
    for (int channel = 0; channel < 16; ++channel) {
      writer_->send(message(0xB0 + channel, 123, 0));
      writer_->send(message(0xB0 + channel, 120, 0));
    }
    // Messages folded into an earlier panic are counted as received as well, hence 32.
    QVERIFY(QTest::qWaitFor([&] { return remote_->received() >= before + 32; }, 10000));
    const QStringList heard = test::texts(rig_->recorded, from);
    QCOMPARE(heard.count("B0 7B 00"), 1);
    QCOMPARE(heard.count("BF 78 00"), 1);
    QCOMPARE(heard.size(), 16 * 2 + 3);  // the silence, then the three slots' programs
    // Later, a second one is a panic of its own.
    rig_->clock += 1.0 / 86400;
    // A single All Sound Off, on channel 6, is enough for a whole panic: the check below looks for
    // its All Notes Off on channel 1.
    writer_->send(message(0xB5, 120, 0));
    QVERIFY(QTest::qWaitFor([&] { return remote_->received() >= before + 33; }, 10000));
    QCOMPARE(test::texts(rig_->recorded, from).count("B0 7B 00"), 2);
  }

  void aMapFileIsReadStrictly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString head = "{\n  \"format\": \"quavomat-midi-map\",\n  \"version\": 1,\n  \"bindings\": [\n";
    QTest::newRow("not JSON") << "{\n  \"format\": \n}" << "midi map 'pedals.json', line 3: not JSON (object is missing after a comma)";
    QTest::newRow("another format") << "{\"format\": \"quavomat-instrument\", \"version\": 1, \"bindings\": []}"
                                    << "midi map 'pedals.json', line 1: field 'format' is not \"quavomat-midi-map\"";
    QTest::newRow("a later version, given twice: the last counts")
        << head + "  ],\n  \"version\": 2\n}"
        << "midi map 'pedals.json', line 6: field 'version' version 2 is unknown (this program reads version 1)";
    QTest::newRow("channel 17")
        << head + "    {\"message\": \"program\", \"channel\": 1, \"control\": \"program1\"},\n"
                  "    {\"message\": \"program\", \"channel\": 17, \"control\": \"program2\"}\n  ]\n}"
        << "midi map 'pedals.json', line 6: field 'bindings[1].channel' 17 is outside 1..16";
    // The binding is spread over two lines, and the message points at the line of the faulty
    // field, not at the start of the binding.
    QTest::newRow("an unknown control")
        << head + "    {\"message\": \"controller\", \"number\": 64,\n     \"control\": \"volume\"}\n  ]\n}"
        << "midi map 'pedals.json', line 6: field 'bindings[0].control' \"volume\" is not a control (threshold, pattern, "
           "chord, program1, program2, program3, length, switch-time, random-instruments, random-chord, velocity, "
           "large-switches)";
    // This binding lacks "value" as well, but the misspelt field is what gets reported, which
    // helps the user more.
    QTest::newRow("a misspelt field")
        << head + "    {\"message\": \"note\", \"number\": 60, \"control\": \"chord\", \"valeu\": 0}\n  ]\n}"
        << "midi map 'pedals.json', line 5: field 'bindings[0].valeu' is not a field of this format";
    QTest::newRow("a note without its value")
        << head + "    {\"message\": \"note\", \"number\": 60, \"control\": \"chord\"}\n  ]\n}"
        << "midi map 'pedals.json', line 5: field 'bindings[0].value' is missing (a note sets a control to a value of its own)";
    QTest::newRow("both a control and an action")
        << head + "    {\"message\": \"controller\", \"number\": 64, \"control\": \"chord\", \"action\": \"panic\"}\n  ]\n}"
        << "midi map 'pedals.json', line 5: field 'bindings[0]' needs either a control or an action";
    QTest::newRow("an unknown message")
        << head + "    {\"message\": \"aftertouch\", \"number\": 1, \"action\": \"panic\"}\n  ]\n}"
        << "midi map 'pedals.json', line 5: field 'bindings[0].message' \"aftertouch\" is not program, note or controller";
    QTest::newRow("a controller above 127")
        << head + "    {\"message\": \"controller\", \"number\": 128, \"action\": \"panic\"}\n  ]\n}"
        << "midi map 'pedals.json', line 5: field 'bindings[0].number' 128 is outside 0..127";
    // A field that is absent has no line to point at, so this message has none.
    QTest::newRow("no bindings") << "{\"format\": \"quavomat-midi-map\", \"version\": 1}"
                                 << "midi map 'pedals.json': field 'bindings' is missing";
  }
  // Compares the whole message, so wording, field path and line number are all fixed by the table.
  // The name "pedals.json" is passed for the message; the text itself comes from the table.
  void aMapFileIsReadStrictly() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    const auto read = parseMidiMap(text.toStdString(), "pedals.json");
    QVERIFY(!read);
    QCOMPARE(QString::fromStdString(read.error().message), message);
  }

  void theDefaultMapIsWrittenAndReadBack() {
    const auto dir = midi::outputs::test::freshDirectory("midimap");
    const std::string path = (dir / "default.json").string();
    QCOMPARE(writeMidiMap(path, defaultMidiMap()), std::nullopt);
    const auto read = readMidiMap(path);
    // The error may be asked for its message just when the read failed, hence the condition.
    QVERIFY2(read, read ? "" : read.error().message.c_str());
    QVERIFY(read.value() == defaultMidiMap());
    // Three program changes, twelve chord notes (60 to 71), eight controllers (20 to 27) and the
    // two panic controllers, 120 and 123.
    QCOMPARE(read.value().bindings.size(), size_t{3 + 12 + 8 + 2});
    const auto missing = readMidiMap((dir / "missing.json").string());
    QVERIFY(!missing);
    QVERIFY(QString::fromStdString(missing.error().message).contains("missing.json': cannot be read"));
    // A map beside the instrument is named relative to it, and found from it.
    QCOMPARE(mapPathFor((dir / "show.json").string(), path), std::string("default.json"));
    // The way back: the relative name is resolved against the instrument's folder, not the current
    // directory.
    QCOMPARE(mapPathFrom((dir / "show.json").string(), "default.json"), path);
  }

  // MIDI learn: the next message binds instead of acting, replacing what that message did.
  void learningBindsTheNextMessage() {
    // A panel and map of its own, since learning changes the map that the other tests rely on.
    // Messages go straight into receive(), so no port is needed.
    Rig rig;
    MidiRemote remote(*rig.engine, "unused");
    std::optional<MidiBinding> learned;
    remote.learn(Control::Threshold, [&](const MidiBinding& b) { learned = b; });
    // A message that cannot be bound is passed over, and learning goes on waiting.
    remote.receive(midi::pitchBendLike(3));
    QVERIFY(!learned);
    remote.receive(midi::controlChange(3, 7, 100));
    QVERIFY(learned);
    // The message counts channels from 0, the text from 1: channel 3 reads "ch 4".
    QCOMPARE(triggerText(*learned), std::string("CC 7 ch 4"));
    // Still the start value: the learned message did not act. Had it acted, 100 would have given
    // 201.
    QCOMPARE(rig.engine->value(Control::Threshold), 30);
    QVERIFY(!remote.learning());
    remote.receive(midi::controlChange(3, 7, 127));
    QCOMPARE(rig.engine->value(Control::Threshold), 255);
    // A note on the pattern keeps the pattern chosen now; a key on a check box toggles it.
    rig.engine->setControl(Control::Pattern, 6);
    remote.learn(Control::Pattern, [](const MidiBinding&) {});
    // Binds note 36 to pattern 6, the value set just before; the note's velocity plays no part in
    // it.
    remote.receive(midi::noteOn(0, 36, 90));
    remote.learn(Control::Velocity, [](const MidiBinding&) {});
    remote.receive(midi::noteOn(0, 38, 90));
    // CC 20 on channel 16 was the threshold's: now the panic's.
    remote.learn(std::nullopt, [](const MidiBinding&) {});
    // Learning without a control binds the panic.
    remote.receive(midi::controlChange(15, 20, 127));
    QVERIFY(remote.mapEdited());
    // Moves the pattern away from 6, so that the next note has to bring it back.
    rig.engine->setControl(Control::Pattern, 0);
    remote.receive(midi::noteOn(0, 36, 1));
    QCOMPARE(rig.engine->value(Control::Pattern), 6);
    remote.receive(midi::noteOn(0, 38, 1));
    // The box was still off after learning, so the first press turns it on. Had the learned press
    // toggled it too, this one would turn it off.
    QCOMPARE(rig.engine->value(Control::Velocity), 1);
    remote.receive(midi::noteOn(0, 38, 1));
    QCOMPARE(rig.engine->value(Control::Velocity), 0);
    const size_t from = rig.recorded.texts().size();
    remote.receive(midi::controlChange(15, 20, 127));
    QCOMPARE(rig.engine->value(Control::Threshold), 255);
    QCOMPARE(test::texts(rig.recorded, from).count("BF 7B 00"), 1);
    // One binding left for this trigger means that the new one replaced the threshold's and was
    // not added beside it.
    const auto bound = std::count_if(remote.map().bindings.begin(), remote.map().bindings.end(),
                                     [](const MidiBinding& b) { return triggerText(b) == "CC 20 ch 16"; });
    QCOMPARE(bound, 1);
  }

  // By part of its name, in any case, as --midi takes a port: the writer's port itself.
  void aSystemPortByPartOfItsName() {
    Rig rig;
    // A client name of its own, as "Quavomat" is already taken on the same server.
    MidiRemote remote(*rig.engine, "cam2");
    QCOMPARE(remote.addInput("REMOTE-WRITER"), std::nullopt);
    // For a port found by name, portName() is the source's name, whereas "virtual" gave the
    // remote's own.
    QCOMPARE(remote.inputs().back()->portName(), std::string("remote-writer:out"));
    QVERIFY(server_->hasPort("cam2:from remote-writer:out"));
    const auto missing = remote.addInput("Roland");
    QVERIFY(missing);
    QVERIFY2(missing->find("No MIDI input port matches \"Roland\"") != std::string::npos, missing->c_str());
    QVERIFY2(missing->find("remote-writer:out") != std::string::npos, "the ports there are");
    QVERIFY2(missing->find("Quavomat:") == std::string::npos, "our own ports are no source");
    const uint64_t before = remote.received();
    // The writer is now connected to both remotes, so the shared panel moves as well; the wait is
    // on the local one.
    writer_->send(message(0xBF, 22, 127));
    QVERIFY(QTest::qWaitFor([&] { return remote.received() > before; }, 10000));
    QCOMPARE(rig.engine->value(Control::Pattern), 8);
    QVERIFY(remote.removeInput("REMOTE-WRITER"));
    // The port goes away on the server's side, which may take a moment, so the test waits for it.
    QVERIFY(QTest::qWaitFor([&] { return !server_->hasPort("cam2:from remote-writer:out"); }, 10000));
  }

 private:
  std::unique_ptr<midi::outputs::test::JackServer> server_;
  std::unique_ptr<JackWriter> writer_;
  std::unique_ptr<Rig> rig_;
  std::unique_ptr<MidiRemote> remote_;
};

// Gives the tests a QCoreApplication and its event loop without needing a display.
QTEST_GUILESS_MAIN(MidiRemoteTest)
#include "MidiRemoteTest.moc"
