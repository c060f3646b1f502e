/*
 * Runs small made-up frames through the motion analyser and checks the MIDI it sends, the
 * afterimage levels, the map and the difference picture. The fixture holds one model, one analyser
 * and one recorder; a test places switches, darkens chosen cells by an exact sum and calls
 * analyse, which counts down the sounding notes and then compares the two frames. Levels and
 * remaining note times carry over from one call to the next, so the order of calls within a test
 * matters. Later tests cover the observer, odd frame sizes, a grid without cells and controller
 * switches.
 */
#include "analysis/MotionAnalyser.h"
#include "midi/MidiOut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quavomat {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Frame pixel (x, y) feeds grid column GridW - 1 - x / CellSize: the picture is mirrored.
int32_t frameXOfColumn(const SwitchModel& m, int32_t gridCol) { return (m.GridW - 1 - gridCol) * m.CellSize; }

// The size is a parameter so that tests can also build frames narrower, shorter or larger than the
// analysed 160 x 120.
Frame uniform(uint8_t value, int32_t width = 160, int32_t height = 120) {
  Frame f(width, height);
  for (int32_t y = 0; y < height; ++y) std::fill_n(f.row(y), width * 3, value);
  return f;
}

// Pixels are stored blue, green, red, and the arguments follow that order.
void setPixel(Frame& f, int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r) {
  uint8_t* p = f.row(y) + 3 * x;
  p[0] = b;
  p[1] = g;
  p[2] = r;
}

class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out.addRecorder(sent);
    useGrid(true);
  }

  // Small cells are 5 pixels wide and give a grid of 32 x 24; the others are 8 pixels wide.
  void useGrid(bool small) { model.SetGridSize(small, analyser.MapBmp); }

  void placeSwitch(int32_t index, int32_t col, int32_t row, int32_t note, int32_t channel = 0) {
    TSwitch& s = model.Switches[index];
    s.X = col;
    s.Y = row;
    s.Note = note;
    s.Channel = channel;
    // The map holds the index plus one, which keeps switch 0 apart from a cell without a switch.
    // It is addressed row first, and has to agree with X and Y in the record.
    model.CellMap[row][col] = index + 1;
  }

  // Darkens the pixels of one grid cell so that their darkenings from `base` sum to total.
  Frame withCellDarkened(const Frame& base, int32_t gridCol, int32_t gridRow, int32_t total) {
    Frame f = base;
    const int32_t cs = model.CellSize;
    const int32_t pixels = cs * cs;
    const int32_t x0 = frameXOfColumn(model, gridCol);
    for (int32_t i = 0; i < pixels; ++i) {
      // Spreads the total evenly and gives the remainder to the first pixels: 3563 over 25 pixels
      // is 142 each, with 143 for the first 13. The base must be at least that bright, or the byte
      // would wrap round.
      const int32_t d = total / pixels + (i < total % pixels ? 1 : 0);
      uint8_t* p = f.row(gridRow * cs + i / cs) + 3 * (x0 + i % cs);
      // All three channels drop by the same d, so the largest channel is d and the cell's sum is
      // exactly total.
      for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(p[ch] - d);
    }
    return f;
  }

  // One analysed frame, as the tick runs it; returns what it sent.
  std::vector<std::string> analyse(const Frame& cur, const Frame& old) {
    sent.clear();
    // The countdown comes first, so a note that runs out in this frame is stopped before any new
    // press is sent.
    MotionAnalyser::CountDownNotes(model, out);
    analyser.AnalyseFrame(cur.view(), old.view(), model, settings, out);
    return sent.texts();
  }

  SwitchModel model;
  MotionAnalyser analyser;
  AnalysisSettings settings;  // threshold 30, length 7, fixed velocity
  midi::RecordingSink sent;
  midi::MidiOut out;
  const Frame white = uniform(255);
};

