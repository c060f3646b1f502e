// The engine alone, as headless runs and the window drive it: scripted frames in, MIDI bytes
// out, no widgets.
#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <deque>
#include <numbers>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/GstInput.h"
#include "capture/ScriptedInput.h"
#include "engine/Engine.h"
#include "engine/Outputs.h"
#include "midi/InstrumentSlots.h"
#include "midi/MidiOut.h"
#include "midi/outputs/WatchedSink.h"
#include "support/Gate.h"
#include "support/Traffic.h"

using namespace quavomat;
using namespace quavomat::test;
using namespace quavomat::engine;
using quavomat::capture::CameraMode;
using quavomat::capture::ScriptedInput;

namespace {

// Remembers what the engine reported.
struct Reports final : Listener {
  void status(const std::string& text, const std::string& cause) override {
    statusText = text;
    statusCause = cause;
  }
  void inputStateChanged(InputState state, const std::string& why) override { states.emplace_back(state, why); }
  void captureSettled(bool connected) override { settled.push_back(connected); }
  void inputFailed(const std::string& message, bool retrying) override {
    failures.push_back(message);
    lastRetrying = retrying;
  }
  void outputMessage(const std::string& text) override { outputMessages.push_back(text); }
  void outputSelected(const std::string& choice, bool playing) override { selections.emplace_back(choice, playing); }
  void roomNotice(RoomNotice notice) override { notices.push_back(notice); }
  void mutedCellsChanged() override { ++mutedChanges; }
  int mutedChanges = 0;
  std::vector<std::pair<std::string, bool>> selections;
  std::vector<RoomNotice> notices;
  std::string statusText;
  std::string statusCause;
  std::vector<std::pair<InputState, std::string>> states;
  std::vector<bool> settled;
  std::vector<std::string> failures;
  bool lastRetrying = false;
  std::vector<std::string> outputMessages;
};

// Passes messages on to a record the test keeps; the engine owns (and replaces) its outputs.
struct PassOn final : midi::MidiSink {
  explicit PassOn(midi::RecordingSink& to) : target(to) {}
  void send(midi::ShortMessage m) override { target.send(m); }
  midi::RecordingSink& target;
};

// An engine on a scripted camera, a recording output and a clock the test moves.
struct Rig {
  explicit Rig(bool deferStart = false) {
    auto scripted = std::make_unique<ScriptedInput>();
    scripted->deferStart = deferStart;
    input = scripted.get();
    Environment env;
    env.input = std::move(scripted);
    env.sourceName = "camera";
    env.recorders = {&sent};
    env.timeOfDay = [this] { return clock; };
    env.seed = 1;
    env.output = OpenedOutput{newOutput(), nullptr, "synth", {}, {}};
    env.openOutput = [this](const std::string& choice) {
      if (choice == "broken")
        return OpenedOutput{std::make_unique<midi::NullSink>(), nullptr, "none", {}, {"broken: no such port"}};
      return OpenedOutput{newOutput(), nullptr, choice, {}, {}};
    };
    env.makeInput = [this](const std::string& source)
        -> Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError> {
      using Type = capture::SourceDescription::Type;
      capture::SourceDescription d;
      d.text = d.location = source;
      d.type = source == "test" ? Type::TestPattern : source.ends_with(".mp4") ? Type::File : Type::Camera;
      auto next = std::make_unique<ScriptedInput>(d);
      input = next.get();
      return std::unique_ptr<capture::FrameInput>(std::move(next));
    };
    engine = std::make_unique<Engine>(std::move(env));
    engine->setListener(&reports);
    engine->FormCreate();
  }
  ~Rig() { engine.reset(); }

  std::unique_ptr<midi::MidiSink> newOutput() {
    outputs.emplace_back();
    return std::make_unique<PassOn>(outputs.back());
  }
  void deliver(const Frame& frame) {
    input->deliver(frame);
    QCoreApplication::processEvents();
  }

