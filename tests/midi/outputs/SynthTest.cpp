#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "midi/outputs/Diagnostics.h"
#include "midi/outputs/Synth.h"
#include "TestSupport.h"

namespace quavomat::midi::outputs {
namespace {

using namespace test;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(Synth, NoAudioDeviceIsSaidPlainly) {
  // Every driver is pointed at nothing, so that this holds on a machine with sound too: no JACK
  // server by this name, no sound server at this address, an ALSA configuration without devices.
  const auto dir = freshDirectory("synth-silent");
  std::ofstream(dir / "asound.conf") << "\n";
  setenv("JACK_DEFAULT_SERVER", ("quavomat-none-" + std::to_string(getpid())).c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (dir / "no-pulse").string()).c_str(), 1);
  setenv("PIPEWIRE_REMOTE", (dir / "no-pipewire").c_str(), 1);
  setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  auto synth = openSynth(SynthOptions{.soundfont = TestSoundfont});
  ASSERT_FALSE(synth);
  EXPECT_THAT(synth.error().message,
              AllOf(HasSubstr("No audio device"), HasSubstr("pulseaudio"), HasSubstr("alsa"), HasSubstr("jack")));
  EXPECT_EQ(synth.error().kind, OutputError::Kind::NoAudioDevice);
  // One the player chose is an error naming it, not silence.
  auto chosen = openSynth(SynthOptions{.soundfont = TestSoundfont, .driver = "pulseaudio"});
  ASSERT_FALSE(chosen);
  EXPECT_THAT(chosen.error().message, HasSubstr("Audio driver pulseaudio did not open (pulseaudio: "));
  EXPECT_EQ(chosen.error().kind, OutputError::Kind::Failed);
}

TEST(Synth, OpeningLeavesTheEnvironmentAlone) {
  // Outputs open on a thread of their own, beside threads that read the environment: setting it
  // is main()'s, before they start.
  const std::optional<std::string> before =
      std::getenv("JACK_NO_START_SERVER") ? std::optional<std::string>(std::getenv("JACK_NO_START_SERVER")) : std::nullopt;
  unsetenv("JACK_NO_START_SERVER");
  // The file driver is refused before any audio driver is tried.
  auto synth = openSynth(SynthOptions{.soundfont = TestSoundfont, .driver = "file"});
  ASSERT_FALSE(synth);
  EXPECT_EQ(std::getenv("JACK_NO_START_SERVER"), nullptr);
  keepJackFromStartingServers();
  EXPECT_STREQ(std::getenv("JACK_NO_START_SERVER"), "1");
  setenv("JACK_NO_START_SERVER", "yes", 1);
  keepJackFromStartingServers();  // one the user gave is kept
  EXPECT_STREQ(std::getenv("JACK_NO_START_SERVER"), "yes");
  if (before) setenv("JACK_NO_START_SERVER", before->c_str(), 1);
  else unsetenv("JACK_NO_START_SERVER");
}

TEST(Synth, BadSettingsAreRefusedNamingThem) {
  const auto dir = freshDirectory("synth-bad");
  const auto notASoundfont = (dir / "notes.sf2").string();
  std::ofstream(notASoundfont) << "not a soundfont";
  // A real soundfont's header with most of its samples missing.
  const auto cutShort = (dir / "cut.sf2").string();
  std::filesystem::copy_file(TestSoundfont, cutShort);
  std::filesystem::resize_file(cutShort, 100000);
  const struct {
    const char* name;
    SynthOptions options;
    const char* message;
  } cases[] = {
      {"missing soundfont", {.soundfont = "/nonexistent/gm.sf2"}, "/nonexistent/gm.sf2 not found"},
      {"a file that is no soundfont", {.soundfont = notASoundfont}, "notes.sf2 is not a SoundFont file (SF2 or SF3)"},
      {"a soundfont cut short", {.soundfont = cutShort}, "cut.sf2 could not be loaded: the file is damaged"},
      {"a folder", {.soundfont = dir.string()}, "is a folder, not a file"},
      {"period too short", {.soundfont = TestSoundfont, .audioPeriodFrames = 4}, "Audio period of 4 frames"},
      {"one period", {.soundfont = TestSoundfont, .periods = 1}, "period count 1"},
      {"the file driver", {.soundfont = TestSoundfont, .driver = "file"}, "Audio driver file writes a file, not sound"},
      {"unknown driver", {.soundfont = TestSoundfont, .driver = "nonesuch"}, "Audio driver nonesuch is not built into this FluidSynth"},
  };
  for (const auto& c : cases) {
    auto synth = openSynth(c.options);
    ASSERT_FALSE(synth) << c.name;
    EXPECT_THAT(synth.error().message, HasSubstr(c.message)) << c.name;
    EXPECT_EQ(synth.error().kind, OutputError::Kind::Failed) << c.name << ": an error, not a missing audio device";
    // Our words only: FluidSynth's reader explains itself in the diagnostics.
    EXPECT_THAT(synth.error().message, Not(AnyOf(HasSubstr("RIFF"), HasSubstr("ipatch"), HasSubstr("Failed to load"))))
        << c.name;
  }
  EXPECT_FALSE(checkSoundfont(TestSoundfont).has_value());
  EXPECT_EQ(checkSoundfont(notASoundfont)->message, "Soundfont " + notASoundfont + " is not a SoundFont file (SF2 or SF3)");
  auto unreadable = openSynth(SynthOptions{.soundfont = notASoundfont});
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().message, HasSubstr(notASoundfont));
}

