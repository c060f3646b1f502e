/*
 * Checks that an instrument written as JSON reads back equal, that a broken document is refused
 * with its file and field named, and that saving to disk leaves folders, pipes, links and
 * permissions as they should be. Builder functions make whole instruments; the round-trip cases
 * write and read them, while the refusal cases alter the text of a good one and expect one
 * particular message. The disk tests work in a directory named after the process id and count its
 * entries, so a leftover temporary file shows up as a wrong count.
 */
#include "instrument/Instrument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/RecordFile.h"
#include "layout/CellAreas.h"
#include "layout/Patterns.h"
#include "midi/MidiOut.h"

// Every call of umask in this program comes here, and is counted: the mask is process-wide, so
// a save that set it, even for a moment, would race with every thread creating a file.
namespace {
// Atomic because a call may come from any thread. The count runs over the whole program, so a test
// compares it before and after its own steps and does not expect zero.
std::atomic<int> umaskCalls{0};
}
// Goes straight to the kernel, because calling umask by name here would call this function again
// without end. The signature and noexcept have to agree with the declaration in sys/stat.h.
extern "C" mode_t umask(mode_t mask) noexcept {
  ++umaskCalls;
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace quavomat::instrument {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Three rows on the small grid with switch 17 dragged and switch 3 given another note.
Instrument EditedThreeRows() {
  // The grid size is set before the layout, since SetPattern places the switches on the grid the
  // model has at that moment.
  SwitchModel model;
  MapBitmap map;
  midi::MidiOut out;
  model.SetGridSize(true, map);
  SetPattern(4, 2, model, out);
  // CellMap is indexed by row, then column, and holds the switch number plus one, with 0 for an
  // empty cell. Switch 17 therefore leaves column 2, row 12, and its mark 18 goes to column 3, row
  // 13. The X and Y set below must name that same cell, or the map and the switch table disagree.
  model.CellMap[12][2] = 0;
  model.CellMap[13][3] = 18;
  model.Switches[17].X = 3;
  model.Switches[17].Y = 13;
  model.Switches[3].Note = 61;
  model.Switches[3].Channel = 5;
  Instrument in;
  in.pattern = 4;
  in.chord = 2;
  // Some values sit at the ends of their ranges: program 127 of 0..127, note length 15 of 1..15,
  // switch time 1 of 1..5. A limit drawn one too tight would refuse this instrument.
  in.programs = {5, 40, 127};
  in.threshold = 12;
  in.noteLength = 15;
  in.velocity = true;
  in.randomInstruments = true;
  in.switchTime = 1;
  // Red is the low byte: 0x10 red, 0xFF green, 0 blue, written as #10FF00. The three bytes differ,
  // so a swap in the writer alone or the reader alone changes the value.
  in.afterimageColour = 0x00FF10;
  // Taken last, so that the table holds the moved switch and the changed note.
  in.switches = CurrentSwitchTable(model);
  return in;
}

// Drums on the large grid: four switches on the map, the other 44 without a cell.
Instrument DrumsOnLargeGrid() {
  SwitchModel model;
  MapBitmap map;
  midi::MidiOut out;
  // False selects the large switches, a grid of 20 x 15 cells. smallSwitches below has to say the
  // same, because the reader checks columns and rows against the grid which that field names.
  model.SetGridSize(false, map);
  SetPattern(8, 0, model, out);
  Instrument in;
  in.pattern = 8;
  in.smallSwitches = false;
  in.randomChord = true;
  in.switches = CurrentSwitchTable(model);
  in.input = "rehearsal/frame%05d.png";
  // The quotes and the backslash need escaping in JSON, and the Japanese letters take several
  // bytes each in UTF-8, so this name comes back whole only if writer and reader agree on both.
  in.output = "FLUID \"Synth\" ポート\\1";
  return in;
}

// Three rows with switch 3 a controller, switch 20 another with its own times, and a curve.
Instrument ThreeRowsWithControllers(VelocityCurve curve) {
  Instrument in = EditedThreeRows();
  // Controller 0 and times of 0 ms are real settings and must not be taken for absent fields,
  // which would read back as the defaults. Switch 20 pairs a zero with the longest time allowed.
  in.switches[3].send = {.Mode = SwitchMode::Controller, .Controller = 74, .AttackMs = 0, .ReleaseMs = 1500};
  in.switches[20].send = {.Mode = SwitchMode::Controller, .Controller = 0, .AttackMs = MaxSmoothingMs, .ReleaseMs = 0};
  in.velocityCurve = curve;
  return in;
}

// One named case. The instrument is made by a function, so it is built when the test runs and not
// while the cases are being registered. The name becomes part of the test name, where GoogleTest
// accepts only letters, digits and underscores.
struct RoundTrip {
  const char* name;
  std::function<Instrument()> make;
};

class InstrumentRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Compares whole instruments, so a field that takes part in the comparison but is forgotten by
// writer or reader fails here as soon as a case gives it a value other than its default.
TEST_P(InstrumentRoundTrip, WrittenTextReadsBackTheSameInstrument) {
  const Instrument in = GetParam().make();
  const ReadResult back = parseInstrument(formatInstrument(in), "x.json");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back.value(), in);
}

// The same trip through a real file. writeInstrument returns an error or nothing, so ASSERT_FALSE
// means that the save succeeded.
TEST_P(InstrumentRoundTrip, WrittenFileReadsBackTheSameInstrument) {
  const Instrument in = GetParam().make();
  const fs::path dir = fs::temp_directory_path() / ("instrument-rt-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "a.json").string();
  ASSERT_FALSE(writeInstrument(path, in));
  const ReadResult back = readInstrument(path);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back.value(), in);
  // Only the file itself is left behind, no temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // The cases share one directory name within a process, so it is removed here and the next case
  // counts from an empty one.
  fs::remove_all(dir);
}

// A new optional field needs a case here that sets it to something other than its default: left at
// the default, it would compare equal even if it were never written.
INSTANTIATE_TEST_SUITE_P(Cases, InstrumentRoundTrip,
                         ::testing::Values(RoundTrip{"StartUpValues", [] {
                                             SwitchModel model;
                                             MapBitmap map;
                                             midi::MidiOut out;
                                             model.SetGridSize(true, map);
                                             SetPattern(0, 0, model, out);
                                             Instrument in;
                                             in.switches = CurrentSwitchTable(model);
                                             return in;
                                           }},
                                           RoundTrip{"EditedThreeRows", EditedThreeRows},
                                           RoundTrip{"ThreeRowsWithTheSceneGuard",
                                                     [] {
                                                       Instrument in = EditedThreeRows();
                                                       in.sceneGuard = true;
                                                       in.sceneShare = 25;
                                                       in.slideCatch = true;
                                                       in.slideSteps = 3;
                                                       return in;
                                                     }},
                                           RoundTrip{"ThreeRowsWithTheRoomMeasures",
                                                     [] {
                                                       Instrument in = EditedThreeRows();
                                                       in.lightMatch = true;
                                                       in.motionModel = true;
                                                       in.rearm = true;
                                                       in.presence = true;
                                                       in.room = true;
                                                       return in;
                                                     }},
                                           RoundTrip{"ThreeRowsWithTheSizeRule",
                                                     [] {
                                                       Instrument in = EditedThreeRows();
                                                       in.sizeRule = true;
                                                       return in;
                                                     }},
                                           RoundTrip{"DrumsOnLargeGridWithInputAndOutput", DrumsOnLargeGrid},
                                           RoundTrip{"ThreeRowsWithAWalkwayAndACornerMuted",
                                                     [] {
                                                       Instrument in = EditedThreeRows();
                                                       markArea(in.mutedCells, {0, 31, 20, 23});
                                                       // Together with the next line this marks three cells
                                                       // in an L: columns 0 and 1 of row 0, and column 0 of
                                                       // row 1. No single rectangle covers just these, so
                                                       // the writer needs more than one area for them.
                                                       markArea(in.mutedCells, {0, 1, 0, 0});
                                                       markArea(in.mutedCells, {0, 0, 1, 1});
                                                       return in;
                                                     }},
                                           RoundTrip{"ThreeRowsWithControllersAndTheSoftCurve",
                                                     [] { return ThreeRowsWithControllers({.Shape = VelocityShape::Soft}); }},
                                           RoundTrip{"ThreeRowsWithControllersAndTheRange40To90",
                                                     [] {
                                                       return ThreeRowsWithControllers(
                                                           {.Shape = VelocityShape::Range, .Min = 40, .Max = 90});
                                                     }},
                                           RoundTrip{"DrumsWithAFixedVelocity",
                                                     [] {
                                                       Instrument in = DrumsOnLargeGrid();
                                                       in.velocity = true;
                                                       // Equal bounds are allowed and give one fixed
                                                       // velocity; only a minimum above the maximum is
                                                       // refused.
                                                       in.velocityCurve = {.Shape = VelocityShape::Range, .Min = 100, .Max = 100};
                                                       return in;
                                                     }},
                                           RoundTrip{"DrumsOnLargeGridWithTheBottomRowMuted",
                                                     [] {
                                                       Instrument in = DrumsOnLargeGrid();
                                                       // The arguments run first column, last column, first
                                                       // row, last row. On the 20 x 15 grid this is the
                                                       // whole of row 14, the last one, and reaches the
                                                       // last column, 19.
                                                       markArea(in.mutedCells, {0, 19, 14, 14});
                                                       return in;
                                                     }}),
                         [](const auto& row) { return std::string(row.param.name); });

// The short words "scene" and "slide" catch both fields of each pair, so neither a switch nor its
// number may be written while the feature is off. The expected text also fixes the order: the
// share follows the guard, and the switches come next.
TEST(InstrumentFormat, TheSceneGuardIsWrittenOnlyWhenOn) {
  Instrument in = EditedThreeRows();
  EXPECT_THAT(formatInstrument(in), ::testing::Not(HasSubstr("scene")));
  EXPECT_THAT(formatInstrument(in), ::testing::Not(HasSubstr("slide")));
  in.sceneGuard = true;
  in.sceneShare = 15;
  EXPECT_THAT(formatInstrument(in), HasSubstr("  \"sceneGuard\": true,\n  \"sceneShare\": 15,\n  \"switches\": [\n"));
  // A file from before the guard reads as off.
  const ReadResult old = parseInstrument(formatInstrument(EditedThreeRows()), "old.json");
  ASSERT_TRUE(old) << old.error().message;
  EXPECT_FALSE(old.value().sceneGuard);
  // An absent share stays empty and is not filled with a number, so a reader of the instrument can
  // tell that none was given.
  EXPECT_FALSE(old.value().sceneShare.has_value());
  EXPECT_FALSE(old.value().slideCatch);
}

TEST(InstrumentFormat, MutedCellsAreWrittenOnlyWhenSomeAreMarked) {
  Instrument in = EditedThreeRows();
  EXPECT_THAT(formatInstrument(in), ::testing::Not(HasSubstr("muted")));
  markArea(in.mutedCells, {0, 31, 20, 23});
  // This single cell is marked second but written first: areas come out by their place on the
  // grid, row 3 before row 20, and not in the order of marking. An area one cell wide and high is
  // shortened from 5-5:3-3 to 5:3.
  markArea(in.mutedCells, {5, 5, 3, 3});
  EXPECT_THAT(formatInstrument(in), HasSubstr("  \"mutedCells\": [\"5:3\", \"0-31:20-23\"],\n  \"switches\": [\n"));
  // Overlapping areas and an empty list read as the cells they cover.
  QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(formatInstrument(EditedThreeRows()))).object();
  // Two squares of 16 cells share the four cells 2-3:2-3, so 28 cells end up muted. A mask that
  // toggled cells would lose the shared four.
  root["mutedCells"] = QJsonArray{"0-3:0-3", "2-5:2-5"};
  const ReadResult overlapping = parseInstrument(QJsonDocument(root).toJson().toStdString(), "x.json");
  ASSERT_TRUE(overlapping) << overlapping.error().message;
  CellMask expected{};
  markArea(expected, {0, 3, 0, 3});
  markArea(expected, {2, 5, 2, 5});
  EXPECT_EQ(overlapping.value().mutedCells, expected);
  root["mutedCells"] = QJsonArray{};
  const ReadResult empty = parseInstrument(QJsonDocument(root).toJson().toStdString(), "x.json");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty.value().mutedCells, CellMask{});
}