  midi::RecordingSink sent;
  std::deque<midi::RecordingSink> outputs;
  Reports reports;
  ScriptedInput* input = nullptr;
  DateTime clock = 0.5;
  std::unique_ptr<Engine> engine;
};

// An output on a JACK server that the test stops: lost from then on, as the real ones are.
struct ServerOutput final : midi::outputs::WatchedSink {
  ServerOutput(midi::RecordingSink& to, bool& closedFlag) : target(to), closed(closedFlag) {}
  ~ServerOutput() override { closed = true; }
  void send(midi::ShortMessage m) override {
    if (!checkConnection()) target.send(m);
  }
  std::optional<midi::outputs::OutputError> checkConnection() override {
    if (!lost() && serverGone)
      markLost({"The JACK server stopped; MIDI output to cam1:cam1 is lost", midi::outputs::OutputError::Kind::ServerStopped});
    return lost();
  }
  midi::RecordingSink& target;
  bool& closed;
  bool serverGone = false;
};
// An output that says when it has been closed (from whichever thread closes it).
struct ClosingOutput final : midi::MidiSink {
  ClosingOutput(midi::RecordingSink& to, std::atomic<bool>& closedFlag) : target(to), closed(closedFlag) {}
  ~ClosingOutput() override { closed = true; }
  void send(midi::ShortMessage m) override { target.send(m); }
  midi::RecordingSink& target;
  std::atomic<bool>& closed;
};

// An engine whose output "slow" opens only once its gate is released; "quick" opens at once.
// Both open on their own opener threads, side by side.
struct OpeningRig {
  OpeningRig() {
    auto fanOut = std::make_unique<midi::outputs::FanOutSink>();
    fanOut->add({"synth", std::make_unique<ClosingOutput>(played["synth"], closed["synth"])});
    firstFanOut = fanOut.get();
    for (const char* name : {"slow", "quick"}) {
      played[name];
      closed[name] = false;
    }
    Environment env;
    env.input = std::make_unique<ScriptedInput>();
    env.sourceName = "camera";
    env.timeOfDay = [] { return 0.5; };
    env.seed = 1;
    env.output = OpenedOutput{nullptr, fanOut.get(), "synth", {}, {}};
    env.output.sink = std::move(fanOut);
    // On the opener threads: only the gate and this choice's own record are touched.
    env.openOutput = [this](const std::string& choice) {
      if (choice == "slow") gate.pass();
      auto fan = std::make_unique<midi::outputs::FanOutSink>();
      fan->add({choice, std::make_unique<ClosingOutput>(played.at(choice), closed.at(choice))});
      OpenedOutput opened{nullptr, fan.get(), choice, {}, {}};
      opened.sink = std::move(fan);
      return opened;
    };
    env.openOneOutput = [this](const std::string& choice,
                               std::string&) -> midi::outputs::Result<midi::outputs::FanOutSink::Output> {
      if (choice == "slow") gate.pass();
      return midi::outputs::FanOutSink::Output{choice, std::make_unique<ClosingOutput>(played.at(choice), closed.at(choice))};
    };
    engine = std::make_unique<Engine>(std::move(env));
    engine->setListener(&reports);
    engine->FormCreate();
  }
  ~OpeningRig() {
    gate.release();
    engine.reset();
  }

  Gate gate;
  midi::outputs::FanOutSink* firstFanOut = nullptr;  // the engine's output until another is chosen
  std::map<std::string, midi::RecordingSink> played;
  std::map<std::string, std::atomic<bool>> closed;
  Reports reports;
  std::unique_ptr<Engine> engine;
};

// Mains flicker on a rolling shutter: bands of light 60 rows apart rolling a quarter of a band
// down each frame, 20 levels either side of 170; a third of the cells darken by more than 15.
Frame rollingFlicker(int32_t frame) {
  Frame f(160, 120);
  for (int32_t y = 0; y < 120; ++y)
    std::fill_n(f.row(y), 160 * 3,
                static_cast<uint8_t>(std::lround(170 + 20 * std::sin(2 * std::numbers::pi * (y / 60.0 - frame / 4.0)))));
  return f;
}

constexpr DateTime FrameStep = 66.0 / MsPerDay;  // 15 frames a second, near enough

bool anyRemain(const SwitchModel& model) {
  for (const TSwitch& s : model.Switches)
    if (s.Remain != 0) return true;
  return false;
}

}  // namespace

class EngineTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void startUpDoesNotWaitForTheSource();
  void theEndOfAFileSilencesWhatSounds();
  void aFileThatFailsIsNotRetriedButACameraIs();
  void aLostCameraIsTriedAgainWithoutWaitingForIt();
  void eachStatusLineComesWithTheInputsState();
  void aCaptureModeThatFailsGoesBackOrIsLost_data();
  void aCaptureModeThatFailsGoesBackOrIsLost();
  void anOutputThatFailsToOpenLeavesTheOldOnePlaying();
  void anOutputWhoseServerStopsIsOpenedAgainOnceTheServerIsBack();
  void aNewerOutputChoiceDoesNotWaitForOneStillOpening_data();
  void aNewerOutputChoiceDoesNotWaitForOneStillOpening();
  void closingDoesNotWaitForAnOutputStillOpening();
  void closingDoesNotWaitForALostOutputOpeningAgain();
  void aDialogClosedAfterShutdownStartsNothing();
  void reportsOfAReplacedSourceAreDropped();
  void panicEndsEverythingAndRestoresThePrograms();
  void panicAndGreetingProgramEveryChannelOfASlot();
  void theGreetingFollowsEveryChangeOfInstrumentOrLayout();
  void panelValuesFollowRangesAsScrollBarsDo();
  void aRealSourceStartsOnItsOwnThreadAndPlays();
  void aFailureThatOvertakesTheStartIsNotLost();
  void aGuardThatHoldsBackEveryFrameSaysSoAfterTwoSecondsAndWhenItLetsThrough();
  void aCalibrationThatCannotFinishSaysSo_data();
  void aCalibrationThatCannotFinishSaysSo();
  void mutedCellsPressNothingAndStayWithThePicture();
};

void EngineTest::startUpDoesNotWaitForTheSource() {
  Rig rig(true);
  // Start-up has sent its traffic and returned; the source has not answered yet.
  QVERIFY(!rig.engine->startSettled());
  QVERIFY(!rig.engine->isConnected());
  QVERIFY(!rig.engine->tickTimer()->isActive());
  QVERIFY(!rig.sent.messages().empty());
  QVERIFY(rig.reports.settled.empty());
  rig.input->finishStart();
  QCoreApplication::processEvents();
  QCOMPARE(rig.reports.settled, std::vector<bool>{true});
  QCOMPARE(rig.reports.statusText, std::string("Connected"));
  QVERIFY(rig.engine->tickTimer()->isActive());
  rig.deliver(uniformFrame(128));
  QCOMPARE(rig.engine->framesBegun(), 1);
}

