// The main window on Qt's offscreen platform, driven as the player drives it.
#include <QCheckBox>
#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QComboBox>
#include <QMessageBox>
#include <QStatusBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSignalSpy>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <deque>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/videodev2.h>
#include <memory>

#include <QTemporaryDir>

#include "app/AboutBox.h"
#include "app/StatusParts.h"
#include "app/MainWindow.h"
#include "app/ProjectorView.h"
#include "app/Widgets.h"
#include "midi/MidiOut.h"
#include "capture/GstInput.h"
#include "capture/ScriptedInput.h"
#include "engine/OscControl.h"
#include "support/Gate.h"
#include "support/Traffic.h"

using namespace quavomat;
using namespace quavomat::test;
using namespace quavomat::app;
using quavomat::capture::ScriptedInput;

namespace {

constexpr DateTime ms(double milliseconds) { return milliseconds / MsPerDay; }


QStringList repeated(const QString& text, int times) {
  QStringList out;
  for (int i = 0; i < times; ++i) out << text;
  return out;
}



// Darkens one grid cell (5-pixel cells) of a frame; the picture is mirrored.
Frame withCellDark(Frame f, int32_t gridCol, int32_t gridRow) {
  for (int32_t y = gridRow * 5; y < gridRow * 5 + 5; ++y)
    for (int32_t x = (31 - gridCol) * 5; x < (31 - gridCol) * 5 + 5; ++x) std::fill_n(f.row(y) + 3 * x, 3, uint8_t{0});
  return f;
}

// A window on a scripted input with a recording output and a clock the test moves.
struct Harness {
  explicit Harness(bool connected = true, uint32_t seed = 1, bool menus = false, bool several = false) {
    auto scripted = std::make_unique<ScriptedInput>();
    if (!connected) scripted->startError = "Cannot identify device '/dev/video0'.";
    input = scripted.get();
    engine::Environment env;
    env.input = std::move(scripted);
    env.sourceName = "camera";
    env.recorders = {&sent};
    env.timeOfDay = [this] { return clock; };
    env.seed = seed;
    if (menus) {
      env.makeInput = [this](const std::string& source)
          -> Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError> {
        if (source == "bogus") return capture::CaptureError{capture::CaptureError::Kind::BadSource, "bogus: not a source"};
        auto next = std::make_unique<ScriptedInput>();
        if (source == "camera:/dev/video9") next->startError = "camera /dev/video9: Cannot identify device";
        input = next.get();
        return std::unique_ptr<capture::FrameInput>(std::move(next));
      };
      env.openOutput = [this](const std::string& choice) { return engine::OpenedOutput{newOutput(), nullptr, choice, {}, {}}; };
      env.output = engine::OpenedOutput{newOutput(), nullptr, "synth", {}, {}};
    }
    if (several) {
      auto fanOut = std::make_unique<midi::outputs::FanOutSink>();
      fanOut->add({"synth", newOutput()});
      env.output = engine::OpenedOutput{nullptr, fanOut.get(), "synth", {}, {}};
      env.output.sink = std::move(fanOut);
      env.openOneOutput = [this](const std::string& choice, std::string&)
          -> midi::outputs::Result<midi::outputs::FanOutSink::Output> {
        if (choice == "Roland") return midi::outputs::OutputError{"No MIDI output port matches \"Roland\""};
        return midi::outputs::FanOutSink::Output{choice, newOutput()};
      };
    }
    form = std::make_unique<TForm1>(std::move(env));
  }
  ~Harness() { form.reset(); }

  // Lets the frame part run as the at-once notification does.
  void deliver(const Frame& frame) {
    input->deliver(frame);
    QCoreApplication::processEvents();
  }

  // The window owns (and on a switch destroys) its outputs; each one passes its messages on
  // to a record the test keeps.
  struct PassOn final : midi::MidiSink {
    explicit PassOn(midi::RecordingSink& to) : target(to) {}
    void send(midi::ShortMessage m) override { target.send(m); }
    midi::RecordingSink& target;
  };
  std::unique_ptr<midi::MidiSink> newOutput() {
    outputs.emplace_back();
    return std::make_unique<PassOn>(outputs.back());
  }

  midi::RecordingSink sent;
  std::deque<midi::RecordingSink> outputs;
  ScriptedInput* input = nullptr;
  DateTime clock = 0.5;
  std::unique_ptr<TForm1> form;
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void firstShownState_data();
  void firstShownState();
  void frameOfTheWindow();
  void startUpTraffic();
  void withoutACaptureDeviceEveryControlWorksButNothingIsAnalysed();
  void thresholdAndLabelsFollowTheirScrollBars();
  void instrumentChangeAsPlayerAndAsProgram();
  void patternAndChordChangesRelayTheSwitches();
  void frameWorkRunsAtOnceWhileTheTimerRuns();
  void oneSecondStepShowsFrameRates();
  void processingFigureAfterThirtyFrames();
  void randomChangesSkipDisabledRowsAndFollowTheSeed();
  void failedGrabStopsTheLoopAndADialogRestartsIt();
  void mouseEditingOnTheSwitchMap();
  void mutedCellsArePaintedWithTheMouseAndShownDimmed();
  void drawnMapUsesThePalette();
  void colourDialogChangesTheAfterimage();
  void aboutBoxShowsTwiceUnchanged();
  void shutdownSilencesEveryChannel();
  void smallSwitchesToggleRelaysTheGrid();
  void aLostSourceIsSilencedAndRetried();
  void afterALongGapTheNewPictureIsTheReference_data();
  void afterALongGapTheNewPictureIsTheReference();
  void theEndOfAFileKeepsTheLastPictures();
  void switchingTheOutputSilencesTheOldOneFirst();
  void outputsSideBySideAreCheckedOnAndOffOneByOne();
  void switchingTheInputRestartsTheCapture();
  void theMenusListTheDevicesFoundLastAndFillAgainWhenTheRefreshArrives();
  void aRealStreamThatBreaksReachesTheWindow();
  void theRoomMenuTurnsTheGuardsOnAndTheStatusShowsThem();
  void aFramesActivityLaysNothingOutAgain();
  void theAdjustmentDialogOffersThePowerLineAndLocksTheExposure();
  void aChangeTheCameraRefusesIsSaidInTheAdjustmentDialog();
  void theControlsFollowThePanelPlayedOverOsc();
};

void MainWindowTest::firstShownState_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  QTest::newRow("status") << "Label1" << "Connected";
  QTest::newRow("threshold") << "Label2" << "30";
  QTest::newRow("point number") << "Label7" << "1-0";
  QTest::newRow("processing") << "Label8" << "--";
  QTest::newRow("pattern") << "lblPattern" << "0";
  QTest::newRow("instrument 1") << "lblInst1" << "0";
  QTest::newRow("instrument 2") << "lblInst2" << "16";
  QTest::newRow("instrument 3") << "lblInst3" << "32";
  QTest::newRow("chord") << "lblCode" << "C";
  QTest::newRow("length") << "lblSustain" << "0.5";
  QTest::newRow("switching time") << "lblRandTime" << "4秒";
  QTest::newRow("frame rates") << "lblFPS" << "-----";
}

