// The fast camera: the same motions filmed at 15 and at 60 frames per second press the same
// switches in the same order, the faster never later, with notes of the same length.
#include <QCoreApplication>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "capture/ScriptedInput.h"
#include "engine/Engine.h"
#include "engine/FrameHistory.h"

using namespace quavomat;

namespace {

constexpr int32_t Cell = 5;  // the small switches the engine starts with
constexpr int32_t GridW = 32;

// How dark each switch's cell is at a moment of the film (ms); 200 is the room.
using Motion = std::function<uint8_t(int32_t switchIndex, double ms)>;

struct Played {
  double ms;
  midi::ShortMessage message;
};

class TimedSink final : public midi::MidiSink {
 public:
  explicit TimedSink(const double& clockMs) : clockMs_(clockMs) {}
  void send(midi::ShortMessage m) override { played.push_back({clockMs_, m}); }
  std::vector<Played> played;

 private:
  const double& clockMs_;
};

bool isNoteOn(midi::ShortMessage m) { return (midi::statusOf(m) & 0xF0) == 0x90 && midi::data2Of(m) != 0; }
bool isNoteOff(midi::ShortMessage m) {
  return (midi::statusOf(m) & 0xF0) == 0x80 || ((midi::statusOf(m) & 0xF0) == 0x90 && midi::data2Of(m) == 0);
}

struct Run {
  std::vector<Played> played;
  std::vector<TSwitch> switches;
  std::vector<std::vector<int>> levels;  // at each 66 ms step's first frame, per filmed switch
};
// A camera whose frames the test delivers (input), at the given rate, playing into sink on the
// test's clock.
engine::Environment scriptedCamera(TimedSink& sink, const double& clockMs, int32_t fps,
                                   capture::ScriptedInput*& input) {
  auto scripted = std::make_unique<capture::ScriptedInput>();
  input = scripted.get();
  engine::Environment env;
  env.input = std::move(scripted);
  env.sourceName = "camera";
  env.recorders = {&sink};
  env.timeOfDay = [&clockMs] { return 0.5 + clockMs / MsPerDay; };
  env.seed = 1;
  env.framesPerSecond = fps;
  return env;
}

// Films the motion over the first switches of the start-up layout for `seconds` and plays it.
Run film(const Motion& motion, int32_t fps, double seconds) {
  double clockMs = 0;
  TimedSink sink(clockMs);
  capture::ScriptedInput* input = nullptr;
  engine::Engine e(scriptedCamera(sink, clockMs, fps, input));
  e.FormCreate();
  const std::vector<TSwitch> switches(e.model().Switches.begin(), e.model().Switches.begin() + 8);
  const size_t before = sink.played.size();
  Frame frame(160, 120);
  Run run;
  for (int32_t k = 0; k * 1000.0 / fps < seconds * 1000; ++k) {
    clockMs = k * 1000.0 / fps;
    frame.reshape(160, 120, 200);
    for (int32_t i = 0; i < static_cast<int32_t>(switches.size()); ++i) {
      const uint8_t v = motion(i, clockMs);
      const TSwitch& s = switches[static_cast<size_t>(i)];
      for (int32_t y = s.Y * Cell; y < s.Y * Cell + Cell; ++y)
        std::fill_n(frame.row(y) + 3 * (GridW - 1 - s.X) * Cell, 3 * Cell, v);
    }
    input->deliver(frame);
    e.frameWork(e.now());
    if (k % engine::framesPerStep(fps) != 0) continue;
    std::vector<int>& levels = run.levels.emplace_back();
    for (const TSwitch& s : switches) levels.push_back(e.analysis().Level[s.Y][s.X]);
  }
  run.played.assign(sink.played.begin() + static_cast<ptrdiff_t>(before), sink.played.end());
  run.switches = switches;
  e.FormClose();
  return run;
}

// The first frame is compared with the white start picture, at every rate, and presses
// every switch: `from` leaves that out.
std::vector<midi::ShortMessage> noteOns(const Run& r, double fromMs = 0) {
  std::vector<midi::ShortMessage> out;
  for (const Played& p : r.played)
    if (isNoteOn(p.message) && p.ms >= fromMs) out.push_back(p.message);
  return out;
}

// A dark hand over switch i from `from` ms to `to` ms.
Motion hand(int32_t i, double from, double to = 1e9) {
  return [=](int32_t s, double ms) -> uint8_t { return s == i && ms >= from && ms < to ? 40 : 200; };
}

Motion both(Motion a, Motion b) {
  return [=](int32_t s, double ms) { return std::min(a(s, ms), b(s, ms)); };
}

}  // namespace