void EngineTest::theEndOfAFileSilencesWhatSounds() {
  Rig rig;
  rig.deliver(uniformFrame(128));  // every switch of the arc sounds
  QVERIFY(anyRemain(rig.engine->model()));
  const size_t before = rig.sent.messages().size();
  rig.input->end();
  QCoreApplication::processEvents();
  // Nothing counts the notes down any more: they end now, and nothing is left to count.
  QCOMPARE(texts(rig.sent, before), silence());
  QVERIFY(!anyRemain(rig.engine->model()));
  QCOMPARE(rig.reports.statusText, std::string("camera: end of stream"));
}

void EngineTest::aFileThatFailsIsNotRetriedButACameraIs() {
  for (const bool camera : {true, false}) {
    Rig rig;
    // Through the input menu, as a player opens a file.
    if (!camera) QVERIFY(rig.engine->selectInput("clip.mp4"));
    rig.deliver(uniformFrame(128));
    rig.input->fail("source: broke");
    QCoreApplication::processEvents();
    QVERIFY(rig.engine->inputLost());
    QCOMPARE(rig.reports.failures, std::vector<std::string>{"source: broke"});
    QCOMPARE(rig.reports.lastRetrying, camera);
    QCOMPARE(rig.engine->retryTimer()->isActive(), camera);
  }
}

void EngineTest::aLostCameraIsTriedAgainWithoutWaitingForIt() {
  Rig rig(true);
  rig.input->finishStart();
  QCoreApplication::processEvents();
  rig.deliver(uniformFrame(128));
  rig.input->fail("camera: unplugged");
  QCoreApplication::processEvents();
  QVERIFY(rig.engine->inputLost());
  // A try returns before the camera answers; the next tick starts nothing more meanwhile.
  rig.input->startError = "camera: Cannot identify device";
  rig.engine->retryInput();
  QVERIFY2(!rig.input->started && rig.input->starts == 1, "the try waited for the camera");
  rig.engine->retryInput();
  rig.input->finishStart();
  QCoreApplication::processEvents();
  QCOMPARE(rig.reports.statusText, std::string("camera: Cannot identify device"));
  QVERIFY(rig.engine->inputLost());
  QVERIFY(rig.engine->retryTimer()->isActive());
  // The next try finds it, and the picture plays on from there.
  rig.input->startError.clear();
  rig.engine->retryInput();
  QVERIFY(!rig.input->started);
  rig.input->finishStart();
  QCOMPARE(rig.input->starts, 2);
  QCoreApplication::processEvents();
  QCOMPARE(rig.reports.statusText, std::string("Connected"));
  QVERIFY(!rig.engine->inputLost());
  QVERIFY(!rig.engine->retryTimer()->isActive());
  rig.deliver(uniformFrame(128));
  rig.deliver(uniformFrame(60));
  QCOMPARE(rig.engine->framesBegun(), 3);
}

void EngineTest::eachStatusLineComesWithTheInputsState() {
  using States = std::vector<std::pair<InputState, std::string>>;
  {
    Rig rig(true);
    rig.input->finishStart();
    QCoreApplication::processEvents();
    rig.deliver(uniformFrame(128));
    rig.input->fail("camera: unplugged");
    QCoreApplication::processEvents();
    rig.input->startError = "camera: Cannot identify device";
    rig.engine->retryInput();
    rig.input->finishStart();
    QCoreApplication::processEvents();
    rig.input->startError.clear();
    rig.engine->retryInput();
    rig.input->finishStart();
    QCoreApplication::processEvents();
    rig.deliver(uniformFrame(128));
    rig.input->failGrab = true;
    rig.deliver(uniformFrame(60));
    QCOMPARE(rig.reports.statusText, std::string("capEditCopy fail."));
    QCOMPARE(rig.reports.states, (States{{InputState::Connected, ""},
                                         {InputState::Lost, "camera: unplugged"},
                                         {InputState::Lost, "camera: Cannot identify device"},
                                         {InputState::Connected, ""},
                                         {InputState::GrabFailed, "capEditCopy fail."}}));
  }
  {
    Rig rig(true);
    rig.input->startError = "camera: busy";
    rig.input->finishStart();
    QCoreApplication::processEvents();
    QCOMPARE(rig.reports.statusText, std::string("Invalid video driver."));
    QCOMPARE(rig.reports.states, (States{{InputState::NotStarted, "camera: busy"}}));
  }
  {
    Rig rig;
    rig.input->end();
    QCoreApplication::processEvents();
    QCOMPARE(rig.reports.states, (States{{InputState::Connected, ""}, {InputState::Ended, "camera: end of stream"}}));
  }
}

void EngineTest::aCaptureModeThatFailsGoesBackOrIsLost_data() {
  QTest::addColumn<bool>("previousWorks");
  QTest::newRow("back to the mode it had") << true;
  QTest::newRow("no mode works: lost and retried") << false;
}