TEST_F(AnalysisTest, DarkeningCountsByItsLargestChannelAndBrighteningCountsNothing) {
  settings.Threshold = 1;  // T = 25: one pixel darkening by more than 25 moves its cell
  placeSwitch(0, 31, 0, 60);  // frame pixel (0, 0) feeds grid column 31
  placeSwitch(1, 30, 0, 62);
  Frame old = uniform(100);
  Frame cur = uniform(100);
  setPixel(cur, 0, 0, 60, 90, 200);   // blue -40, green -10, red brighter
  setPixel(cur, 5, 0, 80, 80, 100);   // blue -20, green -20: 20 counts, not 40
  setPixel(cur, 6, 0, 150, 150, 150); // brighter in every channel

  // A press sends a note-off for its note and then the note-on. The first cell's one pixel counts
  // 40, above 25; the second's counts 20 and stays below.
  EXPECT_THAT(analyse(cur, old), ElementsAre("80 3C 00", "90 3C 60"));
  const uint8_t* d = analyser.DiffBmp.row(0);
  EXPECT_THAT(std::vector<uint8_t>(d + 3 * 159, d + 3 * 160), ElementsAre(40, 10, 0));  // mirrored to x 159
  EXPECT_THAT(std::vector<uint8_t>(d + 3 * 154, d + 3 * 155), ElementsAre(20, 20, 0));
  EXPECT_THAT(std::vector<uint8_t>(d + 3 * 153, d + 3 * 154), ElementsAre(0, 0, 0));
  EXPECT_EQ(analyser.Level[0][31], 15);
  EXPECT_EQ(analyser.Level[0][30], 0);
}

TEST_F(AnalysisTest, ACellMovesOnlyWhenItsSumExceedsTheThreshold) {
  placeSwitch(0, 10, 5, 60);
  // Threshold 30 on 5-pixel cells: T = 750.
  EXPECT_THAT(analyse(withCellDarkened(white, 10, 5, 25 * 30), white), IsEmpty());
  EXPECT_EQ(analyser.Level[5][10], 0);
  // The comparison is strict: a sum of exactly 750 left the cell still, while 25 * 31 = 775 moves
  // it.
  EXPECT_THAT(analyse(withCellDarkened(white, 10, 5, 25 * 31), white), ElementsAre("80 3C 00", "90 3C 60"));
  EXPECT_EQ(analyser.Level[5][10], 15);
}

TEST_F(AnalysisTest, ThresholdZeroMovesOnAnyDarkeningAndTwoFiftyFiveNever) {
  placeSwitch(0, 0, 0, 60);
  settings.Threshold = 0;
  EXPECT_THAT(analyse(withCellDarkened(white, 0, 0, 1), white), ElementsAre("80 3C 00", "90 3C 60"));
  // T becomes 255 * 25 = 6375, which is also the sum of a cell going from white to black, so it
  // can be reached but not exceeded.
  settings.Threshold = 255;
  // Ends the note pressed above; otherwise its countdown would send a note-off during the frames
  // expected to be silent.
  model.Switches[0].Remain = 0;
  const Frame black = uniform(0);
  // Fifteen frames without a press take the level from 15 down to 0, one step each.
  for (int i = 0; i < 15; ++i) EXPECT_THAT(analyse(black, white), IsEmpty());
  EXPECT_EQ(analyser.Level[0][0], 0);
}

TEST_F(AnalysisTest, VelocityFollowsTheExcessAtBothCellSizes) {
  const struct {
    const char* name;
    bool smallCells;
    int32_t sum;
    const char* noteOn;
  } cases[] = {
      {"just above the threshold", true, 775, "90 3C 05"},
      {"middle", true, 3563, "90 3C 41"},
      {"white to black", true, 6375, "90 3C 7D"},
      {"large cells, middle", false, 9120, "90 3C 41"},
      {"large cells, white to black", false, 16320, "90 3C 7D"},
  };
  settings.Velocity = true;
  for (const auto& c : cases) {
    // Each case starts from a new model and cleared levels. A cell still at full level from the
    // case before would count as busy and not press.
    SwitchModel fresh;
    model = fresh;
    analyser.Level = {};
    useGrid(c.smallCells);
    placeSwitch(0, 3, 2, 60);
    EXPECT_THAT(analyse(withCellDarkened(white, 3, 2, c.sum), white), ElementsAre("80 3C 00", c.noteOn))
        << c.name;
  }
}

