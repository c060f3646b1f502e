#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "midi/MidiOut.h"
#include "midi/outputs/SmfRecorder.h"
#include "midi/outputs/WavRenderer.h"
#include "TestSupport.h"

namespace quavomat::midi::outputs {
namespace {

using namespace test;
using ::testing::HasSubstr;

struct Timed {
  long long ms;
  ShortMessage message;
};

// A short phrase as the port sends it: slot programs, a layout's all-notes-off, a chord on the
// piano and a drum hit, each note stopped by a note-off.
const std::vector<Timed> phrase = {
    {0, programChange(0, 0)},         {0, programChange(9, 0)},
    {0, controlChange(0, 123, 0)},    {0, controlChange(0, 120, 0)},
    {250, noteOn(0, 60, 96)},         {250, noteOn(0, 64, 96)},
    {533, noteOn(9, 36, 110)},        {700, noteOff(9, 36)},
    {1250, noteOff(0, 60)},           {1250, noteOff(0, 64)},
    {20000, noteOn(1, 72, 40)},       {20100, noteOff(1, 72)},
};

// Plays timed messages through a port with the given recorder, on an injected clock.
template <class Recorder>
void play(MidiOut& port, Recorder& recorder, long long& nowMs, const std::vector<Timed>& messages) {
  port.addRecorder(recorder);
  for (const Timed& t : messages) {
    nowMs = t.ms;
    port.send(t.message);
  }
  port.removeRecorder(recorder);
}

TEST(SmfRecorder, IndependentReaderSeesTheSameMessagesAtTheirTimes) {
  const auto dir = freshDirectory("smf");
  const auto path = dir / "phrase.mid";
  long long nowMs = 5000;  // the session's clock need not start at 0
  auto recorder = SmfRecorder::open(path.string(), [&nowMs] { return nowMs; });
  ASSERT_TRUE(recorder) << recorder.error().message;
  MidiOut port;
  std::vector<Timed> shifted = phrase;
  for (Timed& t : shifted) t.ms += 5000;
  play(port, *recorder.value(), nowMs, shifted);
  nowMs = 5000 + 21000;
  ASSERT_EQ(recorder.value()->finish(), std::nullopt);

  std::ostringstream expected;
  expected << "type 0 tracks 1 length_ms 21000\n";
  for (const Timed& t : phrase) expected << t.ms << ' ' << hexText(t.message) << '\n';
  EXPECT_EQ(runForOutput({QUAVOMAT_SYSTEM_PYTHON, QUAVOMAT_READ_MIDI, path.string()}), expected.str());

  // FluidSynth's own file player renders it: sound where the chord plays.
  const auto rendered = dir / "fluidsynth.wav";
  ASSERT_EQ(run({"fluidsynth", "-n", "-i", "-q", "-r", "48000", "-F", rendered.string(), TestSoundfont, path.string()}), 0);
  const Wav wav = readWav(rendered);
  EXPECT_GT(wav.peak(0.3, 1.2), 300) << "no sound from the recorded chord";
}

TEST(SmfRecorder, NoFinishedLookingFileBeforeFinish) {
  const auto dir = freshDirectory("smf-part");
  const auto path = dir / "take.mid";
  long long nowMs = 0;
  auto recorder = SmfRecorder::open(path.string(), [&nowMs] { return nowMs; });
  ASSERT_TRUE(recorder) << recorder.error().message;
  recorder.value()->send(noteOn(0, 60, 96));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(dir / "take.mid.part"));
  // A second finish, and messages after the first, leave the finished file alone.
  ASSERT_EQ(recorder.value()->finish(), std::nullopt);
  const auto size = std::filesystem::file_size(path);
  recorder.value()->send(noteOff(0, 60));
  EXPECT_EQ(recorder.value()->finish(), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_FALSE(std::filesystem::exists(dir / "take.mid.part"));
}

TEST(WavRenderer, RendersTheRunInStepWithTheClock) {
  const auto dir = freshDirectory("wav");
  const auto path = dir / "run.wav";
  long long nowMs = 0;
  auto renderer = WavRenderer::open(path.string(), TestSoundfont, [&nowMs] { return nowMs; }, WavOptions{.sampleRateHz = 48000, .tailMs = 2000});
  ASSERT_TRUE(renderer) << renderer.error().message;
  MidiOut port;
  // The electric piano: the acoustic grand of this soundfont is louder at its second harmonic.
  play(port, *renderer.value(), nowMs,
       {{0, programChange(0, 4)}, {500, noteOn(0, 60, 96)}, {1500, controlChange(0, 123, 0)},
        {1500, controlChange(0, 120, 0)}, {4000, noteOn(9, 38, 100)}, {4100, noteOff(9, 38)}});
  nowMs = 5000;
  ASSERT_EQ(renderer.value()->finish(), std::nullopt);

  const Wav wav = readWav(path);
  EXPECT_EQ(wav.sampleRate, 48000);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_DOUBLE_EQ(wav.seconds(), 5.0 + 2.0) << "the run plus the tail";
  EXPECT_LE(wav.peak(0.0, 0.49), 2) << "nothing but dither before the first note";
  EXPECT_GT(wav.peak(0.55, 1.45), 300) << "the piano's middle C";
  EXPECT_NEAR(wav.strongestHz(0.6, 1.1, 100, 1000), 261.6, 3.0);
  EXPECT_LT(wav.peak(2.5, 3.9), 50) << "silent after All Notes Off and All Sound Off";
  EXPECT_GT(wav.peak(4.0, 4.3), 300) << "the snare on channel 9";
}

TEST(Recorders, RefusePathsThatCannotBeCreated) {
  const auto dir = freshDirectory("bad-paths");
  std::filesystem::create_directory(dir / "folder.mid");
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing folder", (dir / "no-such-folder" / "take.mid").string()},
      {"a folder", (dir / "folder.mid").string()},
  };
  const ClockMs clock = [] { return 0LL; };
  for (const auto& c : cases) {
    auto smf = SmfRecorder::open(c.path, clock);
    ASSERT_FALSE(smf) << c.name;
    EXPECT_THAT(smf.error().message, HasSubstr(c.path)) << c.name;
    auto wav = WavRenderer::open(c.path, TestSoundfont, clock);
    ASSERT_FALSE(wav) << c.name;
    EXPECT_THAT(wav.error().message, HasSubstr(c.path)) << c.name;
  }
  auto noSoundfont = WavRenderer::open((dir / "x.wav").string(), "/nonexistent/gm.sf2", clock);
  ASSERT_FALSE(noSoundfont);
  EXPECT_THAT(noSoundfont.error().message, HasSubstr("/nonexistent/gm.sf2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.wav.part")) << "nothing is created for a refused open";
}

}  // namespace
}  // namespace quavomat::midi::outputs