void EngineTest::aCaptureModeThatFailsGoesBackOrIsLost() {
  QFETCH(bool, previousWorks);
  Rig rig;
  const CameraMode small{"YUY2", 320, 240, 30, 1};
  const CameraMode large{"MJPG", 1920, 1080, 30, 1};
  rig.input->modeList = {small, large};
  rig.input->mode = small;
  rig.input->failingModes = {large};
  if (!previousWorks) rig.input->failingModes.push_back(small);
  QVERIFY(rig.engine->pauseForDialog());
  const capture::CaptureError error = rig.engine->setCaptureMode(large);
  rig.engine->resumeAfterDialog();
  QVERIFY(!error.ok());
  if (previousWorks) {
    QVERIFY(rig.input->started);
    QCOMPARE(rig.input->mode, std::optional<CameraMode>(small));
    QVERIFY(rig.engine->tickTimer()->isActive());
    rig.deliver(uniformFrame(128));
    QCOMPARE(rig.engine->framesBegun(), 1);
  } else {
    // Stopped, and said so: not "Connected" over a dead camera.
    QVERIFY(!rig.input->started);
    QVERIFY(rig.engine->inputLost());
    QVERIFY(rig.engine->retryTimer()->isActive());
    QCOMPARE(rig.reports.statusText, error.message);
  }
}

void EngineTest::anOutputThatFailsToOpenLeavesTheOldOnePlaying() {
  Rig rig;
  midi::RecordingSink& old = rig.outputs[0];
  const size_t before = old.messages().size();
  rig.engine->selectOutput("broken");
  QVERIFY(rig.engine->outputOpening());  // the window goes on meanwhile
  QTRY_VERIFY(!rig.engine->outputOpening());
  QCOMPARE(rig.reports.selections, (std::vector<std::pair<std::string, bool>>{{"broken", false}}));
  QCOMPARE(rig.reports.outputMessages.back(), std::string("broken: no such port"));
  QCOMPARE(rig.engine->outputLabel(), std::string("synth"));
  // No silence for a switch that did not happen, and the old output still plays.
  QCOMPARE(old.messages().size(), before);
  rig.engine->PlayChord();
  QCOMPARE(texts(old, before), (QStringList{"90 48 60", "90 4C 60", "90 4F 60"}));
  rig.engine->selectOutput("virtual");
  QTRY_VERIFY(!rig.engine->outputOpening());
  QCOMPARE(rig.reports.selections.back(), (std::pair<std::string, bool>{"virtual", true}));
  QCOMPARE(rig.outputs.size(), size_t{2});
}

void EngineTest::anOutputWhoseServerStopsIsOpenedAgainOnceTheServerIsBack() {
  midi::RecordingSink recorded, synth, lostPort, returnedPort;
  bool lostClosed = false, returnedClosed = false;
  std::atomic<bool> serverUp{true};
  std::atomic<int> opens{0};
  auto fanOut = std::make_unique<midi::outputs::FanOutSink>();
  auto port = std::make_unique<ServerOutput>(lostPort, lostClosed);
  ServerOutput* first = port.get();
  fanOut->add({"virtual", std::move(port), nullptr, first});
  fanOut->add({"synth", std::make_unique<PassOn>(synth)});
  Environment env;
  env.input = std::make_unique<ScriptedInput>();
  env.sourceName = "camera";
  env.recorders = {&recorded};
  env.timeOfDay = [] { return 0.5; };
  env.seed = 1;
  env.output = OpenedOutput{nullptr, fanOut.get(), "virtual,synth", {}, {}};
  env.output.sink = std::move(fanOut);
  // On the rejoin opener's thread: it only builds the sink.
  env.openOneOutput = [&](const std::string& choice, std::string&) -> midi::outputs::Result<midi::outputs::FanOutSink::Output> {
    ++opens;
    auto back = std::make_unique<ServerOutput>(returnedPort, returnedClosed);
    ServerOutput* watched = back.get();
    return midi::outputs::FanOutSink::Output{choice, std::move(back), nullptr, watched};
  };
  env.jackServerRunning = [&] { return serverUp.load(); };
  Reports reports;
  {
    Engine engine(std::move(env));
    engine.setListener(&reports);
    engine.FormCreate();
    engine.setControl(Control::Program1, 5);
    QCOMPARE(texts(lostPort).last(), QString("C0 05"));

    first->serverGone = true;
    engine.setControl(Control::Program1, 6);
    QCOMPARE(texts(synth).last(), QString("C0 06"));  // the other output plays on
    QCOMPARE(texts(lostPort).last(), QString("C0 05"));
    QCoreApplication::processEvents();
    QVERIFY2(lostClosed, "the lost output closes while its server is away");
    QVERIFY(engine.hasOutput("virtual"));
    QVERIFY(engine.outputLost());
    QVERIFY(engine.outputRetryTimer()->isActive());
    QCOMPARE(engine.outputRetryTimer()->interval(), 2000);

    // While the server is away, a try opens nothing.
    serverUp = false;
    engine.retryOutputs();
    QTRY_VERIFY(!engine.outputsRejoining());
    QCOMPARE(opens.load(), 0);
    QVERIFY(engine.outputRetryTimer()->isActive());
    engine.setControl(Control::Program2, 20);
    QCOMPARE(texts(synth).last(), QString("C1 14"));

    const size_t recordedBefore = recorded.messages().size();
    serverUp = true;
    engine.retryOutputs();
    QTRY_VERIFY(!engine.outputsRejoining());
    QCOMPARE(opens.load(), 1);
    // The returned port hears the instruments first; the recordings do not.
    QStringList programs;
    for (midi::ShortMessage m : midi::SlotPrograms(engine.model())) programs << QString::fromStdString(midi::hexText(m));
    QCOMPARE(programs.first(), QString("C0 06"));
    QCOMPARE(texts(returnedPort), programs);
    QCOMPARE(recorded.messages().size(), recordedBefore);
    QVERIFY(!engine.outputLost());
    QVERIFY(!engine.outputRetryTimer()->isActive());
    engine.setControl(Control::Program3, 40);
    QCOMPARE(texts(returnedPort).last(), QString("C2 28"));
    QCOMPARE(texts(synth).last(), QString("C2 28"));
    QCOMPARE(reports.outputMessages,
             (std::vector<std::string>{"The JACK server stopped; MIDI output to cam1:cam1 is lost",
                                       "The JACK server is back; MIDI output to virtual plays again"}));
  }
  QVERIFY(returnedClosed);
}