TEST(InstrumentFormat, TheRoomMeasuresAreWrittenOnlyWhenOnAndAbsentReadAsOff) {
  const Instrument plain = EditedThreeRows();
  // The word room is searched with its quotes, so that only the whole key counts and not the same
  // letters inside another word.
  for (const char* field : {"lightMatch", "motionModel", "rearm", "presence", "\"room\""})
    EXPECT_THAT(formatInstrument(plain), ::testing::Not(HasSubstr(field)));
  Instrument in = plain;
  in.room = true;
  EXPECT_THAT(formatInstrument(in), HasSubstr("  \"room\": true,\n  \"switches\": [\n"));
  const ReadResult old = parseInstrument(formatInstrument(plain), "old.json");
  ASSERT_TRUE(old) << old.error().message;
  // The flags are joined with "or", so one of them reading as on is enough to fail.
  EXPECT_FALSE(old.value().lightMatch || old.value().motionModel || old.value().rearm || old.value().presence ||
               old.value().room);
}

TEST(InstrumentFormat, TheSizeRuleIsWrittenOnlyWhenOnAndAbsentReadsAsOff) {
  const Instrument plain = EditedThreeRows();
  EXPECT_THAT(formatInstrument(plain), ::testing::Not(HasSubstr("sizeRule")));
  Instrument in = plain;
  in.sizeRule = true;
  EXPECT_THAT(formatInstrument(in), HasSubstr("  \"sizeRule\": true,\n"));
  const ReadResult old = parseInstrument(formatInstrument(plain), "old.json");
  ASSERT_TRUE(old) << old.error().message;
  EXPECT_FALSE(old.value().sizeRule);
}

