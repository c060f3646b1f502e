#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "layout/Chords.h"
#include "midi/MidiOut.h"
#include "midi/outputs/Limiter.h"
#include "midi/outputs/SmfRecorder.h"
#include "midi/outputs/SynthEngine.h"
#include "midi/outputs/WavHeader.h"
#include "midi/outputs/Synth.h"
#include "midi/outputs/WavRenderer.h"
#include "TestSupport.h"

namespace quavomat::midi::outputs {
namespace {

using namespace test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The temporaries a recorder leaves in a folder: none once it has finished or failed.
std::vector<std::string> hiddenFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename().string());
  return names;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
  EXPECT_EQ(hiddenFiles(dir).size(), 1u) << "one temporary while recording";
  // A second finish, and messages after the first, leave the finished file alone.
  ASSERT_EQ(recorder.value()->finish(), std::nullopt);
  const auto size = std::filesystem::file_size(path);
  recorder.value()->send(noteOff(0, 60));
  EXPECT_EQ(recorder.value()->finish(), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_THAT(hiddenFiles(dir), ::testing::IsEmpty());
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
  EXPECT_THAT(hiddenFiles(dir), ::testing::IsEmpty()) << "nothing is created for a refused open";
}

// Two runs recording to the same name each complete a whole file of their own; the one that
// finishes last wins, and neither renames the other's work away.
TEST(SmfRecorder, TwoRecordersOfOneNameNeverShareATemporary) {
  const auto dir = freshDirectory("smf-twice");
  const auto path = dir / "take.mid";
  long long nowMs = 0;
  const ClockMs clock = [&nowMs] { return nowMs; };
  auto first = SmfRecorder::open(path.string(), clock);
  auto second = SmfRecorder::open(path.string(), clock);
  ASSERT_TRUE(first && second);
  first.value()->send(noteOn(0, 60, 96));
  second.value()->send(noteOn(0, 72, 96));
  nowMs = 1000;
  ASSERT_EQ(first.value()->finish(), std::nullopt);
  ASSERT_EQ(second.value()->finish(), std::nullopt);
  EXPECT_EQ(runForOutput({QUAVOMAT_SYSTEM_PYTHON, QUAVOMAT_READ_MIDI, path.string()}),
            "type 0 tracks 1 length_ms 1000\n0 90 48 60\n");
  EXPECT_THAT(hiddenFiles(dir), ::testing::IsEmpty());
}

// The longest name a folder can hold (255 bytes) is recorded under a temporary that still fits.
TEST(SmfRecorder, ALongLegalNameIsRecorded) {
  const auto dir = freshDirectory("smf-long");
  const auto path = dir / (std::string(251, 'n') + ".mid");
  auto recorder = SmfRecorder::open(path.string(), [] { return 0LL; });
  ASSERT_TRUE(recorder) << recorder.error().message;
  ASSERT_EQ(recorder.value()->finish(), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(path));
}

// A run that fails at start-up leaves what was there before untouched, and no temporary.
TEST(Recorders, DiscardLeavesTheExistingFileAlone) {
  const auto dir = freshDirectory("discard");
  const auto mid = dir / "take.mid", wav = dir / "take.wav";
  std::ofstream(mid) << "yesterday's take";
  std::ofstream(wav) << "yesterday's sound";
  long long nowMs = 0;
  auto smf = SmfRecorder::open(mid.string(), [&nowMs] { return nowMs; });
  auto renderer = WavRenderer::open(wav.string(), TestSoundfont, [&nowMs] { return nowMs; });
  ASSERT_TRUE(smf && renderer);
  smf.value()->send(noteOn(0, 60, 96));
  renderer.value()->send(noteOn(0, 60, 96));
  nowMs = 3000;
  renderer.value()->send(noteOff(0, 60));
  smf.value()->discard();
  renderer.value()->discard();
  smf.value().reset();
  renderer.value().reset();
  EXPECT_EQ(contents(mid), "yesterday's take");
  EXPECT_EQ(contents(wav), "yesterday's sound");
  EXPECT_THAT(hiddenFiles(dir), ::testing::IsEmpty());
}

// Names that exist and are not regular files are refused, never replaced; a symbolic link is
// written through to its file and stays a link.
TEST(Recorders, RefuseWhatIsNotARegularFile) {
  const auto dir = freshDirectory("not-files");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A device node of our own (the null device's numbers), so that no fault can replace
  // /dev/null itself; without the right to make one, /dev/null cannot be replaced anyway.
  std::string device = (dir / "null").string();
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
  fs::create_symlink(dir / "nowhere.mid", dir / "dangling.mid");
  fs::create_symlink("fifo", dir / "to-fifo.mid");
  const struct {
    const char* name;
    std::string path;
    const char* message;
  } cases[] = {
      {"a FIFO", (dir / "fifo").string(), "it is a FIFO, not a file"},
      {"a device", device, "it is a device, not a file"},
      {"a link to nothing", (dir / "dangling.mid").string(), "symbolic link to a missing file"},
      {"a link to a FIFO", (dir / "to-fifo.mid").string(), "it is a FIFO, not a file"},
  };
  const ClockMs clock = [] { return 0LL; };
  for (const auto& c : cases) {
    struct stat before {};
    ASSERT_EQ(lstat(c.path.c_str(), &before), 0) << c.name;
    auto smf = SmfRecorder::open(c.path, clock);
    ASSERT_FALSE(smf) << c.name;
    EXPECT_THAT(smf.error().message, HasSubstr(c.path)) << c.name;
    EXPECT_THAT(smf.error().message, HasSubstr(c.message)) << c.name;
    auto wav = WavRenderer::open(c.path, TestSoundfont, clock);
    ASSERT_FALSE(wav) << c.name;
    EXPECT_THAT(wav.error().message, HasSubstr(c.message)) << c.name;
    struct stat after {};
    ASSERT_EQ(lstat(c.path.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
  }
  EXPECT_THAT(hiddenFiles(dir), ::testing::IsEmpty());

  fs::create_directory(dir / "music");
  std::ofstream(dir / "music" / "take.mid") << "old";
  fs::create_symlink("music/take.mid", dir / "link.mid");
  auto through = SmfRecorder::open((dir / "link.mid").string(), clock);
  ASSERT_TRUE(through) << through.error().message;
  ASSERT_EQ(through.value()->finish(), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(dir / "link.mid"));
  EXPECT_EQ(contents(dir / "music" / "take.mid").substr(0, 4), "MThd");
  EXPECT_THAT(hiddenFiles(dir / "music"), ::testing::IsEmpty());
}

// The header's sizes on both sides of what RIFF can describe.
TEST(WavHeader, BecomesRf64PastWhatRiffHolds) {
  const auto u32 = [](const std::vector<uint8_t>& h, size_t at) {
    return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
  };
  const auto u64 = [&u32](const std::vector<uint8_t>& h, size_t at) { return u32(h, at) | uint64_t(u32(h, at + 4)) << 32; };
  const auto text = [](const std::vector<uint8_t>& h, size_t at) { return std::string(h.begin() + long(at), h.begin() + long(at) + 4); };
  const uint64_t sixHoursThirteen = uint64_t(48000) * 4 * (6 * 3600 + 13 * 60);
  const struct {
    const char* name;
    uint64_t dataBytes;
    bool rf64;
  } cases[] = {
      {"empty", 0, false},
      {"one second", 192000, false},
      {"the last size RIFF holds", RiffDataLimit - 3, false},
      {"one frame more", RiffDataLimit + 1, true},
      {"six hours thirteen minutes", sixHoursThirteen, true},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> h = wavHeader(48000, 2, c.dataBytes);
    ASSERT_EQ(h.size(), size_t(WavHeaderBytes)) << c.name;
    EXPECT_EQ(text(h, 0), c.rf64 ? "RF64" : "RIFF") << c.name;
    EXPECT_EQ(text(h, 8), "WAVE") << c.name;
    EXPECT_EQ(text(h, 12), c.rf64 ? "ds64" : "JUNK") << c.name;
    EXPECT_EQ(u32(h, 16), 28u) << c.name;
    EXPECT_EQ(text(h, 48), "fmt ") << c.name;
    EXPECT_EQ(u32(h, 56) & 0xFFFF, 1u) << c.name;
    EXPECT_EQ(u32(h, 60), 48000u) << c.name;
    EXPECT_EQ(u32(h, 64), 192000u) << c.name;
    EXPECT_EQ(text(h, 72), "data") << c.name;
    if (c.rf64) {
      EXPECT_EQ(u32(h, 4), 0xFFFFFFFFu) << c.name;
      EXPECT_EQ(u32(h, 76), 0xFFFFFFFFu) << c.name;
      EXPECT_EQ(u64(h, 20), c.dataBytes + 72) << c.name;
      EXPECT_EQ(u64(h, 28), c.dataBytes) << c.name;
      EXPECT_EQ(u64(h, 36), c.dataBytes / 4) << c.name;
    } else {
      EXPECT_EQ(u32(h, 4), c.dataBytes + 72) << c.name;
      EXPECT_EQ(u32(h, 76), c.dataBytes) << c.name;
    }
  }
  // An independent reader takes the length of a file longer than RIFF can describe from the
  // header (of a file cut short after it: the reader does not look further).
  const auto dir = freshDirectory("rf64");
  const auto path = dir / "long.wav";
  {
    std::ofstream out(path, std::ios::binary);
    const std::vector<uint8_t> h = wavHeader(48000, 2, sixHoursThirteen);
    out.write(reinterpret_cast<const char*>(h.data()), static_cast<long>(h.size()));
  }
  fs::resize_file(path, WavHeaderBytes + 4096);
  EXPECT_EQ(runForOutput({"soxi", "-s", path.string()}), std::to_string(sixHoursThirteen / 4) + "\n");
}

// The renderer's thread gives the same sound as rendering inline at each message's time: the
// scripted phrase, rendered by hand on a synthesiser of its own, sample for sample. The phrase is
// quiet, so the limiter leaves it as FluidSynth renders it.
TEST(WavRenderer, ItsThreadRendersEachMessageAtItsTime) {
  const auto dir = freshDirectory("wav-thread");
  const auto path = dir / "run.wav";
  const std::vector<Timed> script = {
      {0, programChange(0, 4)},       {0, programChange(9, 0)},       {250, noteOn(0, 60, 96)},
      {250, noteOn(0, 64, 96)},       {251, noteOn(0, 67, 96)},       {533, noteOn(9, 36, 110)},
      {700, noteOff(9, 36)},          {1250, noteOff(0, 60)},         {1250, controlChange(0, 123, 0)},
      {1250, controlChange(0, 120, 0)}, {61250, noteOn(1, 72, 40)},  {61300, noteOff(1, 72)},
  };
  const long long endMs = 62000;
  long long nowMs = 0;
  std::atomic<int> blocksOnTheSendingThread{0};
  const auto sender = std::this_thread::get_id();
  WavOptions options{.sampleRateHz = 48000, .tailMs = 500};
  options.beforeEachBlock = [&] {
    if (std::this_thread::get_id() == sender) ++blocksOnTheSendingThread;
  };
  auto renderer = WavRenderer::open(path.string(), TestSoundfont, [&nowMs] { return nowMs; }, options);
  ASSERT_TRUE(renderer) << renderer.error().message;
  MidiOut port;
  port.addRecorder(*renderer.value());
  for (const Timed& t : script) {
    nowMs = t.ms;
    port.send(t.message);
    // The last note is sent while the renderer is still in the minute of quiet before it.
    if (t.ms == 61250) {
      ASSERT_TRUE(eventually([&] { return renderer.value()->framesRendered() > 30 * 48000; }));
    }
  }
  port.removeRecorder(*renderer.value());
  nowMs = endMs;
  ASSERT_EQ(renderer.value()->finish(), std::nullopt);
  EXPECT_EQ(blocksOnTheSendingThread.load(), 0) << "rendered inline with send()";

  auto reference = SynthEngine::create(48000, TestSoundfont, DefaultGain);
  ASSERT_TRUE(reference);
  fluid_synth_t* synth = reference.value()->synth.get();
  std::vector<int16_t> expected;
  S16Converter converter;
  const auto renderTo = [&](long long frames) {
    const auto have = static_cast<long long>(expected.size() / 2);
    if (frames <= have) return;
    const auto count = static_cast<int>(frames - have);
    std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
    fluid_synth_write_float(synth, count, left.data(), 0, 1, right.data(), 0, 1);
    expected.resize(static_cast<size_t>(frames) * 2);
    converter.convert(left.data(), right.data(), count, expected.data() + 2 * have);
  };
  for (const Timed& t : script) {
    renderTo(t.ms * 48);
    reference.value()->apply(t.message);
  }
  renderTo(endMs * 48);
  renderTo(static_cast<long long>(expected.size() / 2) + 500 * 48);

  const std::string file = contents(path);
  ASSERT_EQ(file.size(), size_t(WavHeaderBytes) + expected.size() * 2);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  size_t differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto lo = static_cast<uint8_t>(file[WavHeaderBytes + 2 * i]);
    const auto hi = static_cast<uint8_t>(file[WavHeaderBytes + 2 * i + 1]);
    if (static_cast<int16_t>(lo | hi << 8) != expected[i]) ++differing;
  }
  EXPECT_EQ(differing, 0u) << "of " << expected.size() << " samples";
  const Wav wav = readWav(path);
  EXPECT_GT(wav.peak(0.3, 1.2), 300) << "the chord is there";
}

}  // namespace
}  // namespace quavomat::midi::outputs

namespace quavomat::midi::outputs {
namespace {

using namespace test;

// Peak of the louder channel in dBFS of FluidSynth's own output, before the limiter, over a
// rendering of `messages` at `gain` with a 500 ms tail.
double synthPeakDbfs(const std::vector<Timed>& messages, double gain) {
  auto engine = SynthEngine::create(48000, TestSoundfont, gain);
  EXPECT_TRUE(engine) << engine.error().message;
  if (!engine) return 0;
  float peak = 0;
  long long frames = 0;
  std::vector<float> left(1024), right(1024);
  const auto renderTo = [&](long long target) {
    while (frames < target) {
      const int count = static_cast<int>(std::min<long long>(1024, target - frames));
      fluid_synth_write_float(engine.value()->synth.get(), count, left.data(), 0, 1, right.data(), 0, 1);
      for (int i = 0; i < count; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
      frames += count;
    }
  };
  for (const Timed& t : messages) {
    renderTo(t.ms * 48);
    engine.value()->apply(t.message);
  }
  renderTo(frames + 500 * 48);
  return 20 * std::log10(std::max(static_cast<double>(peak), 1.0 / 32768));
}

// Peak of the louder channel in dBFS over a whole rendering of `messages` at `gain`.
double renderedPeakDbfs(const std::vector<Timed>& messages, double gain, const std::string& name) {
  const auto dir = freshDirectory("gain-" + name);
  const auto path = dir / "level.wav";
  long long nowMs = 0;
  auto renderer = WavRenderer::open(path.string(), TestSoundfont, [&nowMs] { return nowMs; },
                                    WavOptions{.tailMs = 500, .gain = gain});
  EXPECT_TRUE(renderer) << renderer.error().message;
  if (!renderer) return 0;
  MidiOut port;
  play(port, *renderer.value(), nowMs, messages);
  nowMs = 3000;
  EXPECT_EQ(renderer.value()->finish(), std::nullopt);
  const Wav wav = readWav(path);
  const double peak = std::max(wav.peak(0, wav.seconds()), wav.rightPeak(0, wav.seconds()));
  return 20 * std::log10(std::max(peak, 1.0) / 32768.0);
}

// The sixteen switches of the first slot in the first layout (chord 0) pressed at once.
std::vector<Timed> fullChord(int32_t velocity) {
  std::vector<Timed> messages = {{0, programChange(0, 0)}};
  for (int32_t i = 0; i < 16; ++i) messages.push_back({100, noteOn(0, ChordNote(0, i), velocity)});
  for (int32_t i = 0; i < 16; ++i) messages.push_back({2100, noteOff(0, ChordNote(0, i))});
  return messages;
}

// With this soundfont a full chord peaks about 15 dB (20 dB at velocity 127) above a single note,
// so a single note at -12 dBFS and a chord that does not clip cannot both be had. The default is
// the loudest gain, in tenths, at which even the loudest full chord of one slot stays below full
// scale in FluidSynth's own output, before the limiter (which catches the louder sums of slots).
TEST(Gain, DefaultIsTheLoudestAtWhichAFullChordDoesNotClip) {
  const std::vector<Timed> single = {{0, programChange(0, 0)}, {100, noteOn(0, 60, 96)}, {2100, noteOff(0, 60)}};
  const double singleDb = synthPeakDbfs(single, DefaultGain);
  const double chordDb = synthPeakDbfs(fullChord(96), DefaultGain);
  const double loudChordDb = synthPeakDbfs(fullChord(127), DefaultGain);
  const double louderDb = synthPeakDbfs(fullChord(127), DefaultGain + 0.1);
  std::printf("gain %s: middle C %.1f dBFS, 16-note chord %.1f dBFS, at velocity 127 %.1f dBFS (gain %s: %.1f)\n",
              gainText(DefaultGain).c_str(), singleDb, chordDb, loudChordDb, gainText(DefaultGain + 0.1).c_str(),
              louderDb);
  EXPECT_LT(loudChordDb, -0.1) << "the loudest chord does not clip";
  EXPECT_GT(louderDb, -0.05) << "a tenth more gain clips it";
  EXPECT_GT(singleDb, -21.0) << "a single note is at least 12 dB louder than at FluidSynth's own gain";
}

TEST(Gain, IsTheSameForTheLiveSynthesiserAndTheRendererAndRefusedOutsideItsRange) {
  for (double gain : {-0.1, 2.5}) {
    auto wav = WavRenderer::open((freshDirectory("gain-bad") / "x.wav").string(), TestSoundfont,
                                 [] { return 0LL; }, WavOptions{.gain = gain});
    ASSERT_FALSE(wav) << gain;
    EXPECT_THAT(wav.error().message, HasSubstr("Gain " + gainText(gain) + " is outside 0 .. 2"));
    auto synth = openSynth(SynthOptions{.soundfont = TestSoundfont, .gain = gain});
    ASSERT_FALSE(synth) << gain;
    EXPECT_THAT(synth.error().message, HasSubstr("Gain " + gainText(gain) + " is outside 0 .. 2"));
  }
  const std::vector<Timed> single = {{0, programChange(0, 0)}, {100, noteOn(0, 60, 96)}, {2100, noteOff(0, 60)}};
  EXPECT_NEAR(renderedPeakDbfs(single, 1.0, "double") - renderedPeakDbfs(single, 0.5, "half"), 6.0, 0.5)
      << "twice the gain is 6 dB louder";
}

}  // namespace
}  // namespace quavomat::midi::outputs