void MainWindowTest::firstShownState() {
  QFETCH(QString, name);
  QFETCH(QString, text);
  Harness h;
  auto* l = h.form->findChild<QLabel*>(name);
  QVERIFY2(l, qPrintable(name));
  QCOMPARE(l->text(), text);
}

void MainWindowTest::frameOfTheWindow() {
  Harness h;
  TForm1& f = *h.form;
  QCOMPARE(f.windowTitle(), QString("Quavomat — camera → なし"));
  QCOMPARE(f.centralWidget()->size(), QSize(558, 349));
  QCOMPARE(f.minimumSize(), f.maximumSize());
  const auto actions = f.menuBar()->actions();
  QCOMPARE(actions.size(), 9);
  QCOMPARE(actions[0]->text(), QString("終了(&X)"));
  QCOMPARE(actions[1]->text(), QString("About"));
  QCOMPARE(actions[2]->text(), QString("入力"));
  QCOMPARE(actions[3]->text(), QString("MIDI出力"));
  QCOMPARE(actions[4]->text(), QString("全消音(&P)"));
  QCOMPARE(actions[5]->text(), QString("言語"));
  QCOMPARE(actions[6]->text(), QString("ルーム"));
  QCOMPARE(actions[7]->text(), QString("楽器"));
  QCOMPARE(actions[8]->text(), QString("表示"));
  QVERIFY(f.CheckBox2->isChecked());
  QCOMPARE(f.ScrollBar4->value(), 0);
  QCOMPARE(f.ScrollBar4->maximum(), 8);
  QCOMPARE(f.sbCode->value(), 0);
  QCOMPARE(f.sbCode->maximum(), 11);
  QCOMPARE(f.sbSustain->value(), 7);
  QCOMPARE(f.sbSustain->minimum(), 1);
  QCOMPARE(f.sbSustain->maximum(), 15);
  QCOMPARE(f.sbRand->value(), 4);
  QCOMPARE(f.sbRand->minimum(), 1);
  QCOMPARE(f.sbRand->maximum(), 5);
  QCOMPARE(f.ScrollBar5->value(), 30);
  QCOMPARE(f.ScrollBar1->pageStep(), 10);
  QVERIFY(f.ScrollBar1->isEnabled() && f.Button3->isEnabled() && f.lblInst1->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{f.lblInst2, f.ScrollBar2, f.Button4, f.lblInst3, f.ScrollBar3, f.Button5})
    QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
  QVERIFY(f.sbCode->isEnabled() && f.chkCode->isEnabled());
  QCOMPARE(f.GroupBox4->geometry(), QRect(8, 200, 545, 145));
  QCOMPARE(f.ScrollBar5->geometry(), QRect(88, 144, 81, 16));
  QCOMPARE(f.PaintBox2->geometry(), QRect(8, 16, 160, 120));
  QCOMPARE(f.Timer1->interval(), 33);
  QVERIFY(f.Timer1->isActive());
  QCOMPARE(f.font().pixelSize(), 12);
}

void MainWindowTest::startUpTraffic() {
  Harness h;
  QStringList expected;
  for (int slot = 0; slot < 3; ++slot) {
    expected << repeated(QString("8%1 00 00").arg(slot), 16);
    expected << QString("B%1 7B 00").arg(slot) << QString("B%1 78 00").arg(slot);
    expected << QString("C%1 %2").arg(slot).arg(slot * 16, 2, 16, QChar('0')).toUpper();
  }
  expected << "B0 7B 00" << "B0 78 00" << "B1 7B 00" << "B1 78 00" << "B2 7B 00" << "B2 78 00" << "B9 7B 00"
           << "B9 78 00";
  QCOMPARE(texts(h.sent), expected);
}

void MainWindowTest::withoutACaptureDeviceEveryControlWorksButNothingIsAnalysed() {
  Harness h(false);
  TForm1& f = *h.form;
  QCOMPARE(f.Label1->text(), QString("Invalid video driver."));
  QVERIFY(!f.Timer1->isActive());
  QVERIFY(!f.isConnected());
  QVERIFY(f.findChild<ViewBox*>("Preview") == nullptr);
  const size_t before = h.sent.messages().size();
  f.ScrollBar1->setValue(5);
  QCOMPARE(h.sent.messages().size(), before + 19);
  f.CheckBox2->setChecked(false);  // no grid change without a capture
  QCOMPARE(f.engine().model().CellSize, 5);
  f.Button1->click();  // the capture dialogs do nothing
  QVERIFY(!f.Timer1->isActive());
  // The failed start released the input (h.input dangles), so no frame can arrive.
  QCoreApplication::processEvents();
  QCOMPARE(f.lblFPS->text(), QString("-----"));
  QVERIFY(f.PaintBox1->image().isNull());
}

void MainWindowTest::thresholdAndLabelsFollowTheirScrollBars() {
  Harness h;
  TForm1& f = *h.form;
  const size_t before = h.sent.messages().size();
  for (int v : {0, 255}) {
    f.ScrollBar5->setValue(v);
    QCOMPARE(f.engine().threshold(), v);
    QCOMPARE(f.Label2->text(), QString::number(v));
  }
  // The player's arrow key moves it too, continuously.
  f.ScrollBar5->setFocus();
  f.ScrollBar5->triggerAction(QAbstractSlider::SliderSingleStepSub);
  QCOMPARE(f.Label2->text(), QString("254"));
  const char* lengths[] = {"0.1", "0.1", "0.2", "0.3", "0.3", "0.4", "0.5", "0.5",
                           "0.6", "0.7", "0.7", "0.8", "0.9", "0.9", "1.0"};
  for (int pos = 1; pos <= 15; ++pos) {
    f.sbSustain->setValue(pos);
    QCOMPARE(f.lblSustain->text(), QString(lengths[pos - 1]));
  }
  for (int s = 1; s <= 5; ++s) {
    f.sbRand->setValue(s);
    QCOMPARE(f.lblRandTime->text(), QString("%1秒").arg(s));
  }
  QCOMPARE(h.sent.messages().size(), before);  // none of them sends MIDI
}