// The number keeps blue in its high byte and red in its low byte, while the text starts with red,
// so the bytes change places both ways. Reading takes small letters too. The refused texts are one
// digit short, seven characters without the leading sign, and one with a letter that is no hex
// digit. They give nullopt and not 0, because 0 is a colour: black.
TEST(InstrumentFormat, ColoursAreWrittenRedFirst) {
  EXPECT_EQ(colourText(0xFF8080), "#8080FF");  // red 128, green 128, blue 255
  EXPECT_EQ(parseColour("#8080ff"), 0xFF8080u);
  EXPECT_EQ(parseColour("#8080F"), std::nullopt);
  EXPECT_EQ(parseColour("8080FF0"), std::nullopt);
  EXPECT_EQ(parseColour("#80G0FF"), std::nullopt);
}

TEST(InstrumentFormat, ControllersAndCurvesAreWrittenOnlyWhenUsed) {
  // Without them the document is the one written before they existed: no new word in it.
  const std::string plain = formatInstrument(EditedThreeRows());
  for (const char* word : {"mode", "controller", "attackMs", "releaseMs", "velocityCurve", "velocityMin", "velocityMax"})
    EXPECT_THAT(plain, ::testing::Not(HasSubstr(word))) << word;
  // The bounds 7 and 9 are set on a curve that does not use them, to show that they are dropped
  // from the text. Bounds kept in memory under another shape are therefore lost on saving.
  const std::string hard = formatInstrument(ThreeRowsWithControllers({.Shape = VelocityShape::Hard, .Min = 7, .Max = 9}));
  EXPECT_THAT(hard, HasSubstr("  \"velocityCurve\": \"hard\",\n  \"switches\": [\n"));
  EXPECT_THAT(hard, ::testing::Not(HasSubstr("velocityMin")));  // only the range has bounds
  // A time of 0 is written out like any other, since leaving it away would make it read as the
  // default.
  EXPECT_THAT(hard, HasSubstr(", \"mode\": \"cc\", \"controller\": 74, \"attackMs\": 0, \"releaseMs\": 1500}"));
  const std::string range = formatInstrument(ThreeRowsWithControllers({.Shape = VelocityShape::Range, .Min = 7, .Max = 9}));
  EXPECT_THAT(range, HasSubstr("  \"velocityCurve\": \"range\",\n  \"velocityMin\": 7,\n  \"velocityMax\": 9,\n"));
  // Absent fields read as a note with the defaults, and a controller without times takes them.
  QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(plain)).object();
  // Qt's toArray and toObject hand out copies. A changed switch has to be put back into the list,
  // and the list back into the root, or the document stays as it was.
  QJsonArray list = root["switches"].toArray();
  QJsonObject s5 = list[5].toObject();
  s5["mode"] = "cc";
  list[5] = s5;
  QJsonObject s6 = list[6].toObject();
  s6["mode"] = "note";
  list[6] = s6;
  root["switches"] = list;
  root["velocityCurve"] = "linear";
  const ReadResult read = parseInstrument(QJsonDocument(root).toJson().toStdString(), "old.json");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read.value().switches[5].send,
            (SwitchSend{.Mode = SwitchMode::Controller, .Controller = DefaultController, .AttackMs = DefaultAttackMs,
                        .ReleaseMs = DefaultReleaseMs}));
  // A mode of "note" in the file means the same as no mode at all. That is why it is gone again
  // when the instrument is written, as the last check shows.
  EXPECT_EQ(read.value().switches[6].send, SwitchSend{});
  EXPECT_EQ(read.value().velocityCurve, VelocityCurve{});
  EXPECT_EQ(formatInstrument(read.value()).find("\"mode\": \"note\""), std::string::npos);
}