TEST_F(AnalysisTest, ABusyCellPressesOnceUntilAQuietFrameRearmsIt) {
  placeSwitch(0, 4, 4, 60);
  // Each frame is 55 darker per pixel than the one before, 1375 per cell against T = 750. Four
  // steps take 220 from 255, so no byte wraps.
  const Frame f0 = white;
  const Frame f1 = withCellDarkened(f0, 4, 4, 25 * 55);
  const Frame f2 = withCellDarkened(f1, 4, 4, 25 * 55);
  const Frame f3 = withCellDarkened(f2, 4, 4, 25 * 55);
  const Frame f5 = withCellDarkened(f3, 4, 4, 25 * 55);
  const std::vector<std::string> press = {"80 3C 00", "90 3C 60"};

  EXPECT_EQ(analyse(f1, f0), press);
  EXPECT_EQ(analyser.Level[4][4], 15);
  EXPECT_THAT(analyse(f2, f1), IsEmpty());
  EXPECT_THAT(analyse(f3, f2), IsEmpty());
  EXPECT_EQ(analyser.Level[4][4], 15);
  EXPECT_THAT(analyse(f3, f3), IsEmpty());  // quiet
  EXPECT_EQ(analyser.Level[4][4], 14);
  // The single quiet frame lowered the level to 14, and any level below 15 lets the next motion
  // press again.
  EXPECT_EQ(analyse(f5, f3), press);
}

TEST_F(AnalysisTest, ThePressedNoteStopsInTheLthFrameAfterThePress) {
  placeSwitch(0, 4, 4, 60, 2);
  settings.NoteLength = 7;
  EXPECT_THAT(analyse(withCellDarkened(white, 4, 4, 25 * 100), white), ElementsAre("82 3C 00", "92 3C 60"));
  const Frame still = white;
  // The press set the count to 7; these six frames bring it to 1 in silence, and the seventh
  // reaches 0 and sends the note-off.
  for (int frame = 1; frame < 7; ++frame) EXPECT_THAT(analyse(still, still), IsEmpty()) << frame;
  EXPECT_THAT(analyse(still, still), ElementsAre("82 3C 00"));
  EXPECT_EQ(model.Switches[0].Remain, 0);
  EXPECT_THAT(analyse(still, still), IsEmpty());
}

TEST_F(AnalysisTest, CountdownNoteOffComesBeforeTheNewPressInTheSameFrame) {
  placeSwitch(0, 4, 4, 60);
  settings.NoteLength = 2;
  const Frame f1 = withCellDarkened(white, 4, 4, 25 * 100);
  analyse(f1, white);
  EXPECT_THAT(analyse(f1, f1), IsEmpty());  // quiet: one frame left, level 14
  // The first note-off is the countdown reaching 0, the second belongs to the new press. The count
  // then starts again at 2.
  EXPECT_THAT(analyse(withCellDarkened(f1, 4, 4, 25 * 100), f1), ElementsAre("80 3C 00", "80 3C 00", "90 3C 60"));
  EXPECT_EQ(model.Switches[0].Remain, 2);
}

// What an observer hears, as text, with the MIDI it sent alongside.
struct HeardEvents final : FrameObserver {
  void frameBegun(int64_t) override {}
  // Written as switch, note, velocity, channel, in decimal, unlike the hex of the MIDI texts.
  void pressed(int32_t i, int32_t note, int32_t velocity, int32_t channel) override {
    events.push_back("press " + std::to_string(i) + " " + std::to_string(note) + " " + std::to_string(velocity) + " " +
                     std::to_string(channel));
  }
  void released(int32_t i, int32_t note, int32_t channel) override {
    events.push_back("release " + std::to_string(i) + " " + std::to_string(note) + " " + std::to_string(channel));
  }
  void levels(const uint8_t*, int32_t, int32_t, int32_t) override {}
  std::vector<std::string> events;
};

