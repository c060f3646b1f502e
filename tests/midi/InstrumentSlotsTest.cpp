/*
 * Checks, message by message, what changing a slot's program and auditioning a slot or chord send
 * to the MIDI port. A test lays out a SwitchModel with SetGridSize and then SetPattern, calls the
 * function under test and compares the hex text that the recorder took from MidiOut. Slots 0, 1
 * and 2 stand for switches 0..15, 16..31 and 32..47, so the channels and notes in those records
 * decide the expected bytes. A ManualScheduler replaces real time: delayed note-offs go out only
 * when a test advances it. The last test checks that scheduler on its own.
 */
#include "midi/InstrumentSlots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "layout/Chords.h"
#include "layout/Patterns.h"

namespace quavomat::midi {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each message with the scheduler's time at which it went out.
class TimedRecorder final : public MidiSink {
 public:
  explicit TimedRecorder(const ManualScheduler& clock) : clock_(clock) {}
  void send(ShortMessage message) override { log.emplace_back(clock_.nowMs(), hexText(message)); }
  std::vector<std::pair<int64_t, std::string>> log;

 private:
  // Held by reference so that each message gets the time at its sending; the scheduler must
  // outlive the recorder.
  const ManualScheduler& clock_;
};

// Member order matters here: recorder needs scheduler to exist already, and the constructor body
// can join recorder to out because both are built by then. The destructor takes the recorder off
// the port before either of them is destroyed.
class InstrumentSlotsTest : public ::testing::Test {
 protected:
  InstrumentSlotsTest() { out.addRecorder(recorder); }
  ~InstrumentSlotsTest() override { out.removeRecorder(recorder); }

  // The grid size is set before the pattern, which is laid on that grid. Clearing the log last
  // drops what SetPattern sent, so a test sees only the messages of the calls it makes afterwards.
  void Lay(bool small, int32_t pattern) {
    model.SetGridSize(small, map);
    SetPattern(pattern, 0, model, out);
    recorder.log.clear();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& entry : recorder.log) texts.push_back(entry.second);
    return texts;
  }

  SwitchModel model;
  MapBitmap map;
  ManualScheduler scheduler;
  TimedRecorder recorder{scheduler};
  MidiOut out;
};

// Builds the texts from what the records hold at the time of the call, with first and last both
// included. A later layout doesn't change a result already taken.
std::vector<std::string> NoteOffs(const SwitchModel& model, int32_t first, int32_t last) {
  std::vector<std::string> texts;
  for (int32_t i = first; i <= last; ++i) texts.push_back(hexText(noteOff(model.Switches[i].Channel, model.Switches[i].Note)));
  return texts;
}

TEST_F(InstrumentSlotsTest, StartUpProgramsAndFirstLayoutAllLandOnChannel0) {
  model.SetGridSize(true, map);
  // No pattern is laid yet, so the switch records are still zero: each of the three calls sends
  // sixteen times "80 00 00", whichever slot it is for.
  for (int32_t slot = 0; slot < 3; ++slot) SetInstrument(slot, DefaultPrograms[slot], model, out);
  SetPattern(0, 0, model, out);

  std::vector<std::string> expected;
  for (const char* program : {"C0 00", "C0 10", "C0 20"}) {
    expected.insert(expected.end(), 16, "80 00 00");
    expected.insert(expected.end(), {"B0 7B 00", "B0 78 00", program});
  }
  // SetPattern adds only the two silencing controllers, 7B and 78, on channels 0, 1, 2 and 9, and
  // no program change. The whole sequence is 3 x 19 + 8 = 65 messages.
  expected.insert(expected.end(), {"B0 7B 00", "B0 78 00", "B1 7B 00", "B1 78 00", "B2 7B 00", "B2 78 00",
                                   "B9 7B 00", "B9 78 00"});
  EXPECT_THAT(Texts(), ElementsAreArray(expected));
}