void MainWindowTest::instrumentChangeAsPlayerAndAsProgram() {
  Harness h;
  TForm1& f = *h.form;
  f.ScrollBar4->setValue(4);  // three rows: row r on channel r
  const size_t before = h.sent.messages().size();
  f.ScrollBar2->setValue(40);
  const QStringList got = texts(h.sent, before);
  QCOMPARE(got.size(), 19);
  for (int i = 0; i < 16; ++i) QVERIFY2(got[i].startsWith("81 "), qPrintable(got[i]));
  QCOMPARE(got.mid(16), (QStringList{"B1 7B 00", "B1 78 00", "C1 28"}));
  QCOMPARE(f.lblInst2->text(), QString("40"));
  // The player's page step does the same through the same handler.
  const size_t mid = h.sent.messages().size();
  f.ScrollBar2->triggerAction(QAbstractSlider::SliderPageStepAdd);
  QCOMPARE(f.lblInst2->text(), QString("50"));
  QCOMPARE(texts(h.sent, mid).last(), QString("C1 32"));
  // The position it already has sends nothing.
  const size_t after = h.sent.messages().size();
  f.ScrollBar2->setValue(50);
  QCOMPARE(h.sent.messages().size(), after);
}

void MainWindowTest::patternAndChordChangesRelayTheSwitches() {
  Harness h;
  TForm1& f = *h.form;
  f.PaintBox2MouseDown(Qt::LeftButton, 80, 60);  // move switch 0 by hand
  const size_t before = h.sent.messages().size();
  f.sbCode->setValue(5);
  QCOMPARE(f.lblCode->text(), QString("Em"));
  QCOMPARE(texts(h.sent, before),
           (QStringList{"B0 7B 00", "B0 78 00", "B1 7B 00", "B1 78 00", "B2 7B 00", "B2 78 00", "B9 7B 00", "B9 78 00"}));
  QCOMPARE(f.engine().model().Switches[0].X, 1);  // back at its layout position
  QCOMPARE(f.engine().model().Switches[0].Y, 16);
  QCOMPARE(f.engine().model().Switches[0].Note, 40);
  QCOMPARE(f.Label7->text(), QString("1-0"));
  f.ScrollBar4->setValue(8);  // drums: every row and the chord disabled
  QCOMPARE(f.lblPattern->text(), QString("8"));
  QVERIFY(!f.ScrollBar1->isEnabled() && !f.sbCode->isEnabled() && !f.chkCode->isEnabled());
  QVERIFY(f.CheckBox1->isEnabled());
  f.ScrollBar4->setValue(3);
  QVERIFY(f.ScrollBar1->isEnabled() && f.ScrollBar2->isEnabled() && !f.ScrollBar3->isEnabled());
}

void MainWindowTest::frameWorkRunsAtOnceWhileTheTimerRuns() {
  Harness h;
  TForm1& f = *h.form;
  const size_t before = h.sent.messages().size();
  // The first frame is compared with white: every cell of an ordinary scene moves, and
  // every switch of the arc sounds once, without waiting for a tick.
  h.deliver(uniformFrame(128));
  QCOMPARE(h.input->grabs, 1);
  QCOMPARE(f.engine().frames().Cur, 1);
  QCOMPARE(f.framesBegun(), 1);
  const QStringList got = texts(h.sent, before);
  QCOMPARE(got.size(), 32);
  // Band by band from the top: the arc's middle switches first, switch 6 (note 60) leading.
  QCOMPARE(got[0], QString("80 3C 00"));
  QCOMPARE(got[1], QString("90 3C 60"));
  // Two frames before the UI thread gets to them: one grab.
  h.input->deliver(uniformFrame(100));
  h.input->deliver(uniformFrame(90));
  QCoreApplication::processEvents();
  QCOMPARE(h.input->grabs, 2);
  QCOMPARE(h.input->takeFramesIn(), 3);
  // Stopped timer: the notification alone analyses nothing.
  f.Timer1->stop();
  h.deliver(uniformFrame(80));
  QCOMPARE(h.input->grabs, 2);
}

void MainWindowTest::oneSecondStepShowsFrameRates() {
  Harness h;
  TForm1& f = *h.form;
  f.Timer1->stop();  // the test ticks by hand
  h.clock = 0.5 + ms(2000);
  f.Timer1Timer();  // the first tick adds the whole time of day: a step at once
  QCOMPARE(f.lblFPS->text(), QString("0 / 0 FPS"));
  QCOMPARE(f.engine().timing().SecCount, 1);
  Frame frame = uniformFrame(200);
  for (int i = 0; i < 31; ++i) {
    h.clock += ms(33);
    if (i % 2 == 0) {
      frame = uniformFrame(static_cast<uint8_t>(200 - i));
      h.input->deliver(frame);
    }
    f.Timer1Timer();
  }
  QCOMPARE(f.lblFPS->text(), QString("15 / 16 FPS"));  // the 16th frame came with the step's tick
}

void MainWindowTest::processingFigureAfterThirtyFrames() {
  Harness h;
  TForm1& f = *h.form;
  f.Timer1->stop();
  h.clock = 0.5;
  f.Timer1Timer();
  // Each frame's work takes 12 ms of the injected clock.
  f.onFrameAnalysed = [&h] { h.clock += ms(12); };
  for (int i = 0; i < 30; ++i) {
    h.input->deliver(uniformFrame(static_cast<uint8_t>(i)));
    f.Timer1Timer();
  }
  QCOMPARE(f.Label8->text(), QString("--"));
  h.input->deliver(uniformFrame(99));
  f.Timer1Timer();
  QCOMPARE(f.Label8->text(), QString("12"));
  QCOMPARE(f.Label8->geometry().right(), 96);  // right-aligned at 97
}

void MainWindowTest::randomChangesSkipDisabledRowsAndFollowTheSeed() {
  const uint32_t seed = 1234;
  Harness h(true, seed);
  TForm1& f = *h.form;
  f.Timer1->stop();
  f.sbRand->setValue(1);
  f.CheckBox1->setChecked(true);
  f.chkCode->setChecked(true);
  QVERIFY(f.engine().randInst());
  h.clock = 0.5 + ms(3000);
  const size_t before = h.sent.messages().size();
  f.Timer1Timer();
  RandomSource same(seed);
  const int chord = same.random(12);
  const int program = same.random(128);
  QCOMPARE(f.sbCode->value(), chord);
  QCOMPARE(f.ScrollBar1->value(), program);
  QCOMPARE(f.ScrollBar2->value(), 16);  // disabled rows are skipped
  QCOMPARE(f.ScrollBar3->value(), 32);
  QVERIFY(h.sent.messages().size() > before);
  // Drums disable the chord row: only the enabled rows move (none here).
  f.ScrollBar4->setValue(8);
  const int chordBefore = f.sbCode->value();
  h.clock += ms(1100);
  const size_t beforeDrums = h.sent.messages().size();
  f.Timer1Timer();
  QCOMPARE(f.sbCode->value(), chordBefore);
  QCOMPARE(h.sent.messages().size(), beforeDrums);
}