void EngineTest::aNewerOutputChoiceDoesNotWaitForOneStillOpening_data() {
  QTest::addColumn<bool>("checkItems");
  QTest::newRow("the output menu's choice") << false;
  QTest::newRow("the output menu's check items") << true;
}

void EngineTest::aNewerOutputChoiceDoesNotWaitForOneStillOpening() {
  QFETCH(bool, checkItems);
  OpeningRig rig;
  Engine& e = *rig.engine;
  const auto choose = [&](const std::string& choice) {
    if (checkItems) e.toggleOutput(choice);
    else e.selectOutput(choice);
  };
  choose("slow");
  choose("quick");
  QVERIFY2(!rig.gate.open(), "the second choice waited for the first to open");
  QTRY_VERIFY(!e.outputOpening());
  QCOMPARE(rig.reports.selections, (std::vector<std::pair<std::string, bool>>{{"quick", true}}));
  QCOMPARE(e.outputLabel(), std::string(checkItems ? "synth,quick" : "quick"));
  QCOMPARE(rig.closed["synth"].load(), !checkItems);
  // The older choice opens at last: it is closed unused, and the newer one plays on.
  rig.gate.release();
  QTRY_VERIFY(rig.closed["slow"].load());
  QVERIFY(!rig.gate.forced());
  QCOMPARE(rig.reports.selections.size(), size_t{1});
  QVERIFY(!e.hasOutput("slow"));
  QCOMPARE(e.outputLabel(), std::string(checkItems ? "synth,quick" : "quick"));
  e.PlayChord();
  QCOMPARE(texts(rig.played["quick"]).mid(texts(rig.played["quick"]).size() - 3),
           (QStringList{"90 48 60", "90 4C 60", "90 4F 60"}));
  QVERIFY(rig.played["slow"].messages().empty());
}

void EngineTest::closingDoesNotWaitForAnOutputStillOpening() {
  for (const bool checkItem : {false, true}) {
    OpeningRig rig;
    if (checkItem) rig.engine->toggleOutput("slow");
    else rig.engine->selectOutput("slow");
    rig.engine->FormClose();
    QVERIFY2(!rig.gate.open(), "closing waited for the output to open");
    QVERIFY(rig.closed["synth"].load());
    QVERIFY(!rig.engine->outputOpening());
    // What opens after the close is closed unused; the engine goes once its opener has ended.
    rig.gate.release();
    QTRY_VERIFY(rig.closed["slow"].load());
    rig.engine.reset();
    QVERIFY(!rig.gate.forced());
    QVERIFY(rig.reports.selections.empty());
    QVERIFY(rig.played["slow"].messages().empty());
  }
}

void EngineTest::closingDoesNotWaitForALostOutputOpeningAgain() {
  midi::RecordingSink lostPort, returnedPort;
  bool lostClosed = false;
  std::atomic<bool> returnedClosed{false};
  test::Gate gate;
  auto fanOut = std::make_unique<midi::outputs::FanOutSink>();
  auto port = std::make_unique<ServerOutput>(lostPort, lostClosed);
  ServerOutput* first = port.get();
  fanOut->add({"virtual", std::move(port), nullptr, first});
  Environment env;
  env.input = std::make_unique<ScriptedInput>();
  env.sourceName = "camera";
  env.timeOfDay = [] { return 0.5; };
  env.seed = 1;
  env.output = OpenedOutput{nullptr, fanOut.get(), "virtual", {}, {}};
  env.output.sink = std::move(fanOut);
  env.openOneOutput = [&](const std::string& choice,
                          std::string&) -> midi::outputs::Result<midi::outputs::FanOutSink::Output> {
    gate.pass();
    return midi::outputs::FanOutSink::Output{choice, std::make_unique<ClosingOutput>(returnedPort, returnedClosed)};
  };
  env.jackServerRunning = [] { return true; };
  auto engine = std::make_unique<Engine>(std::move(env));
  engine->FormCreate();
  first->serverGone = true;
  engine->setControl(Control::Program1, 6);  // the send finds the server gone
  QCoreApplication::processEvents();
  QVERIFY(engine->outputLost());
  engine->retryOutputs();
  QVERIFY(engine->outputsRejoining());
  engine->FormClose();
  QVERIFY2(!gate.open(), "closing waited for the lost output to open again");
  // What opens after the close is closed unused.
  gate.release();
  QTRY_VERIFY(returnedClosed.load());
  engine.reset();
  QVERIFY(!gate.forced());
  QVERIFY(returnedPort.messages().empty());
}