TEST_F(AnalysisTest, AnObserverHearsEachPressAndCountdownNoteOffAndTheMidiStaysTheSame) {
  placeSwitch(3, 4, 4, 60, 2);
  placeSwitch(7, 9, 4, 64, 1);
  settings.NoteLength = 2;
  settings.Velocity = true;
  // The two cells get different sums, 2500 and 5000, so their velocities differ and a mix-up would
  // show.
  const Frame f1 = withCellDarkened(withCellDarkened(white, 4, 4, 25 * 100), 9, 4, 25 * 200);
  const Frame f2 = withCellDarkened(f1, 4, 4, 25 * 100);
  // The same frames without and with an observer send the same bytes.
  const std::vector<std::vector<std::string>> plain = {analyse(f1, white), analyse(f1, f1), analyse(f2, f1)};
  // The plain run leaves notes counting and levels raised. Both are cleared so that the observed
  // run starts from the same state.
  for (TSwitch& s : model.Switches) s.Remain = 0;
  analyser.Level = {};
  HeardEvents heard;
  analyser.Observer = &heard;
  std::vector<std::vector<std::string>> observed;
  std::vector<std::vector<std::string>> perFrame;
  for (auto [cur, old] : {std::pair{&f1, &white}, std::pair{&f1, &f1}, std::pair{&f2, &f1}}) {
    heard.events.clear();
    sent.clear();
    // The countdown is static and does not see the analyser's Observer, so the observer has to be
    // passed to it separately.
    MotionAnalyser::CountDownNotes(model, out, &heard);
    analyser.AnalyseFrame(cur->view(), old->view(), model, settings, out);
    observed.push_back(sent.texts());
    perFrame.push_back(heard.events);
  }
  EXPECT_EQ(observed, plain);
  // The velocities the note-ons carry: 92 3C 2A and 91 40 5F.
  EXPECT_THAT(plain[0], ElementsAre("82 3C 00", "92 3C 2A", "81 40 00", "91 40 5F"));
  // 42 comes from (2500 - 750) / 5625 * 120 + 5 = 42.3, and 95 from (5000 - 750) / 5625 * 120 + 5
  // = 95.7, both cut. The note-off sent ahead of each note-on is not reported as a release.
  EXPECT_THAT(perFrame[0], ElementsAre("press 3 60 42 2", "press 7 64 95 1"));
  EXPECT_THAT(perFrame[1], IsEmpty());
  // Both notes run out before the frame presses switch 3 again.
  EXPECT_THAT(perFrame[2], ElementsAre("release 3 60 2", "release 7 64 1", "press 3 60 42 2"));
}

TEST_F(AnalysisTest, CountdownVisitsEverySwitchRecordInIndexOrder) {
  // These switches are not entered in the cell map: the countdown goes through the records alone.
  // They are filled out of order to show that the index decides, with switch 2 before switch 47.
  model.Switches[47] = {.X = 0, .Y = 0, .Program = 0, .Note = 50, .Channel = 9, .Remain = 1};
  model.Switches[2] = {.X = 0, .Y = 0, .Program = 0, .Note = 40, .Channel = 1, .Remain = 1};
  model.Switches[5] = {.X = 0, .Y = 0, .Program = 0, .Note = 41, .Channel = 1, .Remain = 3};
  EXPECT_THAT(analyse(white, white), ElementsAre("81 28 00", "89 32 00"));
  EXPECT_EQ(model.Switches[5].Remain, 2);
}

TEST_F(AnalysisTest, PressesGoBandByBandFromTheTopAndLeftToRightWithinABand) {
  // The indexes run against the expected order: the cell in row 0 belongs to switch 2, and in row
  // 3 column 5 belongs to switch 1. Presses in index order would fail here.
  placeSwitch(0, 20, 3, 60);
  placeSwitch(1, 5, 3, 62);
  placeSwitch(2, 1, 0, 64);
  Frame cur = withCellDarkened(white, 20, 3, 25 * 100);
  cur = withCellDarkened(cur, 5, 3, 25 * 100);
  cur = withCellDarkened(cur, 1, 0, 25 * 100);
  EXPECT_THAT(analyse(cur, white),
              ElementsAre("80 40 00", "90 40 60", "80 3E 00", "90 3E 60", "80 3C 00", "90 3C 60"));
}