Q_DECLARE_METATYPE(Motion)

class FastCameraTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void sameMotionSamePresses_data();
  void sameMotionSamePresses();
  void eachFrameIsComparedOneStepBack();
  void afterAGapTheStepStartsFromTheNewPicture();
  void aLongerReachKeepsTheFramesInOrder();
  void aRateChosenWhilePlayingResumesFromTheLastPicture();
};

void FastCameraTest::sameMotionSamePresses_data() {
  QTest::addColumn<Motion>("motion");
  QTest::addColumn<int>("presses");
  QTest::newRow("a hand comes and stays") << hand(0, 230) << 1;
  QTest::newRow("a hand comes, goes and comes back") << both(hand(1, 130, 500), hand(1, 910)) << 2;
  QTest::newRow("a hand rests on a switch a long while") << hand(2, 100, 1900) << 1;
  QTest::newRow("one hand after another") << both(hand(0, 180), both(hand(3, 610), hand(5, 1170))) << 3;
  // Darkening 48 a step but only 12 a frame at 60: seen only across the whole step.
  QTest::newRow("a shadow that deepens slowly")
      << Motion([](int32_t s, double ms) -> uint8_t {
           if (s != 4 || ms < 300) return 200;
           return static_cast<uint8_t>(std::max(20.0, 200 - (ms - 300) * 0.72));
         })
      << 1;
  QTest::newRow("a hand that taps twice quickly")
      << both(hand(6, 150, 420), hand(6, 700, 950)) << 2;
}

void FastCameraTest::sameMotionSamePresses() {
  QFETCH(Motion, motion);
  QFETCH(int, presses);
  const Run slow = film(motion, 15, 2.5);
  const Run fast = film(motion, 60, 2.5);
  QCOMPARE(static_cast<int>(noteOns(slow, 1).size()), presses);
  QCOMPARE(noteOns(fast), noteOns(slow));

  // The fast run hears each press at most one step sooner, never later; each note lasts as long.
  std::vector<double> slowOn, fastOn, slowLength, fastLength;
  for (auto [run, on, length] : {std::tuple{&slow, &slowOn, &slowLength}, std::tuple{&fast, &fastOn, &fastLength}})
    for (size_t i = 0; i < run->played.size(); ++i) {
      if (!isNoteOn(run->played[i].message)) continue;
      on->push_back(run->played[i].ms);
      if (run->played[i].ms < 1) continue;  // the start's presses share notes and cut each other
      // A copy for the lambda: clang before 16 cannot capture a structured binding.
      const midi::ShortMessage pressed = run->played[i].message;
      const auto same = [&](midi::ShortMessage m) {
        return (midi::statusOf(m) & 0x0F) == (midi::statusOf(pressed) & 0x0F) &&
               midi::data1Of(m) == midi::data1Of(pressed);
      };
      for (size_t j = i + 1; j < run->played.size(); ++j)
        if (isNoteOff(run->played[j].message) && same(run->played[j].message)) {
          // A press of the same note again ends it early; only a note that ran out is measured.
          const bool pressedAgain = j + 1 < run->played.size() && isNoteOn(run->played[j + 1].message) &&
                                    same(run->played[j + 1].message);
          if (!pressedAgain) length->push_back(run->played[j].ms - run->played[i].ms);
          break;
        }
    }
  for (size_t i = 0; i < slowOn.size(); ++i) {
    QVERIFY2(fastOn[i] <= slowOn[i] + 1e-6, qPrintable(QString("press %1: %2 ms at 60, %3 at 15").arg(i).arg(fastOn[i]).arg(slowOn[i])));
    QVERIFY(fastOn[i] > slowOn[i] - 1000.0 / 15 - 1e-6);
  }
  // Afterimages fall once a step at both rates.
  QCOMPARE(fast.levels.size(), slow.levels.size());
  for (size_t k = 0; k < slow.levels.size(); ++k)
    for (size_t i = 0; i < slow.levels[k].size(); ++i)
      QVERIFY2(std::abs(fast.levels[k][i] - slow.levels[k][i]) <= 1,
               qPrintable(QString("step %1, switch %2: level %3 at 60, %4 at 15")
                              .arg(k).arg(i).arg(fast.levels[k][i]).arg(slow.levels[k][i])));
  QCOMPARE(fastLength.size(), slowLength.size());
  QVERIFY(!slowLength.empty());
  for (size_t i = 0; i < slowLength.size(); ++i)
    QVERIFY2(std::abs(fastLength[i] - slowLength[i]) < 1e-6,
             qPrintable(QString("note %1: %2 ms at 60, %3 at 15").arg(i).arg(fastLength[i]).arg(slowLength[i])));
}