// A broken document: what is changed in a good one, and the field the refusal must name.
struct Broken {
  const char* name;
  std::function<void(QJsonObject&)> edit;
  const char* field;  // "" for a document that is not JSON at all
  // A part of the message, looked up as a substring; the start of the message is checked
  // separately from the file name and the field.
  const char* problem;
};

QJsonObject switchAt(const QJsonObject& root, int i) { return root["switches"].toArray()[i].toObject(); }
// Writes a changed copy from switchAt back into the document, replacing the switch at that index.
void setSwitch(QJsonObject& root, int i, const QJsonObject& s) {
  QJsonArray list = root["switches"].toArray();
  list[i] = s;
  root["switches"] = list;
}
// Gives back an edit to be run later on a document. An undefined value removes the field, and any
// other value sets it, adding the field if it was not there. The pointer to the name is copied,
// not its letters, so it must be a literal or something else that outlives the table of cases.
std::function<void(QJsonObject&)> switchField(int i, const char* name, QJsonValue value) {
  return [=](QJsonObject& root) {
    QJsonObject s = switchAt(root, i);
    if (value.isUndefined())
      s.remove(name);
    else
      s[name] = value;
    setSwitch(root, i, s);
  };
}
// The same for a field of the instrument itself, with undefined again meaning removal.
std::function<void(QJsonObject&)> field(const char* name, QJsonValue value) {
  return [=](QJsonObject& root) {
    if (value.isUndefined())
      root.remove(name);
    else
      root[name] = value;
  };
}