TEST(Synth, PlaysThroughTheJackAudioDriver) {
  JackServer server;
  ASSERT_TRUE(server.ready());
  auto synth = openSynth(SynthOptions{.soundfont = TestSoundfont, .driver = "jack"});
  ASSERT_TRUE(synth) << synth.error().message;
  // Not polled: the port must already exist when openSynth returns, or jack_rec below would have
  // nothing to connect to.
  ASSERT_TRUE(server.hasPort("Quavomat-synth:left")) << runForOutput({"jack_lsp"});
  // The electric piano's middle C sustains well past the second that jack_rec records.
  synth.value()->send(programChange(0, 4));
  synth.value()->send(noteOn(0, 60, 96));
  const auto dir = freshDirectory("synth-jack");
  const auto recorded = (dir / "left.wav").string();
  ASSERT_EQ(run({"jack_rec", "-f", recorded, "-d", "1", "-b", "16", "Quavomat-synth:left"}), 0);
  const Wav wav = readWav(recorded);
  EXPECT_GT(wav.peak(0.0, 0.5), 300);
  // Middle C is 261.6 Hz. The neighbouring semitones lie near 247 and 277 Hz, so a tolerance of 3
  // Hz accepts no other note.
  EXPECT_NEAR(wav.strongestHz(0.0, 0.5, 100, 1000), 261.6, 3.0);
  // The synth was declared after the server and would be destroyed first; stopping here makes the
  // server go first, as in the port tests.
  server.stop();
}

// Through the live driver the limiter holds what would go far past full scale: the three default
// programs with the sixteen notes of the D chord each at velocity 127, the three-rows layout's
// loudest chord (+7.3 dBFS in FluidSynth's own output).
TEST(Synth, TheLiveOutputIsLimitedBelowFullScale) {
  JackServer server;
  ASSERT_TRUE(server.ready());
  auto synth = openSynth(SynthOptions{.soundfont = TestSoundfont, .driver = "jack"});
  ASSERT_TRUE(synth) << synth.error().message;
  const int32_t programs[] = {0, 16, 32};
  for (int32_t channel = 0; channel < 3; ++channel) {
    synth.value()->send(programChange(channel, programs[channel]));
    for (int32_t i = 0; i < 16; ++i) {
      const int32_t d[] = {2, 6, 9};
      synth.value()->send(noteOn(channel, 36 + d[i % 3] + 12 * (i / 3), 127));
    }
  }
  const auto dir = freshDirectory("synth-limited");
  const auto recorded = (dir / "left.wav").string();
  ASSERT_EQ(run({"jack_rec", "-f", recorded, "-d", "1", "-b", "16", "Quavomat-synth:left"}), 0);
  const Wav wav = readWav(recorded);
  // Unlimited, jack_rec's samples stop at 32764, full scale; the limiter holds them at -1 dBFS.
  EXPECT_LT(wav.peak(0.0, wav.seconds()), 0.9 * 32768) << "held at the limiter's threshold";
  EXPECT_GT(wav.peak(0.0, wav.seconds()), 0.8 * 32768) << "and loud";
  server.stop();
}

