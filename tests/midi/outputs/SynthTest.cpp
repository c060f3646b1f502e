#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "midi/outputs/Synth.h"
#include "TestSupport.h"

namespace quavomat::midi::outputs {
namespace {

using namespace test;
using ::testing::AllOf;
using ::testing::HasSubstr;

TEST(Synth, NoAudioDeviceIsSaidPlainly) {
  // No JACK server goes by this name, and this machine has no sound card or sound server.
  setenv("JACK_DEFAULT_SERVER", ("quavomat-none-" + std::to_string(getpid())).c_str(), 1);
  auto synth = openSynth(SynthOptions{.soundfont = TestSoundfont});
  ASSERT_FALSE(synth);
  EXPECT_THAT(synth.error().message,
              AllOf(HasSubstr("No audio device"), HasSubstr("pulseaudio"), HasSubstr("alsa"), HasSubstr("jack")));
}

TEST(Synth, BadSettingsAreRefusedNamingThem) {
  const auto dir = freshDirectory("synth-bad");
  const auto notASoundfont = (dir / "notes.sf2").string();
  std::ofstream(notASoundfont) << "not a soundfont";
  const struct {
    const char* name;
    SynthOptions options;
    const char* message;
  } cases[] = {
      {"missing soundfont", {.soundfont = "/nonexistent/gm.sf2"}, "/nonexistent/gm.sf2 not found"},
      {"a file that is no soundfont", {.soundfont = notASoundfont}, "could not be loaded"},
      {"period too short", {.soundfont = TestSoundfont, .audioPeriodFrames = 4}, "Audio period of 4 frames"},
      {"one period", {.soundfont = TestSoundfont, .periods = 1}, "period count 1"},
      {"unknown driver", {.soundfont = TestSoundfont, .driver = "nonesuch"}, "Audio driver nonesuch is not built into this FluidSynth"},
  };
  for (const auto& c : cases) {
    auto synth = openSynth(c.options);
    ASSERT_FALSE(synth) << c.name;
    EXPECT_THAT(synth.error().message, HasSubstr(c.message)) << c.name;
  }
  auto unreadable = openSynth(SynthOptions{.soundfont = notASoundfont});
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().message, HasSubstr(notASoundfont));
}

TEST(Synth, PlaysThroughTheJackAudioDriver) {
  JackServer server;
  ASSERT_TRUE(server.ready());
  auto synth = openSynth(SynthOptions{.soundfont = TestSoundfont, .driver = "jack"});
  ASSERT_TRUE(synth) << synth.error().message;
  EXPECT_TRUE(server.hasPort("Quavomat:left")) << runForOutput({"jack_lsp"});
  EXPECT_TRUE(server.hasPort("Quavomat:right"));
  synth.value()->send(programChange(0, 0));
  synth.value()->send(noteOn(0, 60, 96));
  synth.value()->send(noteOff(0, 60));
}

TEST(Synth, FindsTheInstalledGeneralMidiSoundfont) {
  auto found = findSoundfont();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE(std::filesystem::is_regular_file(found.value()));
  auto given = findSoundfont(TestSoundfont);
  ASSERT_TRUE(given);
  EXPECT_EQ(given.value(), TestSoundfont);
}

}  // namespace
}  // namespace quavomat::midi::outputs