void MainWindowTest::failedGrabStopsTheLoopAndADialogRestartsIt() {
  Harness h;
  TForm1& f = *h.form;
  h.deliver(uniformFrame(128));  // notes sounding
  h.input->failGrab = true;
  size_t before = h.sent.messages().size();
  h.deliver(uniformFrame(10));
  QCOMPARE(f.Label1->text(), QString("capEditCopy fail."));
  QVERIFY(!f.Timer1->isActive());
  // Nothing counts the notes down any more, so they are silenced at once.
  QCOMPARE(texts(h.sent, before), silence());
  h.input->failGrab = false;
  // Closing the adjustment dialog (even cancelled) starts the loop again.
  QTimer::singleShot(0, [] {
    if (QWidget* d = QApplication::activeModalWidget()) d->close();
  });
  before = h.sent.messages().size();
  f.Button2->click();
  QVERIFY(f.Timer1->isActive());
  QCOMPARE(texts(h.sent, before), silence());  // the dialog stops the loop: silence first
  h.deliver(uniformFrame(20));
  QCOMPARE(h.input->grabs, 2);
}

void MainWindowTest::mouseEditingOnTheSwitchMap() {
  Harness h;
  TForm1& f = *h.form;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  // Switch 0 of the arc sits on cell (1, 16): pixels 5..9, 80..84.
  const size_t before = h.sent.messages().size();
  QTest::mousePress(f.PaintBox2, Qt::LeftButton, {}, QPoint(7, 82));
  QCOMPARE(f.Label7->text(), QString("1-0"));
  QCOMPARE(h.sent.messages().size(), before);
  // Drag across two empty cells: one note-off per cell entered.
  QTest::mouseMove(f.PaintBox2, QPoint(12, 82));
  QTest::mouseMove(f.PaintBox2, QPoint(17, 82));
  QTest::mouseRelease(f.PaintBox2, Qt::LeftButton, {}, QPoint(17, 82));
  QCOMPARE(texts(h.sent, before), (QStringList{"80 24 00", "80 24 00"}));
  QCOMPARE(f.engine().model().Switches[0].X, 3);
  QCOMPARE(f.engine().model().CellMap[16][1], 0);
  QCOMPARE(f.engine().model().CellMap[16][2], 0);
  QCOMPARE(f.engine().model().CellMap[16][3], 1);
  // A right press does nothing.
  QTest::mousePress(f.PaintBox2, Qt::RightButton, {}, QPoint(100, 100));
  QCOMPARE(f.engine().model().Switches[0].X, 3);
  // Picking switch 1 shows its point number.
  QTest::mousePress(f.PaintBox2, Qt::LeftButton, {}, QPoint(2 * 5 + 1, 13 * 5 + 1));
  QCOMPARE(f.Label7->text(), QString("1-1"));
}

// The ルーム menu's muting mode: a drag on the switch map (or on the picture, mirrored) marks the
// cells it passes, one that starts on a muted cell unmarks them; switches stay where they are;
// the three views show the muted cells dimmed at once; the instrument is changed.
void MainWindowTest::mutedCellsArePaintedWithTheMouseAndShownDimmed() {
  Harness h;
  TForm1& f = *h.form;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  h.deliver(uniformFrame(128));
  const SwitchModel& model = f.engine().model();
  const SwitchModel before = model;
  QVERIFY(!f.isWindowModified());
  f.MuteCells1->setChecked(true);
  const size_t sent = h.sent.messages().size();
  // Switch 0 of the arc sits on cell (1, 16); the drag goes right to cell (4, 16).
  QTest::mousePress(f.PaintBox2, Qt::LeftButton, {}, QPoint(7, 82));
  for (const int x : {12, 17, 22}) QTest::mouseMove(f.PaintBox2, QPoint(x, 82));
  QTest::mouseRelease(f.PaintBox2, Qt::LeftButton, {}, QPoint(22, 82));
  for (int col = 0; col < 6; ++col) QCOMPARE(model.Muted[16][col] != 0, col >= 1 && col <= 4);
  QCOMPARE(model.Switches, before.Switches);
  QCOMPARE(model.CellMap, before.CellMap);
  QCOMPARE(h.sent.messages().size(), sent);
  QVERIFY(f.isWindowModified());
  // A drag that starts on a muted cell unmarks.
  QTest::mousePress(f.PaintBox2, Qt::LeftButton, {}, QPoint(17, 82));
  QTest::mouseMove(f.PaintBox2, QPoint(22, 82));
  QTest::mouseRelease(f.PaintBox2, Qt::LeftButton, {}, QPoint(22, 82));
  for (int col = 0; col < 6; ++col) QCOMPARE(model.Muted[16][col] != 0, col >= 1 && col <= 2);
  // A double click in this mode opens no switch settings.
  QTest::mouseDClick(f.PaintBox2, Qt::LeftButton, {}, QPoint(100, 10));
  QVERIFY(f.switchDialog() == nullptr);
  // The picture is mirrored: its pixel 159 - x is the map's x.
  QVERIFY(f.Preview);
  QTest::mousePress(f.Preview, Qt::LeftButton, {}, QPoint(159 - 40, 30));
  QTest::mouseRelease(f.Preview, Qt::LeftButton, {}, QPoint(159 - 40, 30));
  QVERIFY(model.Muted[6][8] != 0);

  // Dimmed: a quarter of the colour over a dark grey, in every view; the other cells as they were.
  const auto dim = [](QRgb c) { return 0xff000000u | (((c >> 2) & 0x3f3f3fu) + 0x303030u); };  // dimmedColour
  const QList<QRgb> palette = f.PaintBox2->image().colorTable();
  const QImage map = f.PaintBox2->shown();
  const auto shownAt = [](const QImage& image, int x, int y) { return image.pixel(x * image.width() / 160, y * image.height() / 120); };
  const MapBitmap& bytes = f.engine().analysis().MapBmp;
  QCOMPARE(shownAt(map, 7, 82), dim(palette[bytes.at(16, 1)] | 0xff000000u));
  QCOMPARE(shownAt(map, 42, 32), dim(palette[bytes.at(6, 8)] | 0xff000000u));
  QCOMPARE(shownAt(map, 17, 82), palette[bytes.at(16, 3)] | 0xff000000u);
  QCOMPARE(shownAt(f.Preview->shown(), 159 - 7, 82), dim(qRgb(128, 128, 128)));
  QCOMPARE(shownAt(f.Preview->shown(), 159 - 17, 82), qRgb(128, 128, 128));
  QCOMPARE(shownAt(f.PaintBox1->shown(), 7, 82), dim(f.PaintBox1->image().pixel(7, 82)));
  QCOMPARE(shownAt(f.PaintBox1->shown(), 17, 82), f.PaintBox1->image().pixel(17, 82));
  // The projector's picture too: cell (8, 6) is no switch's, so nothing is drawn over it.
  f.showProjector();
  QImage projected(640, 480, QImage::Format_RGB32);
  {
    QPainter painter(&projected);
    f.projector()->paintInto(painter, projected.size());
  }
  QCOMPARE(projected.pixel(8 * 20 + 10, 6 * 20 + 10), dim(qRgb(128, 128, 128)));
  QCOMPARE(projected.pixel(10 * 20 + 10, 6 * 20 + 10), qRgb(128, 128, 128));
  f.projector()->close();
  // The menu clears them all, and the views show them plain again.
  f.UnmuteAll1->trigger();
  QVERIFY(!model.AnyMuted);
  QCOMPARE(shownAt(f.PaintBox2->shown(), 7, 82), palette[bytes.at(16, 1)] | 0xff000000u);
}

