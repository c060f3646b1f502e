// The engine switching its output between real backends while it plays: from the ALSA
// sequencer's "Midi Through" to a JACK port and back, as the window's output menu does. Needs a
// sequencer (in_guest.sh gives one) and starts a JACK server of its own.
#include <QCoreApplication>
#include <QTest>

#include <alsa/asoundlib.h>

#include "capture/ScriptedInput.h"
#include "engine/Engine.h"
#include "midi/MidiOut.h"
#include "midi/outputs/TestSupport.h"
#include "support/Traffic.h"

using namespace quavomat;
using namespace quavomat::engine;
namespace peers = quavomat::midi::outputs::test;

namespace {

// A sequencer client subscribed to what leaves a port, reading without blocking.
class AlsaReader {
 public:
  // Sets up client, port, subscription and decoder in turn. If the sequencer does not open, it
  // returns early with subscribed_ still false, which the test checks before it plays anything.
  explicit AlsaReader(const char* source) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return;
    snd_seq_set_client_name(seq_, "switch-reader");
    // The reader's own port has to be writable and open to subscriptions, or the connection from
    // the source could not deliver into it.
    const int port = snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_addr_t from{};
    // The chain stops at the first step that fails, so the decoder exists only once the
    // subscription stands, and subscribed_ is true only if every step worked.
    subscribed_ = port >= 0 && snd_seq_parse_address(seq_, &from, source) >= 0 &&
                  snd_seq_connect_from(seq_, port, from.client, from.port) >= 0 && snd_midi_event_new(16, &decoder_) >= 0;
    if (decoder_) snd_midi_event_no_status(decoder_, 1);  // every message whole, as it was sent
  }
  // The constructor can stop halfway, so each handle is released only if it was obtained.
  ~AlsaReader() {
    if (decoder_) snd_midi_event_free(decoder_);
    if (seq_) snd_seq_close(seq_);
  }
  bool subscribed() const { return subscribed_; }

  // Everything received so far, as "90 3C 60".
  QStringList received() {
    snd_seq_event_t* event = nullptr;
    // The client is non-blocking: an empty queue gives a negative result, which ends the loop
    // instead of waiting.
    while (snd_seq_event_input(seq_, &event) >= 0 && event) {
      unsigned char bytes[16];
      const long count = snd_midi_event_decode(decoder_, bytes, sizeof bytes, event);
      QStringList hex;
      for (long i = 0; i < count; ++i) hex << QString::asprintf("%02X", bytes[i]);
      // An event that is not a MIDI message decodes to a negative count and is left out.
      if (count > 0) all_ << hex.join(' ');
      event = nullptr;
    }
    // Returns the whole history, not just the new events, so a polling comparison can call this
    // repeatedly while messages still arrive.
    return all_;
  }

 private:
  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* decoder_ = nullptr;
  bool subscribed_ = false;
  QStringList all_;
};

// jack_midi_dump's "<frame>: 90 3c 60 note on ..." lines as "90 3C 60".
QStringList jackEvents(peers::Process& dump, qsizetype count) {
  // Reads no more than count lines. If the output ends earlier the list comes back short, and the
  // caller's comparison shows it.
  QStringList out;
  while (out.size() < count) {
    const std::optional<std::string> line = dump.readLine();
    if (!line) break;
    QStringList bytes;
    // Drops the frame number up to the first colon. Without a colon, find gives npos, and npos + 1
    // wraps to 0, so the whole line is read.
    for (const QString& word : QString::fromStdString(line->substr(line->find(':') + 1)).split(' ', Qt::SkipEmptyParts)) {
      bool hex = false;
      word.toInt(&hex, 16);
      // The bytes end at the first word that is not two hex digits: in "90 3c 60 note on" that is
      // "note".
      if (word.size() != 2 || !hex) break;
      bytes << word.toUpper();
    }
    out << bytes.join(' ');
  }
  return out;
}

struct Selections final : Listener {
  void outputSelected(const std::string& choice, bool playing) override { made.emplace_back(choice, playing); }
  void outputMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::pair<std::string, bool>> made;
  std::vector<std::string> messages;
};

}  // namespace

class OutputSwitchTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void alsaToJackAndBackLosesNothingAndEachHearsItsOwn();
};

void OutputSwitchTest::alsaToJackAndBackLosesNothingAndEachHearsItsOwn() {
  peers::JackServer server;
  QVERIFY(server.ready());
  // stdbuf -oL makes the dump write line by line. Into a pipe it would otherwise hold its output
  // back until a block was full.
  peers::Process dump({"stdbuf", "-oL", "jack_midi_dump"}, peers::Process::Output::Pipe);
  QVERIFY(peers::eventually([&] { return server.hasPort("midi-monitor:input"); }));
  // Subscribed before the first chord, because the sequencer does not replay earlier events to a
  // late subscriber.
  AlsaReader alsa("Midi Through");
  QVERIFY(alsa.subscribed());

  const OutputSettings settings;
  midi::RecordingSink sent;
  Environment env;
  env.input = std::make_unique<capture::ScriptedInput>();
  env.sourceName = "camera";
  // The recorder hears the messages whichever output is in use, so it is the reference both
  // readers are compared with.
  env.recorders = {&sent};
  env.seed = 1;
  env.output = openOutput("Midi Through", settings);
  QVERIFY(env.output.errors.empty());
  env.openOutput = [settings](const std::string& choice) { return openOutput(choice, settings); };
  Engine engine(std::move(env));
  Selections selections;
  engine.setListener(&selections);
  engine.FormCreate();
  QCOMPARE(engine.outputLabel(), std::string("Midi Through:Midi Through Port-0 14:0"));

  // Plays a chord on whatever is the output, and returns once its note-offs have been sent.
  const auto playChord = [&] {
    const size_t before = sent.messages().size();
    engine.PlayChord();
    QTRY_COMPARE(sent.messages().size(), before + 6);
  };
  const auto switchTo = [&](const std::string& choice) {
    engine.selectOutput(choice);
    // The waiting macro keeps the Qt event loop running while the output opens.
    QTRY_VERIFY(!engine.outputOpening());
    QCOMPARE(selections.made.back(), (std::pair<std::string, bool>{choice, true}));
  };

  playChord();
  switchTo("midi-monitor");
  QCOMPARE(engine.outputLabel(), std::string("midi-monitor:input"));
  const size_t onJack = sent.messages().size();  // the old output heard the silence first
  QCOMPARE(test::texts(sent, onJack - 8), test::silence());
  playChord();
  switchTo("Midi Through");
  // The recording now has three stretches: up to onJack for ALSA, from there to backOnAlsa for
  // JACK, and the rest for ALSA again.
  const size_t backOnAlsa = sent.messages().size();
  playChord();

  const QStringList all = test::texts(sent);
  // Delivery through the sequencer takes time, so this comparison is retried; the JACK stretch
  // must be absent from it.
  QTRY_COMPARE(alsa.received(), all.mid(0, static_cast<qsizetype>(onJack)) + all.mid(static_cast<qsizetype>(backOnAlsa)));
  QCOMPARE(jackEvents(dump, static_cast<qsizetype>(backOnAlsa - onJack)),
           all.mid(static_cast<qsizetype>(onJack), static_cast<qsizetype>(backOnAlsa - onJack)));
  // front() on an empty vector is undefined, hence the empty text when there is no message.
  QVERIFY2(selections.messages.empty(), selections.messages.empty() ? "" : selections.messages.front().c_str());
  engine.FormClose();
  server.stop();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  OutputSwitchTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "OutputSwitchTest.moc"