TEST_F(AnalysisTest, MapBytesCarryTheLevelAndTheSwitchMarks) {
  placeSwitch(0, 0, 0, 60);  // selected: SelSwitch is 0
  placeSwitch(1, 1, 0, 62);
  Frame cur = withCellDarkened(white, 0, 0, 25 * 100);
  cur = withCellDarkened(cur, 2, 0, 25 * 100);
  analyse(cur, white);
  analyse(cur, cur);
  analyse(cur, cur);
  // The level is 15 - 2 = 13 and the selected mark adds 128. The mark of 64 for other switches is
  // not added as well.
  EXPECT_EQ(analyser.MapBmp.at(0, 0), 141);  // the selected switch two frames after motion
  EXPECT_EQ(analyser.MapBmp.at(0, 1), 64);   // a quiet switch
  EXPECT_EQ(analyser.MapBmp.at(0, 2), 13);   // a plain cell fading
  analyse(withCellDarkened(cur, 2, 0, 25 * 100), cur);
  EXPECT_EQ(analyser.MapBmp.at(0, 2), 15);
}

TEST_F(AnalysisTest, TheFirstFrameIsComparedWithWhite) {
  placeSwitch(0, 0, 0, 60);
  placeSwitch(1, 31, 23, 62);
  // A drop of 75 over 25 pixels sums to 1875, above 750, so every cell lights up, though only the
  // two with switches send notes.
  const Frame scene = uniform(180);  // an ordinary mid-grey room: 75 per pixel
  EXPECT_THAT(analyse(scene, white), ElementsAre("80 3C 00", "90 3C 60", "80 3E 00", "90 3E 60"));
  for (int32_t r = 0; r < 24; ++r)
    for (int32_t c = 0; c < 32; ++c) ASSERT_EQ(analyser.Level[r][c], 15) << r << "," << c;
}

TEST_F(AnalysisTest, ANarrowFrameFeedsOnlyTheRightHandCells) {
  placeSwitch(0, 16, 0, 60);
  placeSwitch(1, 15, 0, 62);
  // A marker just right of the 80 used columns, to show that the difference picture is not written
  // there.
  std::fill_n(analyser.DiffBmp.row(0) + 3 * 80, 3, uint8_t{77});
  analyser.Level[0][0] = 9;
  const Frame old = uniform(255, 80, 120);
  const Frame cur = uniform(0, 80, 120);
  // Frame columns 0..79 feed grid columns 31 down to 16.
  EXPECT_THAT(analyse(cur, old), ElementsAre("80 3C 00", "90 3C 60"));
  EXPECT_EQ(analyser.Level[0][16], 15);
  EXPECT_EQ(analyser.Level[0][15], 0);
  // Cells the frame does not reach are still visited, and their level drops by one as in a quiet
  // frame.
  EXPECT_EQ(analyser.Level[0][0], 8);  // only fades
  EXPECT_EQ(analyser.DiffBmp.row(0)[3 * 79], 255);
  EXPECT_EQ(analyser.DiffBmp.row(0)[3 * 80], 77);  // beyond the used width: untouched
}

TEST_F(AnalysisTest, RowsAfterTheLastWholeBandAreDrawnButNeverEvaluated) {
  placeSwitch(0, 0, 23, 60);
  analyser.MapBmp.at(23, 5) = 7;
  analyser.Level[23][5] = 7;
  // 118 rows make 23 whole bands of 5 and leave 3 rows over, so the switch in row 23 sits on a
  // band that is never completed.
  const Frame old = uniform(255, 160, 118);
  const Frame cur = uniform(0, 160, 118);
  EXPECT_THAT(analyse(cur, old), IsEmpty());  // band 23 lacks its last two rows
  EXPECT_EQ(analyser.Level[22][0], 15);
  EXPECT_EQ(analyser.Level[23][0], 0);
  EXPECT_EQ(analyser.Level[23][5], 7);  // neither pressed nor faded
  EXPECT_EQ(analyser.MapBmp.at(23, 5), 7);
  EXPECT_EQ(analyser.DiffBmp.row(117)[0], 255);
  // The leftover rows' sums do not leak into the next frame's first band.
  EXPECT_THAT(analyse(old, old), IsEmpty());
  // The three leftover rows sum to 3 * 5 * 255 = 3825 in a cell. Carried over, that would exceed
  // 750 and hold the level at 15 instead of letting it fade.
  EXPECT_EQ(analyser.Level[0][0], 14);
}