void MainWindowTest::drawnMapUsesThePalette() {
  Harness h;
  TForm1& f = *h.form;
  h.deliver(withCellDark(uniformFrame(255), 10, 10));  // only cell (10, 10) moves
  const QImage map = f.PaintBox2->image();
  QCOMPARE(map.format(), QImage::Format_Indexed8);
  QCOMPARE(map.size(), QSize(32, 24));
  QCOMPARE(QColor(map.pixel(10, 10)), QColor(128, 128, 255));  // plain cell, level 15
  QCOMPARE(QColor(map.pixel(1, 16)), QColor(255, 255, 0));     // selected switch 0, quiet
  QCOMPARE(QColor(map.pixel(2, 13)), QColor(255, 0, 0));       // switch 1, quiet
  QCOMPARE(QColor(map.pixel(0, 0)), QColor(0, 0, 0));
  const QImage diff = f.PaintBox1->image();
  QCOMPARE(diff.size(), QSize(160, 120));
  QCOMPARE(QColor(diff.pixel(10 * 5, 10 * 5)), QColor(255, 255, 255));  // mirrored darkening of 255
}

void MainWindowTest::colourDialogChangesTheAfterimage() {
  Harness h;
  TForm1& f = *h.form;
  QTimer::singleShot(0, [&f] {
    f.ColorDialog1->setCurrentColor(QColor(255, 255, 255));
    f.ColorDialog1->accept();
  });
  f.Button6->click();
  QCOMPARE(f.engine().trailColor(), rgbColor(255, 255, 255));
  h.deliver(withCellDark(uniformFrame(255), 10, 10));
  h.deliver(withCellDark(uniformFrame(255), 10, 10));  // quiet: level 14
  QCOMPARE(QColor(f.PaintBox2->image().pixel(10, 10)), QColor(238, 238, 238));
  // Cancelling changes nothing.
  QTimer::singleShot(0, [&f] { f.ColorDialog1->reject(); });
  f.Button6->click();
  QCOMPARE(f.engine().trailColor(), rgbColor(255, 255, 255));
}

void MainWindowTest::aboutBoxShowsTwiceUnchanged() {
  Harness h;
  TForm1& f = *h.form;
  TAboutBox* box = f.AboutBox;
  QVERIFY(!box->isVisible());
  QCOMPARE(box->windowTitle(), QString("バージョン情報"));
  QCOMPARE(box->size(), QSize(376, 135));
  const qint64 iconKey = box->ProgramIcon->pixmap().cacheKey();
  for (int showing = 0; showing < 2; ++showing) {
    QTimer::singleShot(0, [box] {
      QTest::keyClick(box, Qt::Key_Escape);  // no cancel button: Escape does not close it
      QVERIFY(box->isVisible());
      box->OKButton->click();
    });
    f.About1Click();
    QVERIFY(!box->isVisible());
    QCOMPARE(box->result(), int(QDialog::Accepted));
  }
  QCOMPARE(box->ProgramIcon->pixmap().cacheKey(), iconKey);
  QCOMPARE(box->ProductName->text(), QString("Quavomat"));
  QCOMPARE(box->Version->text(), QString("V0.7"));
  QCOMPARE(box->Comments->text(), QString("このプログラムはフリーソフトです（MITライセンス）。"));
  QVERIFY(box->Comments->geometry().right() < box->Panel1->width());  // the licence fits on its line
  QVERIFY(!box->ProgramIcon->pixmap().isNull());
}

void MainWindowTest::shutdownSilencesEveryChannel() {
  Harness h;
  TForm1& f = *h.form;
  h.deliver(uniformFrame(128));  // notes sounding
  const size_t before = h.sent.messages().size();
  f.Exit1Click();
  QCOMPARE(texts(h.sent, before),
           (QStringList{"B0 7B 00", "B0 78 00", "B1 7B 00", "B1 78 00", "B2 7B 00", "B2 78 00", "B9 7B 00", "B9 78 00"}));
  QVERIFY(!f.Timer1->isActive());
  QCOMPARE(h.input->stops, 1);
  f.FormClose();  // once only
  QCOMPARE(h.sent.messages().size(), before + 8);
}

void MainWindowTest::smallSwitchesToggleRelaysTheGrid() {
  Harness h;
  TForm1& f = *h.form;
  f.CheckBox2->setChecked(false);
  QCOMPARE(f.engine().model().CellSize, 8);
  QCOMPARE(f.engine().analysis().MapBmp.Width, 20);
  QCOMPARE(f.engine().model().Switches[15].X, 19);  // the arc on 20 x 15
  QVERIFY(f.Timer1->isActive());
  h.deliver(uniformFrame(128));
  QCOMPARE(f.PaintBox2->image().size(), QSize(20, 15));
}

