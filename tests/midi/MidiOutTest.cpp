/*
 * Checks how MIDI short messages are packed and which ones each MidiOut operation sends. A message
 * holds the status byte lowest, then the two data bytes, and hexText prints them in that order.
 * MidiOut passes messages to one owned output and to any number of borrowed recorders, which still
 * hear them when there is no output.
 */
#include "midi/MidiOut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quavomat::midi {
namespace {

using ::testing::ElementsAre;

TEST(ShortMessage, PackedValuesAndWireBytes) {
  const struct {
    const char* name;
    ShortMessage message;
    ShortMessage packed;
    const char* bytes;
  } cases[] = {
      {"middle C on", noteOn(0, 60, 96), 0x90 + 60 * 256 + 96 * 65536, "90 3C 60"},
      {"middle C off", noteOff(0, 60), 0x80 + 60 * 256, "80 3C 00"},
      {"bass drum off", noteOff(9, 36), 0x89 + 36 * 256, "89 24 00"},
      {"velocity 100", noteOn(1, 64, 100), 0x91 + 64 * 256 + 100 * 65536, "91 40 64"},
      {"velocity 200 keeps its low 7 bits", noteOn(1, 64, 200), 0x91 + 64 * 256 + 72 * 65536, "91 40 48"},
      {"all notes off", controlChange(2, 123, 0), 0x7BB0 + 2, "B2 7B 00"},
      {"all sound off", controlChange(9, 120, 0), 0x78B0 + 9, "B9 78 00"},
      {"organ on channel 1", programChange(1, 16), 0xC1 + 16 * 256, "C1 10"},
  };
  for (const auto& c : cases) {
    // Velocity 200 is cut to seven bits: 200 - 128 = 72, or 0x48. In 0x7BB0 + 2 the low byte B2 is
    // the status with its channel, and 0x7B is controller 123.
    EXPECT_EQ(c.message, c.packed) << c.name;
    EXPECT_EQ(hexText(c.message), c.bytes) << c.name;
  }
}

class MidiOutTest : public ::testing::Test {
 protected:
  MidiOutTest() { out.addRecorder(recorder); }
  RecordingSink recorder;
  MidiOut out;
};

TEST_F(MidiOutTest, OperationsSendTheirMessagesInOrder) {
  out.midiout(0, 60, true);
  out.midiout(0, 60, false);
  out.midiout(9, 36, false);
  out.NoteOnVel(1, 64, 200);
  out.AllNotesOff(2);
  out.AllNotesOff(9);
  out.ProgramChange(1, 16);
  // midiout has no velocity argument and starts notes at 96 (0x60). AllNotesOff sends two
  // messages, controller 123 and then 120.
  EXPECT_THAT(recorder.texts(), ElementsAre("90 3C 60", "80 3C 00", "89 24 00", "91 40 48", "B2 7B 00",
                                            "B2 78 00", "B9 7B 00", "B9 78 00", "C1 10"));
}

TEST_F(MidiOutTest, OutputAndEveryRecorderSeeTheSameMessages) {
  auto live = std::make_unique<RecordingSink>();
  // The port takes ownership below and leaves live null, so this plain pointer is what reaches the
  // sink afterwards. It is valid as long as the port keeps that output.
  RecordingSink* liveView = live.get();
  out.setOutput(std::move(live));
  RecordingSink second;
  out.addRecorder(second);

  out.midiout(0, 72, true);
  // Removed between the note-on and the note-off, so second must end one message short.
  out.removeRecorder(second);
  out.midiout(0, 72, false);

  EXPECT_THAT(liveView->texts(), ElementsAre("90 48 60", "80 48 00"));
  EXPECT_THAT(recorder.texts(), ElementsAre("90 48 60", "80 48 00"));
  EXPECT_THAT(second.texts(), ElementsAre("90 48 60"));
}

TEST_F(MidiOutTest, NoOutputStillReachesRecorders) {
  out.setOutput(nullptr);
  out.midiout(0, 48, false);  // a note-off for a note not sounding goes out all the same
  EXPECT_THAT(recorder.texts(), ElementsAre("80 30 00"));
}

}  // namespace
}  // namespace quavomat::midi
