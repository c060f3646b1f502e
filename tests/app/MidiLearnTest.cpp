// Remote control by MIDI in the window on Qt's offscreen platform: the MIDI input menu and MIDI
// learn, with messages handed to the remote as its inputs hand them over.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <memory>
#include <sstream>

#include "app/MainWindow.h"
#include "app/MidiLearnDialog.h"
#include "capture/ScriptedInput.h"
#include "engine/MidiMap.h"
#include "engine/MidiRemote.h"
#include "midi/MidiOut.h"
#include "support/Traffic.h"

using namespace quavomat;
using namespace quavomat::app;

namespace {

// Exercises the window's MIDI input menu and MIDI learn without a MIDI port. Each test builds a
// Harness, hands messages to the remote's receive(), and then reads the window's widgets, the
// learn dialog and the bytes kept in sent. The window and the remote refer to each other: the
// remote is built on the window's engine, and the window is given a plain pointer to the remote.
// Teardown therefore detaches first, then destroys the remote, then the window, and sent goes last
// because it is declared first.
struct Harness {
  Harness() {
    engine::Environment env;
    env.input = std::make_unique<capture::ScriptedInput>();
    env.sourceName = "camera";
    env.recorders = {&sent};
    env.timeOfDay = [] { return 0.5; };
    env.seed = 1;
    form = std::make_unique<TForm1>(std::move(env));
    // No port is opened here: the menu's inputs open through this.
    remote = std::make_unique<engine::MidiRemote>(form->engine(), "Quavomat", [](const std::string& choice) {
      // An error is the result for any choice, with the choice quoted in it, so the menu test can
      // look for this text in the status bar.
      return midi::outputs::Result<std::unique_ptr<midi::outputs::MidiInput>>(
          midi::outputs::OutputError{"No MIDI input port matches \"" + choice + "\""});
    });
    form->setMidiRemote(remote.get());
  }
  ~Harness() {
    form->setMidiRemote(nullptr);
    remote.reset();
    form.reset();
  }
  midi::RecordingSink sent;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<engine::MidiRemote> remote;
};

QStringList listed(const QListWidget& list) {
  QStringList out;
  for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
  return out;
}

}  // namespace

class MidiLearnTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QStandardPaths::setTestModeEnabled(true); }

  void theInputMenuStandsBesideTheOutputMenu() {
    Harness h;
    const auto actions = h.form->menuBar()->actions();
    QCOMPARE(actions.size(), 10);
    QCOMPARE(actions[3]->text(), QString("MIDI出力"));
    QCOMPARE(actions[4]->text(), QString("MIDI入力"));
    QCOMPARE(actions[5]->text(), QString("全消音(&P)"));
    Q_EMIT h.form->RemoteMenu->aboutToShow();
    const auto items = h.form->RemoteMenu->actions();
    QVERIFY(items.size() >= 3);
    QCOMPARE(items.first()->text(), QString("仮想ポート"));
    QVERIFY(items.first()->isCheckable());
    QVERIFY(!items.first()->isChecked());
    QCOMPARE(items.last()->text(), QString("MIDI学習…"));
    // An input that cannot be opened is said, and stays unchecked.
    items.first()->trigger();
    QVERIFY(h.form->findChild<QStatusBar*>("OutputStatus")->currentMessage().contains("No MIDI input port matches"));
    QVERIFY(!h.remote->hasInput("virtual"));
    // Taken away again: the menu bar is as without remote control.
    h.form->setMidiRemote(nullptr);
    QCOMPARE(h.form->menuBar()->actions().size(), 9);
  }

  void learningBindsAKnobAndThePanicAndTheMapIsSaved() {
    Harness h;
    h.form->openMidiLearn();
    MidiLearnDialog* d = h.form->midiLearnDialog();
    QVERIFY(d);
    QVERIFY(d->isVisible());
    QCOMPARE(d->LearnMap->count(), 25);  // the default map
    d->LearnTarget->setCurrentText("threshold");
    QTest::mouseClick(d->LearnButton, Qt::LeftButton);
    QVERIFY(h.remote->learning());
    QCOMPARE(d->LearnButton->text(), QString("MIDIを待っています…"));
    // The channel is counted from 0 here and from 1 in the list, so channel 0 reads as ch 1 in the
    // row checked below.
    h.remote->receive(midi::controlChange(0, 74, 127));  // the knob turned while learning
    QVERIFY(!h.remote->learning());
    QVERIFY(!d->LearnButton->isChecked());
    QCOMPARE(d->LearnButton->text(), QString("学習"));
    QCOMPARE(d->LearnMap->currentItem()->text(), QString("CC 74 ch 1 → threshold"));
    QCOMPARE(h.form->ScrollBar5->value(), 30);  // learning does not play
    h.remote->receive(midi::controlChange(0, 74, 0));
    QCOMPARE(h.form->ScrollBar5->value(), 0);
    QCOMPARE(h.form->Label2->text(), QString("0"));

    // A pedal for the panic: its press plays the silence.
    d->LearnTarget->setCurrentText("panic");
    QTest::mouseClick(d->LearnButton, Qt::LeftButton);
    h.remote->receive(midi::controlChange(0, 64, 127));
    QCOMPARE(d->LearnMap->currentItem()->text(), QString("CC 64 ch 1 → panic"));
    // Counted before the press, so the search below sees only what the pedal sends.
    const size_t from = h.sent.texts().size();
    h.remote->receive(midi::controlChange(0, 64, 127));
    // BF is a control change on the last of the 16 channels and 78 hex is controller 120, All
    // Sound Off. One match means the press ran the panic once and that it reached the last
    // channel.
    QCOMPARE(test::texts(h.sent, from).count("BF 78 00"), 1);

    // A binding taken out no longer acts.
    d->LearnMap->setCurrentRow(d->LearnMap->count() - 2);
    QCOMPARE(d->LearnMap->currentItem()->text(), QString("CC 74 ch 1 → threshold"));
    QTest::mouseClick(d->LearnRemove, Qt::LeftButton);
    QVERIFY(!listed(*d->LearnMap).contains("CC 74 ch 1 → threshold"));
    h.remote->receive(midi::controlChange(0, 74, 127));
    QCOMPARE(h.form->ScrollBar5->value(), 0);

    // Saved where the player says, then named by the instrument saved beside it.
    QTemporaryDir dir;
    const QString mapPath = dir.filePath("pedals.json");
    // The save button calls this for its path, so no file dialog opens. It captures mapPath by
    // reference and runs within the click below.
    d->chooseFile = [&] { return mapPath; };
    QTest::mouseClick(d->LearnSave, Qt::LeftButton);
    const auto read = engine::readMidiMap(QFile::encodeName(mapPath).toStdString());
    // error() is asked only when the read failed, since the description may be evaluated even when
    // the check holds.
    QVERIFY2(read, read ? "" : read.error().message.c_str());
    QVERIFY(read.value() == h.remote->map());
    QCOMPARE(h.remote->mapFile(), QFile::encodeName(mapPath).toStdString());
    QVERIFY(h.form->saveInstrument(dir.filePath("show.json")));
    std::ifstream saved(QFile::encodeName(dir.filePath("show.json")).toStdString());
    std::stringstream text;
    text << saved.rdbuf();
    QVERIFY(text.str().find("\"midiMap\": \"pedals.json\",\n") != std::string::npos);

    // Opened again elsewhere, the instrument brings its map back.
    h.remote->setMap(engine::defaultMidiMap());
    QVERIFY(h.form->openInstrument(dir.filePath("show.json")));
    QVERIFY(h.remote->map() == read.value());
    QVERIFY(listed(*d->LearnMap).contains("CC 64 ch 1 → panic"));
  }

  void anInstrumentWhoseMapIsBrokenIsRefused() {
    Harness h;
    QTemporaryDir dir;
    QVERIFY(h.form->saveInstrument(dir.filePath("show.json")));
    std::ifstream in(QFile::encodeName(dir.filePath("show.json")).toStdString());
    std::stringstream text;
    text << in.rdbuf();
    std::string withMap = text.str();
    // The key goes in just before the switches. If that text were not found, insert() would throw
    // at npos rather than write a file without the key.
    withMap.insert(withMap.find("  \"switches\""), "  \"midiMap\": \"broken.json\",\n");
    // Each temporary stream closes at the end of its statement, so both files are complete on disk
    // before the instrument is opened.
    std::ofstream(QFile::encodeName(dir.filePath("show.json")).toStdString()) << withMap;
    std::ofstream(QFile::encodeName(dir.filePath("broken.json")).toStdString()) << "{\"format\": 1}";
    QVERIFY(!h.form->openInstrument(dir.filePath("show.json")));
    auto* box = h.form->findChild<QMessageBox*>("InstrumentMessage");
    QVERIFY(box);
    // The number 1 stands where a string is expected, and the message names the map file, its line
    // and the field.
    QVERIFY2(box->text().contains("broken.json', line 1: field 'format' is not a string"), qPrintable(box->text()));
    QVERIFY(h.remote->map() == engine::defaultMidiMap());
  }
};

QTEST_MAIN(MidiLearnTest)
#include "MidiLearnTest.moc"