TEST_F(AnalysisTest, OnlyTheTopLeftOfALargeFrameIsAnalysed) {
  placeSwitch(0, 31, 0, 60);
  Frame old = uniform(255, 320, 240);
  Frame cur = old;
  // Everything outside the top left 160 x 120 goes black while the inside stays white, so any
  // reading beyond the edge would show as motion.
  for (int32_t y = 0; y < 240; ++y)
    for (int32_t x = 0; x < 320; ++x)
      if (x >= 160 || y >= 120) setPixel(cur, x, y, 0, 0, 0);
  EXPECT_THAT(analyse(cur, old), IsEmpty());
  setPixel(cur, 0, 0, 0, 0, 0);
  setPixel(cur, 1, 0, 0, 0, 0);
  // The third pixel is needed: two give 510, three give 765, just over 750.
  setPixel(cur, 2, 0, 0, 0, 0);
  EXPECT_THAT(analyse(cur, old), ElementsAre("80 3C 00", "90 3C 60"));
}

TEST(AnalysisGuards, AFrameOnAGridWithoutCellsIsRefusedBeforeAnythingIsWritten) {
  SwitchModel model;  // no grid size set: cells of size 0
  MotionAnalyser analyser;
  midi::RecordingSink sent;
  const Frame a = uniform(255);
  const Frame b = uniform(0);
  // The exception has to come before any output, which the empty recording below confirms.
  EXPECT_THROW(analyser.AnalyseFrame(b.view(), a.view(), model, AnalysisSettings{}, sent), std::logic_error);
  EXPECT_TRUE(sent.messages().empty());
}

// A controller switch plays no note: its cell's motion goes out as a control change after the
// frame's notes, and its afterimage shows as any switch's. Alike in the vector evaluator, the
// plain loop and the guarded path (a muted cell elsewhere).
TEST_F(AnalysisTest, AControllerSwitchSendsItsMotionAndNoNote) {
  for (const char* path : {"vector", "plain", "guarded"}) {
    SCOPED_TRACE(path);
    MotionAnalyser plain(AnalysisKernel::Reference);
    // The vector and guarded rounds share the fixture's analyser, whose levels carry over. The
    // first round leaves them below 15, so the cells can press again.
    MotionAnalyser& a = std::string(path) == "plain" ? plain : analyser;
    model = {};
    model.SetGridSize(true, a.MapBmp);
    if (std::string(path) == "guarded") {
      CellMask muted{};
      // The muted corner cell holds no switch, so it selects the guarded path without changing
      // what is expected.
      muted[23][31] = 1;
      model.SetMuted(muted);
    }
    placeSwitch(0, 4, 2, 60, 1);
    placeSwitch(1, 9, 9, 64, 1);
    model.Sends[0] = {.Mode = SwitchMode::Controller, .Controller = 1, .AttackMs = 0, .ReleaseMs = 0};
    const auto run = [&](const Frame& cur, const Frame& old) {
      sent.clear();
      MotionAnalyser::CountDownNotes(model, out);
      a.AnalyseFrame(cur.view(), old.view(), model, settings, out);
      return sent.texts();
    };
    // Halfway between the threshold and the largest sum: 63; switch 1's note first.
    const Frame busy = withCellDarkened(withCellDarkened(white, 9, 9, 3563), 4, 2, 3563);
    EXPECT_THAT(run(busy, white), ElementsAre("81 40 00", "91 40 60", "B1 01 3F"));
    EXPECT_EQ(a.Level[2][4], FullLevel);
    EXPECT_EQ(a.MapBmp.at(2, 4), FullLevel + SelectedMark);
    // No note was started, so there is nothing for the countdown to stop later.
    EXPECT_EQ(model.Switches[0].Remain, 0);
    // Still again: back to 0, and the afterimage fades.
    EXPECT_THAT(run(busy, busy), ElementsAre("B1 01 00"));
    EXPECT_EQ(a.Level[2][4], FullLevel - 1);
    // The controller is already at 0 and is not sent again, and switch 1's note of 7 frames is not
    // yet due to end.
    EXPECT_THAT(run(busy, busy), IsEmpty());
  }
}

}  // namespace
}  // namespace quavomat