TEST_F(InstrumentSlotsTest, SlotProgramsAreEachSlotsProgramOnItsChannelNow) {
  const struct {
    const char* name;
    int32_t pattern;  // -1: before any layout, as at start-up
    std::vector<std::string> expected;
  } cases[] = {
      {"start-up: every switch on channel 0", -1, {"C0 00", "C0 10", "C0 20"}},
      {"two rows: slot 2 keeps channel 0", 3, {"C0 00", "C1 10", "C0 20"}},
      {"three rows: one channel per row", 4, {"C0 00", "C1 10", "C2 20"}},
      {"drum set after three rows: slot 0 on the drum channel", 8, {"C9 00", "C1 10", "C2 20"}},
  };
  for (const auto& c : cases) {
    SwitchModel fresh;
    fresh.SetGridSize(true, map);
    for (int32_t slot = 0; slot < 3; ++slot) SetInstrument(slot, DefaultPrograms[slot], fresh, out);
    // The drum set pattern leaves the channels of slots 1 and 2 alone, so the three rows laid
    // first are what put them on 1 and 2 in the expected C1 and C2.
    if (c.pattern == 8) SetPattern(4, 0, fresh, out);
    if (c.pattern >= 0) SetPattern(c.pattern, 0, fresh, out);
    std::vector<std::string> texts;
    for (ShortMessage m : SlotPrograms(fresh)) texts.push_back(hexText(m));
    EXPECT_THAT(texts, ElementsAreArray(c.expected)) << c.name;
  }
}

// A slot's program goes to its first switch's channel, then to each further channel its switches
// use, once each and in switch order, except a channel on which another slot's first switch lies.
// With switch 5 moved to channel 1, slot 0 sends only C0 0B, because slot 1 leads there. With
// switches 5 and 20 both on channel 9, no slot leads there, so both programs are listed and slot
// 1's, 10 hex = 16, is the last.
TEST_F(InstrumentSlotsTest, EachSlotsProgramGoesToEveryChannelItsSwitchesUse) {
  const struct {
    const char* name;
    int32_t pattern;                                 // -1: start-up, every switch on channel 0
    std::vector<std::pair<int32_t, int32_t>> moves;  // switch, channel
    std::vector<std::string> setInstrument;          // program changes of SetInstrument(0, 11)
    std::vector<std::string> programs;               // SlotPrograms() after it
    int32_t channel9Program;
  } cases[] = {
      {"start-up", -1, {}, {"C0 0B"}, {"C0 0B", "C0 10", "C0 20"}, -1},
      {"three rows", 4, {}, {"C0 0B"}, {"C0 0B", "C1 10", "C2 20"}, -1},
      {"three rows, the slot's first switch on the drum channel", 4, {{0, 9}},
       {"C9 0B", "C0 0B"}, {"C9 0B", "C0 0B", "C1 10", "C2 20"}, 11},
      {"three rows, a later switch on the drum channel", 4, {{5, 9}},
       {"C0 0B", "C9 0B"}, {"C0 0B", "C9 0B", "C1 10", "C2 20"}, 11},
      {"three rows, three channels, each once, in switch order", 4, {{3, 9}, {7, 9}, {9, 4}, {15, 4}},
       {"C0 0B", "C9 0B", "C4 0B"}, {"C0 0B", "C9 0B", "C4 0B", "C1 10", "C2 20"}, 11},
      {"three rows, a switch on slot 1's channel leaves it slot 1's", 4, {{5, 1}},
       {"C0 0B"}, {"C0 0B", "C1 10", "C2 20"}, -1},
      {"three rows, two slots share the drum channel: the later slot's program ends there", 4, {{5, 9}, {20, 9}},
       {"C0 0B", "C9 0B"}, {"C0 0B", "C9 0B", "C1 10", "C9 10", "C2 20"}, 16},
      {"start-up, the first switch on the drum channel: channel 0 stays the later slots'", -1, {{0, 9}},
       {"C9 0B"}, {"C9 0B", "C0 10", "C0 20"}, 11},
  };
  for (const auto& c : cases) {
    SwitchModel fresh;
    fresh.SetGridSize(true, map);
    for (int32_t slot = 0; slot < 3; ++slot) SetInstrument(slot, DefaultPrograms[slot], fresh, out);
    if (c.pattern >= 0) SetPattern(c.pattern, 0, fresh, out);
    // The moves come after SetPattern, which would otherwise write its own channels over them.
    for (const auto& [index, channel] : c.moves) fresh.Switches[index].Channel = channel;
    recorder.log.clear();
    SetInstrument(0, 11, fresh, out);
    // Only program changes are kept, as their text begins with C; the note-offs and controllers
    // that SetInstrument sends before them are left out.
    std::vector<std::string> changes;
    for (const std::string& t : Texts())
      if (t[0] == 'C') changes.push_back(t);
    EXPECT_THAT(changes, ElementsAreArray(c.setInstrument)) << c.name;
    // All notes off stays on the slot's channel only, as before.
    EXPECT_EQ(Texts()[16], hexText(controlChange(fresh.slotLead(0).Channel, 0x7B, 0))) << c.name;
    std::vector<std::string> texts;
    for (ShortMessage m : SlotPrograms(fresh)) texts.push_back(hexText(m));
    EXPECT_THAT(texts, ElementsAreArray(c.programs)) << c.name;
    EXPECT_EQ(ChannelProgram(9, fresh), c.channel9Program) << c.name;
  }
}