void EngineTest::aDialogClosedAfterShutdownStartsNothing() {
  Rig rig;
  QVERIFY(rig.engine->pauseForDialog());
  rig.engine->FormClose();  // the window closed while the dialog was open
  rig.engine->resumeAfterDialog();
  QVERIFY(!rig.engine->tickTimer()->isActive());
  const size_t before = rig.sent.messages().size();
  rig.engine->Timer1Timer();  // a late tick touches no output
  QCOMPARE(rig.sent.messages().size(), before);
}

void EngineTest::reportsOfAReplacedSourceAreDropped() {
  Rig rig;
  ScriptedInput* old = rig.input;
  const capture::InputCallbacks oldCallbacks = old->currentCallbacks();
  QVERIFY(rig.engine->selectInput("test"));
  QVERIFY(rig.input != old);
  // The old source's last words arrive after it was replaced.
  oldCallbacks.failed({capture::CaptureError::Kind::StreamFailed, "old camera: unplugged"});
  oldCallbacks.endOfStream();
  QCoreApplication::processEvents();
  QVERIFY(!rig.engine->inputLost());
  QVERIFY(rig.input->started);
  QCOMPARE(rig.reports.statusText, std::string("Connected"));
  rig.deliver(uniformFrame(128));
  QCOMPARE(rig.engine->framesBegun(), 1);
}

void EngineTest::panicEndsEverythingAndRestoresThePrograms() {
  Rig rig;
  rig.engine->setControl(Control::Program2, 40);
  rig.engine->TestSlot(0);  // note 60 on channel 0
  const size_t before = rig.sent.messages().size();
  rig.engine->panic();
  QStringList expected{"80 3C 00"};
  for (int c = 0; c < 16; ++c)
    expected << QString("B%1 7B 00").arg(c, 1, 16).toUpper() << QString("B%1 78 00").arg(c, 1, 16).toUpper();
  const SwitchModel& model = rig.engine->model();
  expected << QString("C%1 00").arg(model.slotLead(0).Channel) << QString("C%1 28").arg(model.slotLead(1).Channel)
           << QString("C%1 20").arg(model.slotLead(2).Channel);
  QCOMPARE(texts(rig.sent, before), expected);
  QCOMPARE(rig.engine->soundingNoteCount(), size_t{0});
}

void EngineTest::panicAndGreetingProgramEveryChannelOfASlot() {
  Rig rig;
  const SwitchModel& model = rig.engine->model();
  const int32_t c0 = model.slotLead(0).Channel;
  rig.engine->setSwitchNote(5, model.Switches[5].Note, 9);  // a slot-0 switch on the drum channel
  rig.engine->setControl(Control::Program1, 11);
  const size_t before = rig.sent.messages().size();
  rig.engine->panic();
  QStringList programs;
  for (const QString& t : texts(rig.sent, before))
    if (t.startsWith('C')) programs << t;
  QCOMPARE(programs.mid(0, 2), (QStringList{QString("C%1 0B").arg(c0), "C9 0B"}));
  const midi::outputs::Greeting greeting = slotGreeting(model);
  QStringList greeted;
  for (int i = 0; i < greeting.count; ++i) greeted << QString::fromStdString(midi::hexText(greeting.messages[static_cast<size_t>(i)]));
  QCOMPARE(greeted, programs);
}

void EngineTest::theGreetingFollowsEveryChangeOfInstrumentOrLayout() {
  OpeningRig rig;  // its output is a fan-out, which holds the ports' greeting
  Engine& e = *rig.engine;
  const midi::outputs::FanOutSink* fanOut = rig.firstFanOut;
  const auto greeted = [&] {
    QStringList out;
    const midi::outputs::Greeting& g = fanOut->greeting();
    for (int i = 0; i < g.count; ++i) out << QString::fromStdString(midi::hexText(g.messages[static_cast<size_t>(i)]));
    return out;
  };
  const auto expected = [&] {
    QStringList out;
    for (midi::ShortMessage m : midi::SlotPrograms(e.model())) out << QString::fromStdString(midi::hexText(m));
    return out;
  };
  QCOMPARE(greeted(), expected());
  // Each change below changes the greeting; the notes played between them change nothing.
  const struct {
    const char* change;
    std::function<void()> make;
  } changes[] = {
      {"a slot's program", [&] { e.setControl(Control::Program2, 33); }},
      {"a layout on the drum channel", [&] { e.setControl(Control::Pattern, 8); }},
      {"a layout back on the slots' channels", [&] { e.setControl(Control::Pattern, 0); }},
      {"a switch's channel", [&] { e.setSwitchNote(5, 64, 7); }},
      {"the saved switches", [&] {
         SwitchTable table = CurrentSwitchTable(e.model());
         table[6].channel = 8;
         e.setSwitchTable(table);
       }},
  };
  for (const auto& c : changes) {
    const QStringList before = greeted();
    e.PlayChord();
    QCOMPARE(greeted(), before);
    c.make();
    QVERIFY2(greeted() != before, c.change);
    QCOMPARE(greeted(), expected());
  }
}