void MainWindowTest::aLostSourceIsSilencedAndRetried() {
  Harness h;
  TForm1& f = *h.form;
  h.deliver(uniformFrame(128));  // notes sounding
  const size_t before = h.sent.messages().size();
  h.input->fail("camera /dev/video0: the device was unplugged");
  QCoreApplication::processEvents();
  QCOMPARE(f.Label1->text(), QString("Invalid video driver."));
  QCOMPARE(f.InputStatus->fullText(), QString("camera /dev/video0: the device was unplugged — 2秒ごとに再試行"));
  QCOMPARE(texts(h.sent, before),
           (QStringList{"B0 7B 00", "B0 78 00", "B1 7B 00", "B1 78 00", "B2 7B 00", "B2 78 00", "B9 7B 00", "B9 78 00"}));
  QCOMPARE(h.input->stops, 1);
  QVERIFY(f.inputLost());
  QVERIFY(f.RetryTimer->isActive());
  QCOMPARE(f.RetryTimer->interval(), 2000);
  // Controls keep working meanwhile.
  f.ScrollBar5->setValue(40);
  QCOMPARE(f.Label2->text(), QString("40"));
  // Still gone: the cause is shown and the timer keeps trying.
  h.input->startError = "camera /dev/video0: Cannot identify device '/dev/video0'.";
  f.engine().retryInput();
  QCOMPARE(f.Label1->text(), QString("Invalid video driver."));
  QCOMPARE(f.InputStatus->fullText(),
           QString("camera /dev/video0: Cannot identify device '/dev/video0'. — 2秒ごとに再試行"));
  QVERIFY(f.RetryTimer->isActive());
  h.input->startError.clear();
  f.engine().retryInput();
  QCOMPARE(f.Label1->text(), QString("Connected"));
  QCOMPARE(f.InputStatus->fullText(), QString("camera"));
  QVERIFY(!f.RetryTimer->isActive());
  QVERIFY(!f.inputLost());
  QCOMPARE(h.input->starts, 2);  // successful starts: at start-up and now
}

void MainWindowTest::afterALongGapTheNewPictureIsTheReference_data() {
  QTest::addColumn<int>("gapMs");
  QTest::addColumn<bool>("presses");
  QTest::newRow("half a second: compared with the last frame") << 500 << true;
  QTest::newRow("three seconds: a fresh start") << 3000 << false;
}

void MainWindowTest::afterALongGapTheNewPictureIsTheReference() {
  QFETCH(int, gapMs);
  QFETCH(bool, presses);
  Harness h;
  TForm1& f = *h.form;
  h.deliver(uniformFrame(255));
  h.deliver(uniformFrame(255));
  h.input->fail("camera: unplugged");
  QCoreApplication::processEvents();
  h.clock += ms(gapMs);
  f.engine().retryInput();
  const size_t before = h.sent.messages().size();
  h.deliver(uniformFrame(60));  // the room is darker now
  QCOMPARE(h.sent.messages().size() > before, presses);
  h.deliver(uniformFrame(60));
  QCOMPARE(f.framesBegun(), 4);
}

void MainWindowTest::theEndOfAFileKeepsTheLastPictures() {
  Harness h;
  TForm1& f = *h.form;
  h.deliver(uniformFrame(100));  // notes sounding
  bool observed = false;
  f.onInputEnded = [&observed] { observed = true; };
  const size_t before = h.sent.messages().size();
  h.input->end();
  QCoreApplication::processEvents();
  QVERIFY(observed);
  // No frame will count the notes down any more: they end with the stream.
  QCOMPARE(texts(h.sent, before), silence());
  for (const TSwitch& s : f.engine().model().Switches) QCOMPARE(s.Remain, 0);
  QCOMPARE(f.Label1->text(), QString("Connected"));
  QCOMPARE(f.InputStatus->fullText(), QString("camera: end of stream"));
  QVERIFY(!f.PaintBox1->image().isNull());
  QVERIFY(!f.PaintBox2->image().isNull());
}

void MainWindowTest::switchingTheOutputSilencesTheOldOneFirst() {
  Harness h(true, 1, true);
  TForm1& f = *h.form;
  QCOMPARE(f.engine().outputLabel(), std::string("synth"));
  h.deliver(uniformFrame(128));  // notes sounding on the synthesiser
  midi::RecordingSink* old = &h.outputs[0];
  const size_t before = old->messages().size();
  f.engine().selectOutput("virtual");
  QTRY_VERIFY(!f.engine().outputOpening());
  QCOMPARE(texts(*old, before),
           (QStringList{"B0 7B 00", "B0 78 00", "B1 7B 00", "B1 78 00", "B2 7B 00", "B2 78 00", "B9 7B 00", "B9 78 00"}));
  QCOMPARE(f.engine().outputLabel(), std::string("virtual"));
  f.btnCodeClick();  // plays on the new output only
  QCOMPARE(texts(h.outputs[1]), (QStringList{"90 48 60", "90 4C 60", "90 4F 60"}));
  QCOMPARE(old->messages().size(), before + 8);
  // The menu lists the outputs with the current one checked.
  f.OutputMenu->aboutToShow();
  const auto items = f.OutputMenu->actions();
  QCOMPARE(items[0]->text(), QString("内蔵シンセ"));
  QCOMPARE(items[1]->text(), QString("仮想ポート"));
  QVERIFY(items[1]->isChecked() && !items[0]->isChecked());
  QCOMPARE(items[2]->text(), QString("なし"));
}

void MainWindowTest::outputsSideBySideAreCheckedOnAndOffOneByOne() {
  Harness h(true, 1, true, true);
  TForm1& f = *h.form;
  // The first output made stood for the plain menus' start and is gone.
  auto synth = [&h]() -> midi::RecordingSink& { return h.outputs[1]; };
  auto virt = [&h]() -> midi::RecordingSink& { return h.outputs[2]; };
  // Opened on the opening thread, added when it is open.
  f.engine().toggleOutput("virtual");
  QTRY_VERIFY(!f.engine().outputOpening());
  QCOMPARE(f.engine().outputLabel(), std::string("synth,virtual"));
  f.btnCodeClick();
  QCOMPARE(texts(synth()).mid(texts(synth()).size() - 3), (QStringList{"90 48 60", "90 4C 60", "90 4F 60"}));
  QCOMPARE(texts(virt()), (QStringList{"90 48 60", "90 4C 60", "90 4F 60"}));
  // One that cannot be opened says why and leaves the others playing.
  f.engine().toggleOutput("Roland");
  QTRY_VERIFY(!f.engine().outputOpening());
  QCOMPARE(f.OutputStatus->currentMessage(), QString("No MIDI output port matches \"Roland\""));
  QCOMPARE(f.engine().outputLabel(), std::string("synth,virtual"));
  // Taking one out silences it alone; the other plays on without a gap.
  const int synthBefore = static_cast<int>(synth().messages().size());
  f.engine().toggleOutput("synth");  // taken out at once
  QCOMPARE(texts(synth(), static_cast<size_t>(synthBefore)), silence());
  QCOMPARE(texts(virt()).size(), 3);
  f.OutputMenu->aboutToShow();
  const auto items = f.OutputMenu->actions();
  QCOMPARE(items[0]->text(), QString("内蔵シンセ"));
  QVERIFY(!items[0]->isChecked() && items[1]->isChecked() && !items[2]->isChecked());
  items[2]->trigger();  // なし: none at all
  QTRY_VERIFY(!f.engine().outputOpening());
  QCOMPARE(f.engine().outputLabel(), std::string("none"));
  QCOMPARE(texts(virt()).mid(3), silence());
}