TEST_F(InstrumentSlotsTest, EveryPatternKeepsOneProgramChangePerSlot) {
  // The built-in layouts send what they always sent: each slot's program on its channel only.
  for (bool small : {true, false})
    for (int32_t pattern = 0; pattern < PatternCount; ++pattern)
      for (int32_t chord = 0; chord < ChordCount; ++chord) {
        SwitchModel fresh;
        fresh.SetGridSize(small, map);
        SetPattern(4, 0, fresh, out);  // an older layout's channels left under the switches a pattern leaves out
        SetPattern(pattern, chord, fresh, out);
        std::vector<ShortMessage> expected;
        // No SetInstrument call has been made on this model, so each slot still has program 0 and
        // just the channel differs.
        for (int32_t slot = 0; slot < 3; ++slot) expected.push_back(programChange(fresh.slotLead(slot).Channel, 0));
        EXPECT_THAT(SlotPrograms(fresh), ElementsAreArray(expected)) << small << " " << pattern << " " << chord;
      }
}

TEST_F(InstrumentSlotsTest, ThreeRowsSlot1ChangeSilencesRow1AndProgramsChannel1) {
  Lay(true, 4);
  // A value other than zero, so that a SetInstrument that reset Remain would be noticed in the
  // loop below.
  for (TSwitch& s : model.Switches) s.Remain = 3;
  SetInstrument(1, 40, model, out);
  EXPECT_THAT(Texts(), ElementsAre("81 24 00", "81 28 00", "81 2B 00", "81 30 00", "81 34 00", "81 37 00",
                                   "81 3C 00", "81 40 00", "81 43 00", "81 48 00", "81 4C 00", "81 4F 00",
                                   "81 54 00", "81 58 00", "81 5B 00", "81 60 00", "B1 7B 00", "B1 78 00",
                                   "C1 28"));
  // Runs over the whole table, not just slot 1, to show that its neighbours are untouched: i / 16
  // is 1 for switches 16 to 31, while 15 gives 0 and 32 gives 2.
  for (int32_t i = 0; i < SwitchCount; ++i) {
    EXPECT_EQ(model.Switches[i].Program, i / 16 == 1 ? 40 : 0) << i;
    EXPECT_EQ(model.Switches[i].Remain, 3) << i;
  }
}

// Each note-off takes the channel of its own switch record, while the controllers and the program
// follow the slot's first switch. Here switches 0..14 lie on channel 0 and switch 15 already on
// channel 1, hence the single 81 among the 80s.
TEST_F(InstrumentSlotsTest, ColumnsOnLargeCellsSendSwitch15sNoteOffOnChannel1ButProgramOnChannel0) {
  Lay(false, 5);
  SetInstrument(0, 16, model, out);
  std::vector<std::string> expected{"80 24 00", "80 28 00", "80 2B 00", "80 30 00", "80 34 00",
                                    "80 37 00", "80 3C 00", "80 40 00", "80 43 00", "80 48 00",
                                    "80 4C 00", "80 4F 00", "80 54 00", "80 58 00", "80 5B 00",
                                    "81 24 00", "B0 7B 00", "B0 78 00", "C0 10"};
  EXPECT_THAT(Texts(), ElementsAreArray(expected));
}

TEST_F(InstrumentSlotsTest, FewerThan16SwitchesStillSend16NoteOffsFromWhatTheRecordsHold) {
  // Scale on a fresh table: records 8 .. 15 are still zero.
  Lay(true, 7);
  SetInstrument(0, 5, model, out);
  std::vector<std::string> expected{"80 3C 00", "80 3E 00", "80 40 00", "80 41 00",
                                    "80 43 00", "80 45 00", "80 47 00", "80 48 00"};
  expected.insert(expected.end(), 8, "80 00 00");
  expected.insert(expected.end(), {"B0 7B 00", "B0 78 00", "C0 05"});
  EXPECT_THAT(Texts(), ElementsAreArray(expected));

  // Five points after the columns: records 5 .. 15 keep the columns' notes and channels.
  model = SwitchModel{};
  Lay(false, 5);
  // Taken before the next layout, so that it holds the columns' values; read after it, the
  // comparison would pass even if the records had been changed.
  const auto leftOver = NoteOffs(model, 5, 15);
  Lay(false, 6);
  SetInstrument(0, 5, model, out);
  expected = {"80 3E 00", "80 40 00", "80 3C 00", "80 30 00", "80 37 00"};
  expected.insert(expected.end(), leftOver.begin(), leftOver.end());
  expected.insert(expected.end(), {"B0 7B 00", "B0 78 00", "C0 05"});
  EXPECT_THAT(Texts(), ElementsAreArray(expected));
  // Entry 15 is record 15, after five new notes and ten left-over ones. Its channel 1 can only
  // come from the columns, which shows that the left-over part isn't merely zeros.
  EXPECT_EQ(expected[15], "81 24 00");
}

