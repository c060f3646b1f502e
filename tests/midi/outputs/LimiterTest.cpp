/*
 * Tests the peak limiter on sine tones, on the synthesiser's output and on whole WAV renders. The
 * sine tests feed the limiter directly in blocks of chosen lengths and check its gain and samples.
 * The synthesiser tests render one list of timed messages twice, raw and limited, and compare the
 * two sample for sample. The last test plays the layouts through the WAV renderer and sets its
 * peaks beside those of the raw synthesiser. Message lists have to be in time order, because
 * rendering only moves forward.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "layout/Chords.h"
#include "layout/Patterns.h"
#include "layout/SwitchModel.h"
#include "midi/InstrumentSlots.h"
#include "midi/outputs/Limiter.h"
#include "midi/outputs/SynthEngine.h"
#include "midi/outputs/WavRenderer.h"
#include "TestSupport.h"

namespace quavomat::midi::outputs {
namespace {

using namespace test;

// renderEngine counts 48 frames per millisecond and the tests give lengths in frames, so this rate
// cannot change alone.
constexpr double Rate = 48000;
constexpr int FullScale = 32767;

struct Timed {
  long long ms;
  ShortMessage message;
};

// The floor keeps log10 away from zero: silence gives -180, a peak of 0.5 about -6.
double dbfs(double peak) { return 20 * std::log10(std::max(peak, 1e-9)); }

// Takes the largest distance from zero, so -0.8 beside 0.3 gives 0.8. No samples give 0.
float peakOf(const std::vector<float>& samples) {
  float p = 0;
  for (float x : samples) p = std::max(p, std::fabs(x));
  return p;
}

std::vector<float> sine(double amplitude, double hz, int frames) {
  std::vector<float> s(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) s[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / Rate));
  return s;
}

// In blocks of the given lengths in turn, as a driver's periods or the renderer's chunks come.
void limitInBlocks(PeakLimiter& limiter, std::vector<float>& left, std::vector<float>& right,
                   const std::vector<int>& blocks) {
  // The lengths repeat until the samples run out: {37, 128, 1001} goes on with 37 again, and the
  // last block is cut to what is left. The list needs a length above zero, and right must be as
  // long as left.
  size_t at = 0;
  for (size_t b = 0; at < left.size(); ++b) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), left.size() - at));
    limiter.process(left.data() + at, right.data() + at, n);
    at += static_cast<size_t>(n);
  }
}

TEST(PeakLimiter, LeavesWhatIsBelowItsThresholdAndHoldsTheRestThere) {
  struct Case {
    const char* name;
    double amplitude;  // of a 440 Hz sine, full scale 1
    bool limited;
  } cases[] = {
      {"quiet, -20 dBFS", 0.1, false},
      {"just below the threshold", PeakLimiter::Threshold * 0.999, false},
      {"at full scale", 1.0, true},
      {"twice full scale", 2.0, true},
      {"sixteen times full scale", 16.0, true},
  };
  for (const Case& c : cases) {
    const std::vector<float> input = sine(c.amplitude, 440, 24000);
    std::vector<float> left = input, right = input;
    for (float& x : right) x *= 0.5f;  // the louder channel sets the gain of both
    PeakLimiter limiter(Rate);
    limitInBlocks(limiter, left, right, {1024});
    // Compared exactly, not within a tolerance: below the threshold the limiter may not alter a
    // single bit.
    if (!c.limited) {
      EXPECT_EQ(left, input) << c.name;
      EXPECT_EQ(limiter.gain(), 1.0) << c.name;
      continue;
    }
    EXPECT_LE(peakOf(left), PeakLimiter::Threshold) << c.name;
    EXPECT_GT(peakOf(left), PeakLimiter::Threshold * 0.95f) << c.name << ": held down, not silenced";
    // The right channel went in at half the left. With a gain of its own, an input of 16 and 8
    // would have both channels held near the threshold, and the ratio of one half would be lost.
    for (size_t i = 0; i < left.size(); ++i) {
      ASSERT_FLOAT_EQ(right[i], left[i] * 0.5f) << c.name << " at " << i << ": both channels alike";
    }
  }
}

TEST(PeakLimiter, ComesBackToTheSignalAsItIsAfterALoudStretchWhateverTheBlocks) {
  // A burst at four times full scale, then two seconds of a quiet tone.
  std::vector<float> input = sine(4.0, 220, 4800);
  const std::vector<float> quiet = sine(0.05, 330, 96000);
  input.insert(input.end(), quiet.begin(), quiet.end());
  std::vector<std::vector<float>> outputs;
  // The input has 4800 + 96000 = 100800 frames, so the last case passes it all in a single call.
  for (const std::vector<int>& blocks : std::vector<std::vector<int>>{{64}, {1024}, {37, 128, 1001}, {100800}}) {
    std::vector<float> left = input, right = input;
    PeakLimiter limiter(Rate);
    limitInBlocks(limiter, left, right, blocks);
    EXPECT_LE(peakOf(left), PeakLimiter::Threshold);
    EXPECT_EQ(limiter.gain(), 1.0) << "the gain is back at 1";
    // The last half second is the tone untouched.
    EXPECT_TRUE(std::equal(left.end() - 24000, left.end(), input.end() - 24000));
    outputs.push_back(left);
  }
  // Exact equality means the limiter carries its state from call to call and that no result
  // depends on where a block ends.
  for (size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], outputs[0]) << "blocking " << i;
}

// The synthesiser's own output of timed messages, before the limiter and through it.
struct Rendering {
  std::vector<float> left, right;
};

Rendering renderEngine(const std::vector<Timed>& messages, long long endMs, bool limited) {
  auto engine = SynthEngine::create(Rate, TestSoundfont, DefaultGain);
  EXPECT_TRUE(engine) << engine.error().message;
  Rendering r;
  // ASSERT cannot be used in a function that returns a value, so a failed engine is recorded above
  // and an empty rendering goes back.
  if (!engine) return r;
  // Extends the rendering to an absolute frame. Messages at the same time render nothing between
  // them; after 0 ms, one at 100 ms first brings 4800 frames, as four chunks of 1024 and one of
  // 704.
  const auto renderTo = [&](long long frames) {
    const size_t have = r.left.size();
    if (frames <= static_cast<long long>(have)) return;
    r.left.resize(static_cast<size_t>(frames));
    r.right.resize(static_cast<size_t>(frames));
    // In the renderer's chunks: FluidSynth renders in blocks of 64 whatever it is asked for.
    for (size_t at = have; at < r.left.size(); at += 1024) {
      const int n = static_cast<int>(std::min<size_t>(1024, r.left.size() - at));
      if (limited) {
        engine.value()->render(r.left.data() + at, r.right.data() + at, n);
      } else {
        // Writes from the synthesiser itself, past the engine's render and so past the limiter,
        // with the same chunk lengths.
        fluid_synth_write_float(engine.value()->synth.get(), n, r.left.data() + at, 0, 1, r.right.data() + at, 0, 1);
      }
    }
  };
  for (const Timed& t : messages) {
    renderTo(t.ms * 48);
    // Applied after the sound up to its time is rendered, so it takes effect from that frame on.
    engine.value()->apply(t.message);
  }
  renderTo(endMs * 48);
  return r;
}

TEST(PeakLimiter, AQuietPassageOfTheSynthesiserIsBitForBitItsOwn) {
  // The three default instruments, a chord each at velocity 96 (about -5 dBFS), then a quiet
  // phrase after a loud chord that the limiter holds down.
  std::vector<Timed> quiet = {{0, programChange(0, 0)}, {0, programChange(1, 16)}, {0, programChange(2, 32)}};
  // i % 3 deals the four notes to channels 0, 1, 2 and 0; the note-offs must follow the same rule
  // to find them.
  for (int32_t i = 0; i < 4; ++i) quiet.push_back({100, noteOn(i % 3, ChordNote(0, i), 96)});
  for (int32_t i = 0; i < 4; ++i) quiet.push_back({1100, noteOff(i % 3, ChordNote(0, i))});
  std::vector<Timed> loudThenQuiet = quiet;
  for (int32_t i = 0; i < 16; ++i) loudThenQuiet.push_back({2000, noteOn(i % 3, ChordNote(3, i), 127)});
  for (int32_t i = 0; i < 16; ++i) loudThenQuiet.push_back({2500, noteOff(i % 3, ChordNote(3, i))});
  // Controller 120 is all sound off: it cuts the loud voices instead of letting them ring out, so
  // that the limiter can recover before the phrase at 4000 ms.
  loudThenQuiet.push_back({2500, controlChange(0, 120, 0)});
  loudThenQuiet.push_back({2500, controlChange(1, 120, 0)});
  loudThenQuiet.push_back({2500, controlChange(2, 120, 0)});
  loudThenQuiet.push_back({4000, noteOn(0, 67, 80)});
  loudThenQuiet.push_back({4500, noteOff(0, 67)});

  const Rendering own = renderEngine(quiet, 2000, false);
  const Rendering limited = renderEngine(quiet, 2000, true);
  // These two checks give the comparison its meaning: silence would match trivially, and a peak
  // above the threshold would rightly be changed.
  ASSERT_GT(peakOf(own.left), 0.1f) << "the chord sounds";
  ASSERT_LT(peakOf(own.left), PeakLimiter::Threshold) << "and stays below the threshold";
  EXPECT_TRUE(own.left == limited.left && own.right == limited.right) << "untouched";

  const Rendering loudOwn = renderEngine(loudThenQuiet, 5000, false);
  const Rendering loudLimited = renderEngine(loudThenQuiet, 5000, true);
  ASSERT_GT(peakOf(loudOwn.left), 1.0f) << "the loud chord would clip";
  EXPECT_LE(std::max(peakOf(loudLimited.left), peakOf(loudLimited.right)), PeakLimiter::Threshold);
  // From 3.5 s, a second after the limiter's last work, the phrase is the synthesiser's own again.
  const auto from = static_cast<long>(3.5 * Rate);
  // from is frame 168000 of 240000, so the last 1.5 s are compared, with the note at 4 s inside
  // them.
  EXPECT_TRUE(std::equal(loudLimited.left.begin() + from, loudLimited.left.end(), loudOwn.left.begin() + from));
  EXPECT_TRUE(std::equal(loudLimited.right.begin() + from, loudLimited.right.end(), loudOwn.right.begin() + from));
}

// Every layout with every chord, each slot on its layout's channel with its default program, every
// switch of the layout pressed at once at velocity 127, the loudest that --velocity sends: the
// WAV render stays below full scale, where FluidSynth's own output of the same goes past it.
TEST(PeakLimiter, NoChordOfTheDefaultInstrumentsReachesFullScaleInTheWavRender) {
  const auto dir = freshDirectory("limiter-chords");
  double worstOwn = 0, worstRendered = 0;
  std::string worstName;
  int louderThanFullScale = 0;
  for (int32_t pattern = 0; pattern < PatternCount; ++pattern) {
    for (int32_t chord = 0; chord < ChordCount; ++chord) {
      const std::string name = std::string(PatternNames[static_cast<size_t>(pattern)]) + " chord " + std::to_string(chord);
      const auto path = dir / ("p" + std::to_string(pattern) + "c" + std::to_string(chord) + ".wav");
      // The renderer's clock: the test sets it by hand, so no real time has to pass. It is
      // declared before the renderer, whose callback refers to it.
      long long nowMs = 0;
      auto renderer = WavRenderer::open(path.string(), TestSoundfont, [&nowMs] { return nowMs; },
                                        WavOptions{.tailMs = 500});
      ASSERT_TRUE(renderer) << renderer.error().message;
      RecordingSink layoutTraffic;
      SwitchModel model;
      MapBitmap map;
      model.SetGridSize(true, map);
      ASSERT_TRUE(SetPattern(pattern, chord, model, layoutTraffic)) << name;
      std::vector<Timed> messages;
      for (ShortMessage m : layoutTraffic.messages()) messages.push_back({0, m});
      for (int32_t slot = 0; slot < SlotCount; ++slot) {
        const int32_t channel = model.slotLead(slot).Channel;
        // Channel 9 is the percussion channel of General MIDI and gets no default program here.
        if (channel != 9) messages.push_back({0, programChange(channel, DefaultPrograms[static_cast<size_t>(slot)])});
      }
      // A cell holds its switch's index plus one, and cells not above zero are skipped. The set
      // keeps a switch that covers several cells from being struck more than once.
      std::set<int32_t> placed;
      for (int32_t row = 0; row < model.GridH; ++row)
        for (int32_t col = 0; col < model.GridW; ++col)
          if (model.CellMap[static_cast<size_t>(row)][static_cast<size_t>(col)] > 0)
            placed.insert(model.CellMap[static_cast<size_t>(row)][static_cast<size_t>(col)] - 1);
      // With no switch placed, the render would be silent and pass the peak check for nothing.
      ASSERT_FALSE(placed.empty()) << name;
      for (int32_t i : placed) {
        const TSwitch& s = model.Switches[static_cast<size_t>(i)];
        messages.push_back({100, noteOn(s.Channel, s.Note, 127)});
      }
      for (int32_t i : placed) {
        const TSwitch& s = model.Switches[static_cast<size_t>(i)];
        messages.push_back({1100, noteOff(s.Channel, s.Note)});
      }
      for (const Timed& t : messages) {
        // The clock moves before the send, so that the renderer finds each message's own time when
        // it asks.
        nowMs = t.ms;
        renderer.value()->send(t.message);
      }
      // 1200 ms and the 500 ms tail make the 1700 ms that renderEngine is given below, so both
      // peaks cover the same stretch.
      nowMs = 1200;
      ASSERT_EQ(renderer.value()->finish(), std::nullopt) << name;
      const Wav wav = readWav(path);
      const double rendered = std::max(wav.peak(0, wav.seconds()), wav.rightPeak(0, wav.seconds()));
      EXPECT_LT(rendered, FullScale) << name << " (" << placed.size() << " notes)";
      const Rendering own = renderEngine(messages, 1700, false);
      const double ownPeak = std::max(peakOf(own.left), peakOf(own.right));
      // A raw peak counts from 32767 / 32766 on, just above 1.
      if (ownPeak * 32766 >= FullScale) ++louderThanFullScale;
      if (ownPeak > worstOwn) worstOwn = ownPeak, worstName = name + " (" + std::to_string(placed.size()) + " notes)";
      // Brings the sample value back to a scale where 1 is full, as dbfs expects: 16384 becomes
      // 0.5.
      worstRendered = std::max(worstRendered, rendered / 32768);
    }
  }
  std::printf("%d of %d chords past full scale in FluidSynth's output; the loudest, %s, %.1f dBFS; "
              "the loudest rendered %.2f dBFS\n",
              louderThanFullScale, PatternCount * ChordCount, worstName.c_str(), dbfs(worstOwn), dbfs(worstRendered));
  // If no raw chord went past full scale, the renders would stay below it even without a limiter.
  EXPECT_GT(louderThanFullScale, 0) << "the limiter had something to do";
}

}  // namespace
}  // namespace quavomat::midi::outputs