void FastCameraTest::eachFrameIsComparedOneStepBack() {
  engine::FrameHistory history(4);
  for (uint8_t v = 1; v <= 6; ++v) history.advance().reshape(160, 120, v);
  QCOMPARE(int(history.newest().row(0)[0]), 6);
  QCOMPARE(int(history.previous().row(0)[0]), 2);
  // Before four frames came, the step reaches back to the white start picture.
  engine::FrameHistory fresh(4);
  fresh.advance().reshape(160, 120, 9);
  QCOMPARE(int(fresh.previous().row(0)[0]), 255);
  QCOMPARE(engine::framesPerStep(15), 1);
  QCOMPARE(engine::framesPerStep(30), 2);
  QCOMPARE(engine::framesPerStep(60), 4);
}

void FastCameraTest::afterAGapTheStepStartsFromTheNewPicture() {
  engine::FrameHistory history(2);
  history.advance().reshape(160, 120, 10);
  history.advance().reshape(160, 120, 20);
  history.advance().reshape(160, 120, 30);
  history.restartFromNewest();
  QCOMPARE(int(history.previous().row(0)[0]), 30);
  history.advance().reshape(160, 120, 40);
  QCOMPARE(int(history.previous().row(0)[0]), 30);
}

void FastCameraTest::aLongerReachKeepsTheFramesInOrder() {
  engine::FrameHistory history(2);  // 30 frames per second
  for (uint8_t v = 1; v <= 6; ++v) history.advance().reshape(160, 120, v);
  history.setReach(3);
  QCOMPARE(history.reach(), 3);
  QCOMPARE(int(history.newest().row(0)[0]), 6);
  QCOMPARE(int(history.previous().row(0)[0]), 4);
  // Steps older than the frames there were repeat the oldest one, so nothing moves there.
  QCOMPARE(int(history.stepsBack(3).row(0)[0]), 4);
  history.advance().reshape(160, 120, 7);
  history.advance().reshape(160, 120, 8);
  QCOMPARE(int(history.previous().row(0)[0]), 6);
  QCOMPARE(int(history.stepsBack(2).row(0)[0]), 4);
  history.setReach(1);
  QCOMPARE(history.Bmp.size(), size_t{3});
  QCOMPARE(int(history.newest().row(0)[0]), 8);
  QCOMPARE(int(history.previous().row(0)[0]), 6);
}

void FastCameraTest::aRateChosenWhilePlayingResumesFromTheLastPicture() {
  double clockMs = 0;
  TimedSink sink(clockMs);
  capture::ScriptedInput* input = nullptr;
  engine::Environment env = scriptedCamera(sink, clockMs, 15, input);
  const capture::CameraMode at15{"YUY2", 640, 480, 15, 1}, at30{"YUY2", 640, 480, 30, 1};
  input->modeList = {at15, at30};
  input->mode = at15;
  engine::Engine e(std::move(env));
  e.FormCreate();
  const TSwitch s = e.model().Switches[0];
  Frame room(160, 120);
  room.reshape(160, 120, 200);
  Frame touched = room;
  for (int32_t y = s.Y * Cell; y < s.Y * Cell + Cell; ++y)
    std::fill_n(touched.row(y) + 3 * (GridW - 1 - s.X) * Cell, 3 * Cell, uint8_t{40});
  const auto play = [&](const Frame& f, double stepMs) {
    clockMs += stepMs;
    input->deliver(f);
    e.frameWork(e.now());
  };
  for (int i = 0; i < 3; ++i) play(room, 66.7);

  QVERIFY(e.setFramesPerSecond(30).ok());
  QCOMPARE(input->frameRate, 30);
  QCOMPARE(input->currentMode(), std::optional<capture::CameraMode>(at30));
  QCOMPARE(e.frames().step(), 2);
  const size_t before = sink.played.size();
  play(room, 33.3);  // compared with the last picture at 15, not with white: nothing presses
  QCOMPARE(sink.played.size(), before);
  play(touched, 33.3);
  QCOMPARE(static_cast<int>(noteOns(Run{sink.played, {}, {}}, clockMs).size()), 1);
  e.FormClose();
}

QTEST_GUILESS_MAIN(FastCameraTest)
#include "FastCameraTest.moc"