TEST_F(InstrumentSlotsTest, RefusesSlotOrProgramOutOfRangeWithoutSending) {
  Lay(true, 4);
  // Caught by hand because the message text is checked too; EXPECT_THROW further down looks at the
  // type alone.
  try {
    SetInstrument(1, 128, model, out);
    FAIL() << "program 128 accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "SetInstrument: program 128 is outside 0..127");
  }
  try {
    TestSlot(3, model, out, scheduler);
    FAIL() << "slot 3 accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "TestSlot: slot 3 is outside 0..2");
  }
  EXPECT_THROW(SetInstrument(-1, 0, model, out), std::out_of_range);
  EXPECT_THROW(PlayChord(12, out, scheduler), std::out_of_range);
  // The range check must come before the first message and before anything is scheduled, so that a
  // refused call leaves neither a sounding note nor a waiting note-off.
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_EQ(scheduler.pending(), 0);
}

TEST_F(InstrumentSlotsTest, SlotAuditionSoundsAtOnceAndStops200msLater) {
  Lay(true, 0);
  // A copy to compare with at the end: an audition must leave the switches and the cell map as
  // they were.
  const SwitchModel before = model;
  TestSlot(0, model, out, scheduler);
  EXPECT_THAT(Texts(), ElementsAre("90 3C 60"));  // before any time has passed
  // Stops one millisecond short of the 200, so the note-off is pinned to exactly 200 and not
  // merely to some time before it.
  scheduler.advanceBy(199);
  EXPECT_THAT(Texts(), ElementsAre("90 3C 60"));
  scheduler.advanceBy(1);
  using Entry = std::pair<int64_t, std::string>;
  EXPECT_THAT(recorder.log, ElementsAre(Entry{0, "90 3C 60"}, Entry{200, "80 3C 00"}));
  EXPECT_EQ(scheduler.pending(), 0);
  EXPECT_EQ(model.Switches, before.Switches);
  EXPECT_EQ(model.CellMap, before.CellMap);
}

TEST_F(InstrumentSlotsTest, SlotAuditionEndsOnItsOwnChannelWhenTheLayoutChangesMeanwhile) {
  Lay(true, 4);
  TestSlot(1, model, out, scheduler);
  scheduler.advanceBy(50);
  // The delayed note-off must use the channel remembered from the start, 1. If it read the slot's
  // channel again at 200 ms, it would send "80 3C 00" and the note on channel 1 would hang.
  SetPattern(0, 0, model, out);  // slot 1's first switch is now on channel 0
  scheduler.advanceBy(150);
  // Only the first and last messages are compared, since the layout change puts its own messages
  // between them at 50 ms.
  const std::vector<std::string> texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "91 3C 60");
  EXPECT_EQ(texts.back(), "81 3C 00");
}