// FluidSynth would play as "cam1-synth-01", or with nothing else to play through the program
// would play silently: another program's client by our name is refused.
TEST(Synth, ATakenJackNameIsRefusedWhereJackIsWhatItWouldPlayThrough) {
  const auto dir = freshDirectory("synth-taken");
  std::ofstream(dir / "asound.conf") << "\n";
  setenv("PULSE_SERVER", ("unix:" + (dir / "no-pulse").string()).c_str(), 1);
  setenv("PIPEWIRE_REMOTE", (dir / "no-pipewire").c_str(), 1);
  setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  JackServer server;
  ASSERT_TRUE(server.ready());
  Process other({"jack_midi_dump", "cam1-synth"}, Process::Output::Discard);
  ASSERT_TRUE(eventually([&] { return server.hasPort("cam1-synth:input"); }));
  for (const char* driver : {"jack", ""}) {
    auto synth = openSynth(SynthOptions{.soundfont = TestSoundfont, .driver = driver, .clientName = "cam1"});
    ASSERT_FALSE(synth) << "driver \"" << driver << "\"";
    EXPECT_EQ(synth.error().kind, OutputError::Kind::Failed) << "driver \"" << driver << "\"";
    EXPECT_THAT(synth.error().message, HasSubstr("\"cam1-synth\" is taken by another JACK client")) << driver;
  }
  // Its own name is free: it plays.
  auto own = openSynth(SynthOptions{.soundfont = TestSoundfont, .driver = "jack", .clientName = "cam2"});
  ASSERT_TRUE(own) << own.error().message;
  own.value().reset();
  server.stop();
}

TEST(Synth, AJackServerThatStopsIsSaidOnceInOurWordsAndLibjackKeepsToTheDiagnostics) {
  std::vector<std::string> diagnostics;
  std::mutex diagnosticsMutex;
  // The handler may be called from JACK's threads, hence the lock around the list.
  setDiagnosticsHandler([&](std::string_view line) {
    std::lock_guard lock(diagnosticsMutex);
    diagnostics.emplace_back(line);
  });
  JackServer server;
  ASSERT_TRUE(server.ready());
  std::vector<std::string> losses;
  auto synth = openSynth(SynthOptions{.soundfont = TestSoundfont,
                                      .driver = "jack",
                                      .onLost = [&](const OutputError& e) { losses.push_back(e.message); }});
  ASSERT_TRUE(synth) << synth.error().message;
  synth.value()->send(noteOn(0, 60, 96));
  EXPECT_TRUE(losses.empty());
  // Capturing starts before the stop, so that whatever libjack prints about the shutdown is
  // caught.
  testing::internal::CaptureStderr();
  server.stop();
  // The watch hears the shutdown on a JACK thread; the next message after it tells.
  ASSERT_TRUE(eventually([&] {
    // The poll sends on every try, because the loss is reported through a send; several notes may
    // go out before it is.
    synth.value()->send(noteOn(0, 62, 96));
    return !losses.empty();
  }));
  // One more message after the report, to show that the loss is not announced again.
  synth.value()->send(noteOn(0, 64, 96));
  synth.value().reset();  // closing the driver's client on a dead server makes libjack talk too
  const std::string printed = testing::internal::GetCapturedStderr();
  // The handler refers to locals of this test, so it is removed before they go out of scope.
  setDiagnosticsHandler({});
  EXPECT_EQ(losses, std::vector<std::string>{"The JACK server stopped; the synthesiser plays on without sound"});
  EXPECT_EQ(printed, "") << "libjack printed on its own";
  std::lock_guard lock(diagnosticsMutex);
  EXPECT_TRUE(std::any_of(diagnostics.begin(), diagnostics.end(), [](const std::string& line) {
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    return line.rfind("jack: ", 0) == 0;
  })) << "libjack's lines went to the diagnostics";
}

TEST(Synth, FindsTheInstalledGeneralMidiSoundfont) {
  // Without an argument the function searches the machine, so this test needs a General MIDI
  // soundfont installed.
  auto found = findSoundfont();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE(std::filesystem::is_regular_file(found.value()));
  auto given = findSoundfont(TestSoundfont);
  ASSERT_TRUE(given);
  // A path given by the caller comes back unchanged.
  EXPECT_EQ(given.value(), TestSoundfont);
}

}  // namespace
}  // namespace quavomat::midi::outputs