void EngineTest::panelValuesFollowRangesAsScrollBarsDo() {
  Rig rig;
  // After start-up: the note length runs 1..15 and sits at 7.
  QCOMPARE(rig.engine->control(Control::NoteLength).minimum, 1);
  QCOMPARE(rig.engine->control(Control::NoteLength).maximum, 15);
  QCOMPARE(rig.engine->value(Control::NoteLength), 7);
  rig.engine->setControl(Control::Threshold, 999);  // clamped, as a scroll bar clamps
  QCOMPARE(rig.engine->threshold(), 255);
  rig.engine->setRange(Control::Threshold, 0, 100);
  QCOMPARE(rig.engine->threshold(), 100);
}

// The GStreamer path end to end: started on its own thread, frames from the streaming thread,
// and a shutdown after which nothing arrives. Also the engine's part of the ThreadSanitizer stage.
void EngineTest::aRealSourceStartsOnItsOwnThreadAndPlays() {
  Environment env;
  auto opened = capture::openInput("test", capture::Reading::Live);
  QVERIFY(opened.ok());
  env.input = std::move(opened.value());
  env.sourceName = "test";
  midi::RecordingSink sent;
  env.recorders = {&sent};
  env.seed = 1;
  Reports reports;
  {
    Engine engine(std::move(env));
    engine.setListener(&reports);
    engine.FormCreate();
    QTRY_COMPARE_WITH_TIMEOUT(reports.settled, std::vector<bool>{true}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(engine.framesBegun() >= 5, 10000);
    engine.FormClose();
    const int64_t analysed = engine.framesBegun();
    QTest::qWait(200);  // frames still in flight when it closed must not be analysed
    QCOMPARE(engine.framesBegun(), analysed);
    engine.setListener(nullptr);
  }
  QCOMPARE(texts(sent).mid(static_cast<int>(sent.messages().size()) - 8), silence());
}

// A camera whose stream breaks at once: its starting thread reports the failure before the
// start's own success reaches the engine.
class BreaksAtOnce final : public capture::FrameInput {
 public:
  capture::CaptureError start(capture::InputCallbacks) override { return {}; }
  void startAsync(capture::InputCallbacks callbacks) override {
    std::thread([callbacks] {
      callbacks.failed({capture::CaptureError::Kind::StreamFailed, "camera: unplugged at once"});
      callbacks.started({});
    }).join();
  }
  void stop() override { ++stops; }
  bool takeFrameArrived() override { return false; }
  int32_t takeFramesIn() override { return 0; }
  bool GrabFrame(Frame&) override { return false; }
  const capture::SourceDescription& description() const override { return camera; }
  capture::SourceDescription camera{capture::SourceDescription::Type::Camera, "", "camera"};
  int stops = 0;
};

void EngineTest::aFailureThatOvertakesTheStartIsNotLost() {
  Environment env;
  auto input = std::make_unique<BreaksAtOnce>();
  BreaksAtOnce* breaks = input.get();
  env.input = std::move(input);
  Reports reports;
  Engine engine(std::move(env));
  engine.setListener(&reports);
  engine.FormCreate();
  QTRY_VERIFY(engine.startSettled());
  QCoreApplication::processEvents();
  // Lost and retried, not "Connected" over a stream that is gone.
  QVERIFY(engine.inputLost());
  QCOMPARE(reports.statusText, std::string("camera: unplugged at once"));
  QCOMPARE(reports.failures, std::vector<std::string>{"camera: unplugged at once"});
  QVERIFY(engine.retryTimer()->isActive());
  QCOMPARE(breaks->stops, 1);
  engine.setListener(nullptr);
}

void EngineTest::aGuardThatHoldsBackEveryFrameSaysSoAfterTwoSecondsAndWhenItLetsThrough() {
  Rig rig;
  rig.engine->setSceneGuard(true);
  rig.engine->setControl(Control::Threshold, 15);
  // Frame 1 against the white start is held as well; frame 1 is at 0 ms, frame n at (n - 1) * 66.
  std::vector<int64_t> saidAt;
  for (int32_t i = 1; i <= 40; ++i) {
    rig.deliver(rollingFlicker(i));
    rig.clock += FrameStep;
    if (rig.reports.notices.size() > saidAt.size()) saidAt.push_back(rig.engine->framesBegun());
  }
  QVERIFY(rig.engine->analysis().Guards.HeldLastFrame);
  QCOMPARE(rig.reports.notices, std::vector<RoomNotice>{RoomNotice::SceneHoldsEverything});
  QCOMPARE(saidAt, std::vector<int64_t>{32});  // 31 * 66 = 2046 ms: the first frame past 2 s
  // The lamp goes out: the next frame gets through, and that is said too.
  rig.deliver(rollingFlicker(40));
  QCOMPARE(rig.reports.notices, (std::vector<RoomNotice>{RoomNotice::SceneHoldsEverything, RoomNotice::SceneLetsThrough}));
  // Frames held for less than 2 s say nothing.
  for (int32_t i = 1; i <= 30; ++i) {
    rig.deliver(rollingFlicker(i));
    rig.clock += FrameStep;
  }
  QCOMPARE(rig.reports.notices.size(), size_t{2});
  QCOMPARE(roomNoticeText(RoomNotice::SceneHoldsEverything),
           std::string("the scene guard has held back every frame for 2 s: the picture keeps changing as a whole \u2014 a "
                       "flickering lamp?"));
}

void EngineTest::aCalibrationThatCannotFinishSaysSo_data() {
  QTest::addColumn<int32_t>("framesAfterStart");
  QTest::addColumn<bool>("said");
  // One second of learning from the frame after next: due 1133 ms after the request.
  QTest::newRow("frames keep coming: it ends, nothing said") << 60 << false;
  QTest::newRow("the camera stalls after 5 frames") << 5 << true;
  QTest::newRow("no frame at all") << 0 << true;
}

void EngineTest::aCalibrationThatCannotFinishSaysSo() {
  QFETCH(int32_t, framesAfterStart);
  QFETCH(bool, said);
  Rig rig;
  rig.deliver(uniformFrame(128));
  rig.clock += FrameStep;
  rig.engine->startCalibration(1);
  const DateTime requested = rig.clock;
  std::optional<double> saidAfterMs;
  // Four seconds of ticks every 33 ms, a frame every other tick while the camera delivers.
  for (int32_t tick = 0; tick < 120; ++tick) {
    if (tick % 2 == 0 && tick / 2 < framesAfterStart) rig.input->deliver(uniformFrame(128));
    QCoreApplication::processEvents();
    rig.engine->Timer1Timer();
    if (!saidAfterMs && !rig.reports.notices.empty()) saidAfterMs = (rig.clock - requested) * MsPerDay;
    rig.clock += 33.0 / MsPerDay;
  }
  QCOMPARE(rig.engine->calibrating(), said);
  if (!said) {
    QVERIFY(rig.reports.notices.empty());
    return;
  }
  QCOMPARE(rig.reports.notices, std::vector<RoomNotice>{RoomNotice::CalibrationOverdue});
  QVERIFY2(*saidAfterMs >= 3133 && *saidAfterMs < 3133 + 33 + 1, qPrintable(QString::number(*saidAfterMs)));
}

void EngineTest::mutedCellsPressNothingAndStayWithThePicture() {
  Rig rig;
  Engine& e = *rig.engine;
  // The lower half of the picture muted by the mouse's path over the switch map: rows 12..23.
  for (int32_t y = 60; y < 120; y += 5)
    for (int32_t x = 0; x < 160; x += 5) e.muteAt(x, y, true);
  QCOMPARE(rig.reports.mutedChanges, 12 * 32);
  e.muteAt(0, 60, true);  // already muted: no change
  QCOMPARE(rig.reports.mutedChanges, 12 * 32);
  QVERIFY(e.mutedAt(159, 119) && !e.mutedAt(159, 59));
  // The first frame darkens every cell against the white start: only the switches of the upper
  // half press, in the analysis's order.
  QStringList expected;
  for (int32_t row = 0; row < e.model().GridH; ++row)
    for (int32_t col = 0; col < e.model().GridW; ++col)
      if (const int32_t n = e.model().CellMap[row][col]; n != 0 && row < 12)
        expected << QString::asprintf("9%X %02X 60", e.model().Switches[n - 1].Channel, e.model().Switches[n - 1].Note);
  QVERIFY(!expected.empty());
  const size_t before = rig.sent.messages().size();
  rig.deliver(uniformFrame(128));
  QStringList noteOns;
  for (const QString& m : texts(rig.sent, before))
    if (m.startsWith('9')) noteOns << m;
  QCOMPARE(noteOns, expected);
  QVERIFY(expected.size() < 16);  // the arc has switches in the lower half too
  // The large switches cover the same part of the picture: the rows whose centres lie below 60.
  e.setControl(Control::SmallSwitches, 0);
  for (int32_t row = 0; row < 15; ++row) QCOMPARE(e.model().Muted[row][0] != 0, row >= 7);
  QVERIFY(rig.reports.notices.empty());
  // Muting every switch silences the instrument, and that is said at the next tick, once.
  CellMask all{};
  for (auto& row : all) row.fill(1);
  e.setMutedCells(all);
  e.Timer1Timer();
  e.Timer1Timer();
  QCOMPARE(rig.reports.notices, std::vector<RoomNotice>{RoomNotice::EverySwitchMuted});
  e.setMutedCells({});
  QVERIFY(!e.model().AnyMuted);
  e.Timer1Timer();
  e.setMutedCells(all);
  e.Timer1Timer();
  QCOMPARE(rig.reports.notices, (std::vector<RoomNotice>{RoomNotice::EverySwitchMuted, RoomNotice::EverySwitchMuted}));
}

QTEST_GUILESS_MAIN(EngineTest)
#include "EngineTest.moc"