TEST_F(InstrumentSlotsTest, ChordAuditionPlaysTheFourthPassOnChannel0) {
  using Entry = std::pair<int64_t, std::string>;
  const struct {
    const char* name;
    int32_t chord;
    std::vector<Entry> log;
  } cases[] = {
      {"C", 0,
       {{0, "90 48 60"}, {0, "90 4C 60"}, {0, "90 4F 60"}, {200, "80 48 00"}, {200, "80 4C 00"},
        {200, "80 4F 00"}}},
      {"Am", 9,
       {{0, "90 51 60"}, {0, "90 54 60"}, {0, "90 58 60"}, {200, "80 51 00"}, {200, "80 54 00"},
        {200, "80 58 00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a clock of its own, so its times start at 0. The expected notes are the
    // chord's triad from 48 hex = 72 upwards: chord 9 starts at 72 + 9 = 81, which is 51 hex.
    ManualScheduler clock;
    TimedRecorder timed(clock);
    MidiOut port;
    port.addRecorder(timed);
    PlayChord(c.chord, port, clock);
    clock.advanceBy(1000);
    EXPECT_THAT(timed.log, ElementsAreArray(c.log));
    port.removeRecorder(timed);
  }
}

// Auditions and switches share keys; the port's ledger says whose note a delayed note-off may end.
TEST_F(InstrumentSlotsTest, AuditionsAndSwitchesShareAKeyWithoutCuttingEachOther) {
  using Entry = std::pair<int64_t, std::string>;
  {
    SCOPED_TRACE("a second click while the first sounds retriggers and moves the note-off");
    Lay(true, 0);
    TestSlot(0, model, out, scheduler);
    scheduler.advanceBy(50);
    TestSlot(0, model, out, scheduler);
    // Runs past both 200 and 250. A note-off left over from the first click would show at 200 and
    // cut the second note after 150 ms.
    scheduler.advanceBy(400);
    EXPECT_THAT(recorder.log, ElementsAre(Entry{0, "90 3C 60"}, Entry{50, "80 3C 00"}, Entry{50, "90 3C 60"},
                                          Entry{250, "80 3C 00"}));
  }
  {
    SCOPED_TRACE("a switch that plays the key takes it over");
    Lay(true, 0);
    // The scheduler is shared by the three blocks and keeps running, so from here on times are
    // relative to t0: 450 in this block and 900 in the next.
    const int64_t t0 = scheduler.nowMs();
    TestSlot(0, model, out, scheduler);
    scheduler.advanceBy(50);
    // As a press sends it: the note stopped, then started again by the switch.
    out.midiout(0, 60, false);
    out.NoteOnVel(0, 60, 96);
    // Passes t0 + 200, when the audition's note-off falls due. It must send nothing, because the
    // key now belongs to the switch, and the note is still sounding at the end.
    scheduler.advanceBy(400);
    EXPECT_THAT(recorder.log, ElementsAre(Entry{t0, "90 3C 60"}, Entry{t0 + 50, "80 3C 00"},
                                          Entry{t0 + 50, "90 3C 60"}));
    EXPECT_TRUE(out.sounding(0, 60));
  }
  {
    SCOPED_TRACE("two quick chord auditions");
    Lay(true, 0);
    const int64_t t0 = scheduler.nowMs();
    PlayChord(0, out, scheduler);
    scheduler.advanceBy(100);
    // All three notes are stopped before any is started again, and their note-offs move from t0 +
    // 200 to t0 + 300.
    PlayChord(0, out, scheduler);
    scheduler.advanceBy(400);
    EXPECT_THAT(recorder.log,
                ElementsAre(Entry{t0, "90 48 60"}, Entry{t0, "90 4C 60"}, Entry{t0, "90 4F 60"},
                            Entry{t0 + 100, "80 48 00"}, Entry{t0 + 100, "80 4C 00"}, Entry{t0 + 100, "80 4F 00"},
                            Entry{t0 + 100, "90 48 60"}, Entry{t0 + 100, "90 4C 60"}, Entry{t0 + 100, "90 4F 60"},
                            Entry{t0 + 300, "80 48 00"}, Entry{t0 + 300, "80 4C 00"}, Entry{t0 + 300, "80 4F 00"}));
  }
}

TEST(ManualScheduler, RunsDueTasksByTimeThenBySchedulingOrder) {
  ManualScheduler scheduler;
  std::vector<std::string> ran;
  scheduler.runAfter(30, [&] { ran.push_back("30"); });
  scheduler.runAfter(10, [&] { ran.push_back("10a"); });
  // While a task runs the clock reads that task's due time, not the end of the advance. The delay
  // of 5 therefore means 15, and the delay of 0 means 10 again, after the tasks already queued for
  // 10. Both still run within the same advanceBy(20).
  scheduler.runAfter(10, [&] {
    ran.push_back("10b");
    scheduler.runAfter(5, [&] { ran.push_back("15 from 10b"); });
    scheduler.runAfter(0, [&] { ran.push_back("10 from 10b"); });
  });
  scheduler.runAfter(20, [&] { ran.push_back("20"); });

  // The limit is inclusive: the task due at exactly 20 runs, and only the one for 30 is left
  // waiting.
  scheduler.advanceBy(20);
  EXPECT_THAT(ran, ElementsAre("10a", "10b", "10 from 10b", "15 from 10b", "20"));
  EXPECT_EQ(scheduler.pending(), 1);
  EXPECT_EQ(scheduler.nowMs(), 20);
  scheduler.advanceBy(10);
  EXPECT_EQ(ran.back(), "30");
  EXPECT_EQ(scheduler.pending(), 0);
  EXPECT_THROW(scheduler.runAfter(-1, [] {}), std::invalid_argument);
}

}  // namespace
}  // namespace quavomat::midi