void MainWindowTest::theMenusListTheDevicesFoundLastAndFillAgainWhenTheRefreshArrives() {
  Harness h(true, 1, true);
  TForm1& f = *h.form;
  auto gate = std::make_shared<test::Gate>();
  f.deviceLists().setLister([gate] {
    gate->pass();
    return app::Devices{{{"USB Camera", "/dev/video7"}}, {{"JACK", "synth:midi_in"}}};
  });
  const auto shown = [](QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) texts << a->text();
    return texts;
  };
  // Opened before anything was found: the menu is there at once, without the devices.
  f.InputMenu->popup(QPoint(0, 0));
  QVERIFY(QTest::qWaitForWindowExposed(f.InputMenu));
  QVERIFY2(!gate->open(), "opening the menu waited for the devices");
  QCOMPARE(shown(f.InputMenu), (QStringList{"テストパターン", "ファイルを開く…"}));
  // The refresh arrives while it is open: the menu lists the camera.
  gate->release();
  QTRY_COMPARE(shown(f.InputMenu), (QStringList{"USB Camera (/dev/video7)", "テストパターン", "ファイルを開く…"}));
  QVERIFY(!gate->forced());
  f.InputMenu->hide();
  // The output menu lists what was found last at once.
  f.OutputMenu->popup(QPoint(0, 0));
  QVERIFY(QTest::qWaitForWindowExposed(f.OutputMenu));
  QCOMPARE(shown(f.OutputMenu), (QStringList{"内蔵シンセ", "仮想ポート", "なし", "JACK: synth:midi_in"}));
  f.OutputMenu->hide();
  QTRY_VERIFY(!f.deviceLists().refreshing());
}

void MainWindowTest::switchingTheInputRestartsTheCapture() {
  Harness h(true, 1, true);
  TForm1& f = *h.form;
  ScriptedInput* first = h.input;
  h.deliver(uniformFrame(128));
  const size_t before = h.sent.messages().size();
  f.engine().selectInput("test");
  QCOMPARE(texts(h.sent, before).mid(0, 2), (QStringList{"B0 7B 00", "B0 78 00"}));
  QVERIFY(h.input != first);
  QCOMPARE(f.Label1->text(), QString("Connected"));
  QVERIFY(f.Timer1->isActive());
  h.deliver(uniformFrame(60));
  QCOMPARE(h.input->grabs, 1);
  // A source that does not connect says why and leaves the loop stopped.
  f.engine().selectInput("camera:/dev/video9");
  QCOMPARE(f.Label1->text(), QString("Invalid video driver."));
  QCOMPARE(f.InputStatus->fullText(), QString("camera /dev/video9: Cannot identify device"));
  QVERIFY(!f.Timer1->isActive());
  f.engine().selectInput("bogus");  // not a source at all: the current state stays
  QCOMPARE(f.OutputStatus->currentMessage(), QString("bogus: not a source"));
  f.InputMenu->aboutToShow();
  const auto items = f.InputMenu->actions();
  QVERIFY(items.size() >= 2);
  QCOMPARE(items.last()->text(), QString("ファイルを開く…"));
}

// The real GStreamer path: a sequence played live whose last picture is damaged (far enough
// in that the decoder, which works a few pictures ahead, meets it only after the start).
void MainWindowTest::aRealStreamThatBreaksReachesTheWindow() {
  QTemporaryDir dir;
  for (int i = 1; i <= 8; ++i) {
    QImage image(160, 120, QImage::Format_RGB888);
    image.fill(i == 2 ? Qt::black : Qt::white);
    QVERIFY(image.save(dir.filePath(QString("f%1.png").arg(i))));
  }
  {
    QFile last(dir.filePath("f8.png"));
    QVERIFY(last.open(QIODevice::ReadWrite));
    last.seek(60);
    last.write("damaged");
  }
  const std::string pattern = dir.filePath("f%d.png").toStdString();
  engine::Environment env;
  auto opened = capture::openInput(pattern, capture::Reading::Live);
  QVERIFY2(opened.ok(), opened.ok() ? "" : opened.error().message.c_str());
  env.input = std::move(opened.value());
  env.sourceName = pattern;
  midi::RecordingSink sent;
  env.recorders = {&sent};
  TForm1 form(std::move(env));
  // The source starts on its own thread; the window is there before it has.
  QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), QString("Connected"), 10000);
  // Frames arrive in real time; wait for the stream itself to break.
  QTRY_VERIFY_WITH_TIMEOUT(form.inputLost(), 10000);
  QCOMPARE(form.Label1->text(), QString("Invalid video driver."));
  QVERIFY2(form.InputStatus->fullText().startsWith("image sequence '"), qPrintable(form.InputStatus->fullText()));
  // A file that fails would fail again: it is not retried, and the loop stands still.
  QVERIFY(!form.RetryTimer->isActive());
  QVERIFY(!form.Timer1->isActive());
  QCOMPARE(texts(sent).mid(static_cast<int>(sent.messages().size()) - 8), silence());
}

void MainWindowTest::aFramesActivityLaysNothingOutAgain() {
  Harness h;
  TForm1& f = *h.form;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  h.deliver(uniformFrame(128));
  QCoreApplication::processEvents();
  struct LayoutRequests : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::LayoutRequest) ++count;
      return false;
    }
  } requests;
  f.OutputStatus->installEventFilter(&requests);
  auto* room = f.findChild<QLabel*>("RoomStatus");
  const QString before = room->text();
  for (int i = 0; i < 4; ++i) {
    h.deliver(withCellDark(uniformFrame(128), 4, i));  // each frame's strongest cell differs
    h.deliver(uniformFrame(128));
  }
  QCoreApplication::processEvents();
  QVERIFY(room->text() != before);
  QCOMPARE(requests.count, 0);
}