// GoogleTest puts these cases in the suite Cases/InstrumentRefusal, so the plain tests named
// InstrumentRefusal further down can stand beside them without using this class.
class InstrumentRefusal : public ::testing::TestWithParam<Broken> {};

TEST_P(InstrumentRefusal, NamesTheFileAndTheField) {
  const Broken& b = GetParam();
  // The starting document must be a good one, since otherwise the refusal could name some other
  // fault than the one put in. Going through Qt also sorts the keys, so the reader cannot rely on
  // the order in which the writer puts them.
  QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(formatInstrument(EditedThreeRows()))).object();
  ASSERT_FALSE(root.isEmpty());
  b.edit(root);
  const ReadResult result = parseInstrument(QJsonDocument(root).toJson().toStdString(), "stage.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().field, b.field);
  EXPECT_EQ(result.error().kind, InstrumentError::Kind::Invalid);
  EXPECT_THAT(result.error().message, StartsWith(std::string("instrument 'stage.json': field '") + b.field + "' "));
  EXPECT_THAT(result.error().message, HasSubstr(b.problem));
  // The message has to stay on one line, even where it quotes text from the document.
  EXPECT_EQ(result.error().message.find('\n'), std::string::npos);
}

// Many values lie just past a limit, such as 9 for 0..8 or 128 for 0..127, so a limit moved by one
// is noticed. A case should break one rule only: with two broken, the result would depend on which
// the reader checks first.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstrumentRefusal,
    ::testing::Values(
        Broken{"OtherFormat", field("format", "quavomat-preset"), "format", "is not \"quavomat-instrument\""},
        Broken{"UnknownVersion", field("version", 2), "version", "version 2 is unknown"},
        Broken{"NoVersion", field("version", QJsonValue::Undefined), "version", "is missing"},
        Broken{"PatternNine", field("pattern", 9), "pattern", "9 is outside 0..8"},
        Broken{"ChordBelowZero", field("chord", -1), "chord", "-1 is outside 0..11"},
        Broken{"ThresholdNotWhole", field("threshold", 2.5), "threshold", "is not a whole number from 0 to 255"},
        Broken{"NoteLengthZero", field("noteLength", 0), "noteLength", "0 is outside 1..15"},
        Broken{"SwitchTimeAsText", field("switchTime", "4"), "switchTime", "is not a whole number"},
        Broken{"VelocityAsNumber", field("velocity", 1), "velocity", "is not true or false"},
        Broken{"NoSmallSwitches", field("smallSwitches", QJsonValue::Undefined), "smallSwitches", "is missing"},
        Broken{"TwoPrograms", field("programs", QJsonArray{1, 2}), "programs", "is not a list of 3 programs"},
        Broken{"ProgramOutOfRange", field("programs", QJsonArray{1, 128, 3}), "programs[1]", "128 is outside 0..127"},
        Broken{"ColourByName", field("afterimageColour", "red"), "afterimageColour", "is not a colour"},
        Broken{"UnknownField", field("tempo", 120), "tempo", "is not a field of this format"},
        Broken{"EmptyInput", field("input", ""), "input", "is empty"},
        Broken{"SceneGuardAsText", field("sceneGuard", "on"), "sceneGuard", "is not true or false"},
        Broken{"SceneShareZero", field("sceneShare", 0), "sceneShare", "0 is outside 1..100"},
        Broken{"SlideStepsNine", field("slideSteps", 9), "slideSteps", "9 is outside 2..8"},
        Broken{"MutedCellsAsOneText", field("mutedCells", "0-31:20-23"), "mutedCells",
               "is not a list of areas such as \"0-31:20-23\""},
        Broken{"MutedCellAsNumber", field("mutedCells", QJsonArray{"5:3", 7}), "mutedCells[1]", "is not a string"},
        Broken{"MutedCellMalformed", field("mutedCells", QJsonArray{"5;3"}), "mutedCells[0]",
               "'5;3' is not an area COLUMNS:ROWS such as 0-31:20-23 or 5:3"},
        Broken{"MutedCellsBackwards", field("mutedCells", QJsonArray{"1:2", "3-1:2"}), "mutedCells[1]",
               "'3-1:2': column 3 comes after 1"},
        Broken{"MutedCellOutsideTheGrid", field("mutedCells", QJsonArray{"0-32:23"}), "mutedCells[0]",
               "'0-32:23' lies outside the grid of 32 x 24 cells (columns 0..31, rows 0..23)"},
        Broken{"FortySevenSwitches",
               [](QJsonObject& root) {
                 QJsonArray list = root["switches"].toArray();
                 list.removeLast();
                 root["switches"] = list;
               },
               "switches", "is not a list of 48 switches"},
        Broken{"NoteAboveG9", switchField(5, "note", 128), "switches[5].note", "128 is outside 0..127"},
        Broken{"ChannelSixteen", switchField(6, "channel", 16), "switches[6].channel", "16 is outside 0..15"},
        Broken{"NoNote", switchField(7, "note", QJsonValue::Undefined), "switches[7].note", "is missing"},
        Broken{"ColumnWithoutRow", switchField(8, "row", QJsonValue::Undefined), "switches[8].row", "a cell needs both"},
        Broken{"ColumnOutsideGrid", switchField(9, "column", 32), "switches[9].column", "32 is outside 0..31"},
        Broken{"RowOutsideGrid", switchField(40, "row", -1), "switches[40].row", "-1 is outside 0..23"},
        Broken{"CellOfTheLargeGridTooBig",
               [](QJsonObject& root) {
                 // Only the flag changes and the cells stay, so they are now measured against 20
                 // columns. The expected field depends on where pattern 4 puts switch 10; a change
                 // to that layout changes this case too.
                 root["smallSwitches"] = false;  // three rows on 32 x 24 reach column 30 and row 20
               },
               "switches[10].column", "outside 0..19 (a 20 x 15 grid)"},
        Broken{"TwoSwitchesOnOneCell",
               [](QJsonObject& root) {
                 // Switch 20 is given both coordinates of switch 2. The refusal falls on the later
                 // switch and names the earlier one as the holder of the cell.
                 QJsonObject s = switchAt(root, 20);
                 const QJsonObject first = switchAt(root, 2);
                 s["column"] = first["column"];
                 s["row"] = first["row"];
                 setSwitch(root, 20, s);
               },
               "switches[20].cell", "already holds switch 2"},
        Broken{"SelectedSwitchOffTheMap",
               [](QJsonObject& root) {
                 // Column and row go together, because removing one alone is refused for another
                 // reason. Other switches may lack a cell, as 44 of them do in the drum layout,
                 // but switch 0 may not.
                 QJsonObject s = switchAt(root, 0);
                 s.remove("column");
                 s.remove("row");
                 setSwitch(root, 0, s);
               },
               "switches[0].cell", "switch 0 has no cell"},
        Broken{"ModeAsNumber", switchField(4, "mode", 1), "switches[4].mode", "is not a string"},
        Broken{"ModeUnknown", switchField(4, "mode", "pitchbend"), "switches[4].mode",
               "\"pitchbend\" is not \"note\" or \"cc\""},
        Broken{"ControllerOfANote", switchField(4, "controller", 7), "switches[4].controller",
               "is only for a switch whose mode is \"cc\""},
        Broken{"AttackOfANote", switchField(4, "attackMs", 7), "switches[4].attackMs",
               "is only for a switch whose mode is \"cc\""},
        Broken{"Controller128",
               [](QJsonObject& root) {
                 // The mode has to be "cc" first: on a note, a controller is refused whatever its
                 // value, and the range would never be reached.
                 switchField(4, "mode", "cc")(root);
                 switchField(4, "controller", 128)(root);
               },
               "switches[4].controller", "128 is outside 0..127"},
        Broken{"ReleaseNegative",
               [](QJsonObject& root) {
                 switchField(11, "mode", "cc")(root);
                 switchField(11, "releaseMs", -5)(root);
               },
               "switches[11].releaseMs", "-5 is outside 0..10000"},
        Broken{"AttackNotWhole",
               [](QJsonObject& root) {
                 switchField(11, "mode", "cc")(root);
                 switchField(11, "attackMs", 12.5)(root);
               },
               "switches[11].attackMs", "is not a whole number from 0 to 10000"},
        Broken{"CurveUnknown", field("velocityCurve", "exponential"), "velocityCurve",
               "\"exponential\" is not \"linear\", \"soft\", \"hard\" or \"range\""},
        Broken{"RangeBoundWithoutTheRange", field("velocityMax", 90), "velocityMax",
               "is only for the velocity curve \"range\""},
        Broken{"RangeMinimumZero",
               [](QJsonObject& root) {
                 // Without the "range" curve the bound itself would be refused, as in the case
                 // above. In MIDI a note-on with velocity 0 ends a note, and the smallest bound
                 // accepted is 1.
                 root["velocityCurve"] = "range";
                 root["velocityMin"] = 0;
               },
               "velocityMin", "0 is outside 1..127"},
        Broken{"RangeUpsideDown",
               [](QJsonObject& root) {
                 // Both numbers are within 1..127, so only their order is wrong.
                 root["velocityCurve"] = "range";
                 root["velocityMin"] = 90;
                 root["velocityMax"] = 40;
               },
               "velocityMin", "90 is above velocityMax 40"},
        Broken{"UnknownSwitchField", switchField(2, "velocity", 90), "switches[2].velocity",
               "is not a field of this format"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(InstrumentRefusal, TextThatIsNotJsonSaysWhere) {
  // The text stops after a comma, with the object still open.
  const ReadResult result = parseInstrument("{\"format\": \"quavomat-instrument\", ", "half.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, InstrumentError::Kind::NotJson);
  EXPECT_THAT(result.error().message, StartsWith("instrument 'half.json': is not JSON: "));
  EXPECT_THAT(result.error().message, HasSubstr("at byte"));
}

// A JSON reader keeps the last of two values silently: a merged or pasted file would play a
// value its player never saw.
TEST(InstrumentRefusal, AKeyGivenTwiceIsNamed) {
  // The doubled key is put in as text, because a QJsonObject holds a key only once and could not
  // carry the mistake.
  const std::string written = formatInstrument(EditedThreeRows());
  struct Case {
    const char* name;
    std::string from;  // replaced at its occurrence-th place in the written text
    int occurrence;
    std::string to;
    const char* field;
  };
  const Case cases[] = {
      {"a field of the instrument", "\"threshold\": ", 1, "\"threshold\": 99, \"threshold\": ", "threshold"},
      {"a field of the fourth switch", "{\"note\": ", 4, "{\"note\": 1, \"note\": ", "switches[3].note"},
      {"the same key escaped", "\"chord\": ", 1, "\"\\u0063hord\": 3, \"chord\": ", "chord"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = written;
    size_t at = std::string::npos;
    // Steps from one match to the next, starting one character past the last, until the wanted
    // occurrence is reached.
    for (int k = 0; k < c.occurrence; ++k) at = text.find(c.from, at == std::string::npos ? 0 : at + 1);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    const ReadResult result = parseInstrument(text, "stage.json");
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().field, c.field);
    EXPECT_EQ(result.error().message, std::string("instrument 'stage.json': field '") + c.field + "' is given twice");
  }
  // Every switch has the same keys, and a value equal to a key is not a key.
  EXPECT_TRUE(parseInstrument(written, "stage.json"));
}

// The text is valid JSON, so this is a refusal of its own with no field to name.
TEST(InstrumentRefusal, AListIsNotAnInstrument) {
  const ReadResult result = parseInstrument("[1, 2]", "list.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "instrument 'list.json': is not a JSON object");
}

// Gives each test an empty directory, cleared before and after, because the tests of one process
// share its name.
class InstrumentFiles : public ::testing::Test {
 protected:
  InstrumentFiles() : dir(fs::temp_directory_path() / ("instrument-files-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~InstrumentFiles() override { fs::remove_all(dir); }
  std::string at(const char* name) const { return (dir / name).string(); }
  static std::string contents(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Counts only the top level of the directory, hidden names included, so a temporary file beside
  // the target is seen whatever it is called.
  size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
  fs::path dir;
};

TEST_F(InstrumentFiles, AFolderIsLeftAsItIs) {
  fs::create_directory(at("stage"));
  const auto error = writeInstrument(at("stage"), EditedThreeRows());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, InstrumentError::Kind::Unwritable);
  EXPECT_EQ(error->message, "instrument '" + at("stage") + "': is not a regular file; it is left as it is");
  EXPECT_TRUE(fs::is_directory(at("stage")));
  EXPECT_EQ(entries(), 1u);
}

// Opening a pipe for writing waits until somebody reads from it, so a save that tried would hang
// here. Renaming a finished file over it would destroy the pipe, which is_fifo would show.
TEST_F(InstrumentFiles, APipeIsNeverWrittenInto) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  const auto error = writeInstrument(at("pipe"), EditedThreeRows());
  ASSERT_TRUE(error);
  EXPECT_THAT(error->message, HasSubstr("is not a regular file"));
  EXPECT_TRUE(fs::is_fifo(at("pipe")));
  EXPECT_EQ(entries(), 1u);
}

// Renaming a new file onto the link's own path would replace the link and leave real.json old. The
// save has to work on the file the link leads to.
TEST_F(InstrumentFiles, ALinkKeepsPointingAtTheReplacedFile) {
  { std::ofstream(at("real.json")) << "old"; }
  fs::create_symlink(at("real.json"), at("link.json"));
  ASSERT_FALSE(writeInstrument(at("link.json"), EditedThreeRows()));
  EXPECT_TRUE(fs::is_symlink(at("link.json")));
  EXPECT_EQ(contents(at("real.json")), formatInstrument(EditedThreeRows()));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(InstrumentFiles, ReplacingKeepsTheFilesPermissions) {
  { std::ofstream(at("a.json")) << "old"; }
  // Mode 0640 differs from the 0644 that a new file gets under the common mask 022, so a save that
  // forgot to carry the mode over would show there.
  fs::permissions(at("a.json"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_FALSE(writeInstrument(at("a.json"), DrumsOnLargeGrid()));
  EXPECT_EQ(fs::status(at("a.json")).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(contents(at("a.json")), formatInstrument(DrumsOnLargeGrid()));
}

TEST_F(InstrumentFiles, SavingLeavesTheUmaskAloneAndHonoursIt) {
  // The kernel tells the mask only in exchange for a new one, so it is set and put back at once.
  // The direct system call keeps this out of the count.
  const mode_t mask = static_cast<mode_t>(::syscall(SYS_umask, 027));
  ::syscall(SYS_umask, mask);
  const mode_t mode = newFileMode();  // the one read, as main() makes it before any thread
  EXPECT_EQ(mode, 0666 & ~mask);
  // Taken after newFileMode() has run, so that its own reading of the mask is not held against the
  // saves that follow.
  const int before = umaskCalls;
  ASSERT_FALSE(writeInstrument(at("new.json"), EditedThreeRows()));
  ASSERT_FALSE(writeInstrument(at("new.json"), DrumsOnLargeGrid()));  // replaced: it keeps its mode
  auto recording = RecordFile::create(at("take.mid"));
  ASSERT_TRUE(recording);
  // The recording is checked under its final name only after commit.
  ASSERT_FALSE(recording.value().commit());
  EXPECT_EQ(umaskCalls, before);
  EXPECT_EQ(newFileMode(), mode);
  for (const char* name : {"new.json", "take.mid"})
    EXPECT_EQ(fs::status(at(name)).permissions() & fs::perms::mask, fs::perms(mode)) << name;
  EXPECT_EQ(contents(at("new.json")), formatInstrument(DrumsOnLargeGrid()));
  EXPECT_EQ(entries(), 2u);
}

// The folders on the way are not created either: the directory is still empty afterwards.
TEST_F(InstrumentFiles, AMissingFolderFailsAndCreatesNothing) {
  const auto error = writeInstrument(at("no/such/a.json"), EditedThreeRows());
  ASSERT_TRUE(error);
  EXPECT_THAT(error->message, HasSubstr("cannot be written: No such file or directory"));
  EXPECT_EQ(entries(), 0u);
}

// Both are refused, but differently: a missing file carries the system's reason, while a folder is
// turned away for what it is.
TEST_F(InstrumentFiles, ReadingRefusesMissingFilesAndFolders) {
  const ReadResult missing = readInstrument(at("none.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, InstrumentError::Kind::Unreadable);
  EXPECT_EQ(missing.error().message, "instrument '" + at("none.json") + "': cannot be read: No such file or directory");
  const ReadResult folder = readInstrument(dir.string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "instrument '" + dir.string() + "': is not a regular file");
}

// The path is a macro that the build has to define. The text is compared byte for byte, so whoever
// changes the writer's layout must write the sample anew.
TEST_F(InstrumentFiles, TheSampleInstrumentIsValid) {
  const ReadResult sample = readInstrument(QUAVOMAT_SAMPLE_INSTRUMENT);
  ASSERT_TRUE(sample) << sample.error().message;
  // It is meant to be read: the text is the writer's own layout.
  EXPECT_EQ(contents(QUAVOMAT_SAMPLE_INSTRUMENT), formatInstrument(sample.value()));
}

}  // namespace
}  // namespace quavomat::instrument