void MainWindowTest::theRoomMenuTurnsTheGuardsOnAndTheStatusShowsThem() {
  Harness h;
  TForm1& f = *h.form;
  auto* room = f.findChild<QLabel*>("RoomStatus");
  QVERIFY(room);
  h.deliver(uniformFrame(128));  // compared with white
  // One cell darkens by 128 a pixel: 3200 against T = 750.
  h.deliver(withCellDark(uniformFrame(128), 4, 4));
  QCOMPARE(room->text(), QString("最大 426 %"));
  QVERIFY(!f.engine().sceneGuard());

  f.SceneGuard1->trigger();
  QVERIFY(f.SceneGuard1->isChecked() && f.engine().sceneGuard());
  h.deliver(uniformFrame(128));
  QCOMPARE(room->text(), QString("最大 0 %  保留 0/秒"));
  // The whole picture darkens by 68: held back, nothing pressed.
  size_t before = h.sent.messages().size();
  h.deliver(uniformFrame(60));
  for (const QString& m : texts(h.sent, before)) QVERIFY2(!m.startsWith("9"), qPrintable(m));
  QCOMPARE(room->text(), QString("最大 226 %  保留 1/秒"));

  // The calibration asks the player to keep still first.
  QTimer::singleShot(0, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Ok)->click();
  });
  f.Calibrate1->trigger();
  QVERIFY(f.engine().calibrating());
  QCOMPARE(f.OutputStatus->currentMessage(), QString("ノイズ較正中…"));
  for (int frame = 0; frame < 50 && f.engine().calibrating(); ++frame) {
    h.clock += ms(100);
    h.deliver(uniformFrame(60));
  }
  QVERIFY(!f.engine().calibrating());
  QCOMPARE(f.OutputStatus->currentMessage(), QString("ノイズ較正: 0 / 768 マスのしきい値を上げました"));
}

void MainWindowTest::theAdjustmentDialogOffersThePowerLineAndLocksTheExposure() {
  Harness h;
  TForm1& f = *h.form;
  using capture::CameraControl;
  h.input->cameraControls = {
      {.id = V4L2_CID_POWER_LINE_FREQUENCY, .name = "Power Line Frequency", .type = CameraControl::Type::Menu,
       .minimum = 0, .maximum = 3, .value = 0, .menu = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "Auto"}}},
      {.id = V4L2_CID_EXPOSURE_AUTO, .name = "Auto Exposure", .type = CameraControl::Type::Menu, .minimum = 0,
       .maximum = 3, .value = 3, .menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}},
      {.id = V4L2_CID_EXPOSURE_ABSOLUTE, .name = "Exposure Time, Absolute", .minimum = 3, .maximum = 2047,
       .value = 250, .inactive = true, .menu = {}},
  };
  QStringList powerLine, exposureAfter;
  bool locked = false;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    const auto boxes = dialog->findChildren<QComboBox*>();
    if (boxes.size() == 2) {
      for (int i = 0; i < boxes[0]->count(); ++i) powerLine << boxes[0]->itemText(i);
      boxes[0]->setCurrentIndex(1);
      Q_EMIT boxes[0]->activated(1);  // the player picks 50 Hz
    }
    if (auto* lock = dialog->findChild<QPushButton*>("lockExposure")) {
      lock->click();
      locked = true;
    }
    if (boxes.size() == 2) exposureAfter << boxes[1]->currentText();
    dialog->close();
  });
  f.Button2->click();
  QCOMPARE(powerLine, (QStringList{"Disabled", "50 Hz", "60 Hz", "Auto"}));
  QVERIFY(locked);
  // Manual mode first, then the time the camera was using.
  QCOMPARE(h.input->controlsWritten,
           (std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_POWER_LINE_FREQUENCY, 1},
                                                      {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                                      {V4L2_CID_EXPOSURE_ABSOLUTE, 250}}));
  QCOMPARE(exposureAfter, QStringList{"Manual Mode"});
}

// The camera's refusal was dropped: the slider moved and nothing changed, without a word.
void MainWindowTest::aChangeTheCameraRefusesIsSaidInTheAdjustmentDialog() {
  Harness h;
  TForm1& f = *h.form;
  using capture::CameraControl;
  h.input->cameraControls = {{.id = V4L2_CID_BRIGHTNESS, .name = "Brightness", .minimum = 0, .maximum = 255,
                              .value = 128, .menu = {}}};
  h.input->controlFailure =
      capture::CaptureError{capture::CaptureError::Kind::Unsupported, "camera /dev/video0: Brightness: Device or resource busy"};
  QString shown;
  bool hiddenAtFirst = false;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    auto* problem = dialog->findChild<QLabel*>("AdjustmentProblem");
    auto* slider = dialog->findChild<QSlider*>();
    if (!problem || !slider) return;
    hiddenAtFirst = problem->isHidden();
    slider->setValue(140);
    if (!problem->isHidden()) shown = problem->text();
    dialog->close();
  });
  f.Button2->click();
  QVERIFY(hiddenAtFirst);
  QCOMPARE(shown, QString("camera /dev/video0: Brightness: Device or resource busy"));
}

namespace {

// An OSC message's bytes, by hand: the address, the type tags, a big-endian integer or none.
QByteArray oscMessage(const char* path, std::optional<int32_t> value = std::nullopt) {
  const auto padded = [](QByteArray text) {
    text.append('\0');
    while (text.size() % 4) text.append('\0');
    return text;
  };
  QByteArray out = padded(path) + padded(value ? ",i" : ",");
  if (value)
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((*value >> shift) & 0xFF));
  return out;
}

}  // namespace

void MainWindowTest::theControlsFollowThePanelPlayedOverOsc() {
  Harness h;
  TForm1& form = *h.form;
  auto receiver = osc::OscReceiver::open(0);
  QVERIFY(receiver);
  engine::OscControlSettings settings;
  settings.say = [&form](const std::string& line) { form.remoteMessage(line); };
  settings.panic = [&form] { form.Panic1Click(); };
  engine::OscControl remote(form.engine(), std::move(receiver.value()), std::move(settings));
  remote.start();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(remote.port()));
  const auto send = [&](const QByteArray& bytes) {
    ::sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  };
  QVERIFY(form.CheckBox2->isChecked());
  send(oscMessage("/quavomat/control/threshold", 77));
  send(oscMessage("/quavomat/control/large-switches", 1));
  send(oscMessage("/quavomat/control/program2", 500));
  QTRY_COMPARE(form.ScrollBar2->value(), 127);
  QCOMPARE(form.ScrollBar5->value(), 77);
  QVERIFY(!form.CheckBox2->isChecked());
  QCOMPARE(form.engine().model().GridW, 20);
  send(oscMessage("/quavomat/panic"));
  QTRY_VERIFY(form.OutputStatus->currentMessage().contains("全消音"));
  send(oscMessage("/quavomat/control/threshold"));
  QTRY_VERIFY(form.OutputStatus->currentMessage().contains("OSC in: ignored"));
  QVERIFY(form.OutputStatus->currentMessage().contains("takes one integer (i)"));
  ::close(fd);
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
