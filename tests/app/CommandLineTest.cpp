/*
 * Feeds whole argument lists to the command line parser and checks what comes back: the outcome
 * (run, exit or usage error), the option values and the text to print. Refusals are compared word
 * for word, so rewording a message in the parser means changing its row in a table here. The help
 * is checked as well, by group and phrase, and the option descriptions are held against both the
 * help and the parser. The tests share no objects, but the parser also consults the environment
 * variable QUAVOMAT_KERNEL, so the test that changes it has to put it back for the others.
 */
#include "app/Appearance.h"
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quavomat::app {
namespace {

// Takes the arguments without the program name and puts one in front, because the parser gets a
// full argument list whose first entry is the program. The list is taken by value, so a table row
// passed in by a test is not altered.
ParsedCommandLine parse(QStringList args) {
  args.prepend("quavomat");
  return parseCommandLine(args);
}

TEST(CommandLine, StartValuesAndSources) {
  const ParsedCommandLine p =
      parse({"--headless", "--source", "frames/%05d.png", "--midi-log", "out.log", "--frames", "300", "--seed", "7",
             "--large-switches", "--chord", "11", "--pattern", "8", "--program2", "127", "--threshold", "0",
             "--length", "15", "--velocity", "--random-chord", "--random-instruments", "--switch-time", "1"});
  // The message is streamed into the assertion so that a refused call shows why. It stops the test
  // here, since option values mean nothing after a usage error.
  ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run) << p.text;
  const Options& o = p.options;
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.source, "frames/%05d.png");
  EXPECT_EQ(o.midiLog, "out.log");
  EXPECT_EQ(o.frames, 300);
  EXPECT_EQ(o.seed, 7u);
  EXPECT_TRUE(o.largeSwitches && o.velocity && o.randomChord && o.randomInstruments);
  EXPECT_EQ(o.chord, 11);
  EXPECT_EQ(o.pattern, 8);
  // The array counts from 0 and the options from 1: --program2 fills programs[1], and programs[0]
  // stays without a value because --program1 was not given.
  EXPECT_FALSE(o.programs[0].has_value());
  EXPECT_EQ(o.programs[1], 127);
  // Zero is the lowest allowed threshold and has to arrive as a given value, not be mistaken for
  // an option left out.
  EXPECT_EQ(o.threshold, 0);
  EXPECT_EQ(o.length, 15);
  EXPECT_EQ(o.switchTime, 1);
}

TEST(CommandLine, SeveralOutputsANameAndAGain) {
  const ParsedCommandLine p = parse({"--midi", "synth,virtual,FLUID", "--name", "cam 2", "--gain", "1.5"});
  ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run) << p.text;
  // The list stays one string as typed, commas and capitals included; parsing checks its entries
  // but does not split or fold them in the options.
  EXPECT_EQ(p.options.midi, "synth,virtual,FLUID");
  EXPECT_EQ(p.options.name, "cam 2");
  EXPECT_DOUBLE_EQ(p.options.gain, 1.5);
  // The outcome is not looked at here, only that the driver's name is passed through unchanged.
  EXPECT_EQ(parse({"--audio-driver", "jack"}).options.audioDriver, "jack");
  const ParsedCommandLine defaults = parse({});
  EXPECT_EQ(defaults.options.name, "Quavomat");
  EXPECT_EQ(defaults.options.audioDriver, "");  // the first that opens
  // Compared with the constant of the MIDI outputs rather than a literal, so the parser's default
  // cannot drift away from theirs.
  EXPECT_DOUBLE_EQ(defaults.options.gain, midi::outputs::DefaultGain);
  const ParsedCommandLine help = parse({"--help"});
  EXPECT_NE(help.text.find("--name NAME"), std::string::npos) << help.text;
  EXPECT_NE(help.text.find("--gain 0..2"), std::string::npos) << help.text;
  EXPECT_NE(help.text.find("--audio-driver jack|pulseaudio|alsa|pipewire"), std::string::npos) << help.text;
}

TEST(CommandLine, DefaultsAreACameraAndNoOutput) {
  const ParsedCommandLine p = parse({});
  ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run);
  EXPECT_EQ(p.options.source, "camera");
  EXPECT_EQ(p.options.midi, "");  // the default output is chosen by the kind of run
  EXPECT_FALSE(p.options.headless);
  EXPECT_FALSE(p.options.chord.has_value());
}

// The options carry zoom and theme as text; parseZoom and parseTheme turn that text into values
// later. The test chains both steps to show that what the parser lets through can also be
// converted.
TEST(CommandLine, ZoomAndThemeOfTheWindow) {
  const ParsedCommandLine p = parse({"--zoom", "1.5", "--theme", "contrast"});
  ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run) << p.text;
  // parseZoom returns an optional. Comparing it directly with 1.5 fails both for a wrong number
  // and for no number at all.
  EXPECT_EQ(parseZoom(p.options.zoom), 1.5);
  EXPECT_EQ(parseTheme(p.options.theme), Theme::Contrast);
  // Not given: the ones chosen last, which a headless run never reads.
  EXPECT_EQ(parse({}).options.zoom, "");
  EXPECT_EQ(parse({}).options.theme, "");
  // "2.0" is accepted although the help writes 2, so the spelling need not match the listed one.
  EXPECT_EQ(parseZoom("2.0"), 2.0);
  // An empty text gives no zoom, which is how an option left out can be told from a chosen one.
  EXPECT_EQ(parseZoom(""), std::nullopt);
}

TEST(CommandLine, UsageErrorsNameTheOptionAndTheProblem) {
  // Many rows sit one step outside a range: 12 where chords end at 11, 128 where programs end at
  // 127, 0 where lengths start at 1. In the pattern row "-1" has to be read as the option's value
  // and not as another option. Rows that combine options are built to have one fault only:
  // --scene-share 101 comes with --scene-guard, so that the range is refused and not the missing
  // partner.
  const struct {
    QStringList args;
    const char* message;
  } cases[] = {
      {{"--chord", "12"}, "--chord: '12' is not a whole number from 0 to 11"},
      {{"--pattern", "-1"}, "--pattern: '-1' is not a whole number from 0 to 8"},
      {{"--threshold", "abc"}, "--threshold: 'abc' is not a whole number from 0 to 255"},
      {{"--length", "0"}, "--length: '0' is not a whole number from 1 to 15"},
      {{"--switch-time", "2.5"}, "--switch-time: '2.5' is not a whole number from 1 to 5"},
      {{"--frames", "0"}, "--frames: '0' is not a whole number of at least 1"},
      {{"--program1", "128"}, "--program1: '128' is not a whole number from 0 to 127"},
      {{"--midi", ""}, "--midi: the output is empty"},
      {{"--record", ""}, "--record: the file name is empty"},
      {{"--audio-driver", ""}, "--audio-driver: the driver's name is empty"},
      {{"--audio-period", "8"}, "--audio-period: '8' is not a whole number from 16 to 8192"},
      {{"--source", ""}, "--source: the source is empty"},
      {{"--fps", "25"}, "--fps: '25' is not 15, 30 or 60"},
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"--chord"}, "Missing value after '--chord'."},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--language", "de"}, "--language: 'de' is neither en nor ja"},
      {{"--zoom", "3"}, "--zoom: '3' is none of 1, 1.25, 1.5 and 2"},
      {{"--zoom", "125%"}, "--zoom: '125%' is none of 1, 1.25, 1.5 and 2"},
      {{"--theme", "pink"}, "--theme: 'pink' is none of light, dark and contrast"},
      {{"--zoom", "2", "--headless"}, "--zoom: the zoom is the window's; it cannot go with --headless"},
      {{"--theme", "dark", "--headless"}, "--theme: the theme is the window's; it cannot go with --headless"},
      {{"--calibrate", "0"}, "--calibrate: '0' is not a whole number from 1 to 60"},
      {{"--scene-guard", "--scene-share", "101"}, "--scene-share: '101' is not a whole number from 1 to 100"},
      {{"--scene-share", "40"}, "--scene-share: only with --scene-guard"},
      {{"--slide-steps", "3"}, "--slide-steps: only with --slide-catch"},
      {{"--slide-catch", "--slide-steps", "1"}, "--slide-steps: '1' is not a whole number from 2 to 8"},
      {{"--instrument", ""}, "--instrument: the file name is empty"},
      {{"--save-instrument", ""}, "--save-instrument: the file name is empty"},
      {{"--record-video", ""}, "--record-video: the file name is empty"},
      {{"--projector", "--headless"}, "--projector: the projector view needs the window; it cannot go with --headless"},
      {{"--midi", "synth,"}, "--midi: an output in \"synth,\" is empty"},
      {{"--midi", "synth,virtual,synth"}, "--midi: \"synth\" is given twice"},
      {{"--midi", "none,synth"}, "--midi: \"none\" cannot be combined with other outputs"},
      {{"--name", ""}, "--name: '' is not a name of 1 to 63 bytes without ':'"},
      {{"--name", "cam:1"}, "--name: 'cam:1' is not a name of 1 to 63 bytes without ':'"},
      {{"--gain", "2.5"}, "--gain: '2.5' is not a number from 0 to 2"},
      {{"--gain", "loud"}, "--gain: 'loud' is not a number from 0 to 2"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine p = parse(c.args);
    EXPECT_EQ(p.outcome, ParsedCommandLine::Outcome::UsageError) << c.args.join(' ').toStdString();
    // The text is the bare message with no line break at its end, unlike the version text, which
    // carries its own.
    EXPECT_EQ(p.text, c.message) << c.args.join(' ').toStdString();
  }
}

// Covers two kinds of refusal: a value that is wrong in itself, and an option that is meaningless
// without another. --osc-bundles and --osc-cells need --osc, and --osc-in-files needs --osc-in, so
// the accepted call has to give both of those.
TEST(CommandLine, OscInputAndTheOutputsFormsAndWhatEachNeeds) {
  const ParsedCommandLine none = parse({});
  EXPECT_FALSE(none.options.oscIn.has_value());
  EXPECT_FALSE(none.options.oscBundles);
  EXPECT_FALSE(none.options.oscFloatCells);
  EXPECT_EQ(none.options.oscInFiles, "");
  const ParsedCommandLine all = parse({"--osc", "127.0.0.1:9000", "--osc-bundles", "--osc-cells", "floats",
                                       "--osc-in", "9001", "--osc-in-files", "instruments"});
  ASSERT_EQ(all.outcome, ParsedCommandLine::Outcome::Run) << all.text;
  // The port is held as a number, while the --osc target keeps its host and port together in one
  // argument.
  EXPECT_EQ(all.options.oscIn, 9001);
  EXPECT_TRUE(all.options.oscBundles);
  EXPECT_TRUE(all.options.oscFloatCells);
  EXPECT_EQ(all.options.oscInFiles, "instruments");
  // Naming the blob form is allowed and leaves the flag as it is by default, so floats is the only
  // value that sets it.
  EXPECT_FALSE(parse({"--osc", "127.0.0.1:9000", "--osc-cells", "blob"}).options.oscFloatCells);
  // The row with "blob" shows that --osc-cells is refused without --osc even when it asks for the
  // default form.
  const struct {
    QStringList args;
    const char* message;
  } refused[] = {
      {{"--osc-in", "0"}, "--osc-in: '0' is not a whole number from 1 to 65535"},
      {{"--osc-in", "any"}, "--osc-in: 'any' is not a whole number from 1 to 65535"},
      {{"--osc-in-files", "instruments"}, "--osc-in-files: only with --osc-in"},
      {{"--osc-in", "9001", "--osc-in-files", ""}, "--osc-in-files: the folder name is empty"},
      {{"--osc-bundles"}, "--osc-bundles: only with --osc"},
      {{"--osc-cells", "blob"}, "--osc-cells: only with --osc"},
      {{"--osc", "127.0.0.1:9000", "--osc-cells", "bytes"}, "--osc-cells: 'bytes' is neither blob nor floats"},
  };
  for (const auto& c : refused) {
    const ParsedCommandLine p = parse(c.args);
    EXPECT_EQ(p.outcome, ParsedCommandLine::Outcome::UsageError) << c.args.join(' ').toStdString();
    EXPECT_EQ(p.text, c.message) << c.args.join(' ').toStdString();
  }
}

TEST(CommandLine, MidiInputsAndTheirMap) {
  const ParsedCommandLine none = parse({});
  EXPECT_TRUE(none.options.midiIn.empty());
  EXPECT_EQ(none.options.midiMap, "");
  const ParsedCommandLine both = parse({"--midi-in", "virtual", "--midi-in", "nanoKONTROL", "--midi-map", "pedals.json"});
  ASSERT_EQ(both.outcome, ParsedCommandLine::Outcome::Run) << both.text;
  // A repeated --midi-in adds to the list in the order given instead of replacing the earlier
  // value. The parentheses are needed because the preprocessor would otherwise split the macro's
  // argument at the comma inside the braces.
  EXPECT_EQ(both.options.midiIn, (std::vector<std::string>{"virtual", "nanoKONTROL"}));
  EXPECT_EQ(both.options.midiMap, "pedals.json");
  const struct {
    QStringList args;
    const char* message;
  } refused[] = {
      {{"--midi-in", ""}, "--midi-in: the input is empty"},
      {{"--midi-in", "virtual", "--midi-in", "virtual"}, "--midi-in: 'virtual' is given twice"},
      {{"--midi-map", ""}, "--midi-map: the file name is empty"},
  };
  for (const auto& c : refused) {
    const ParsedCommandLine p = parse(c.args);
    EXPECT_EQ(p.outcome, ParsedCommandLine::Outcome::UsageError) << c.args.join(' ').toStdString();
    EXPECT_EQ(p.text, c.message) << c.args.join(' ').toStdString();
  }
}

TEST(CommandLine, ChordsAndPatternsByNameOrNumber) {
  // An empty optional in a row means the option was not given. A name stands for its place in the
  // list, counted from 0: in C Cm D Dm E Em F Fm A Am B Bm, F is 6 and Am is 9, so "Am" and "9"
  // must give the same chord.
  const struct {
    QStringList args;
    std::optional<int32_t> chord;
    std::optional<int32_t> pattern;
  } cases[] = {
      {{"--chord", "C"}, 0, {}},          {{"--chord", "Am"}, 9, {}},          {{"--chord", "Bm"}, 11, {}},
      {{"--chord", "9"}, 9, {}},          {{"--pattern", "arc"}, {}, 0},       {{"--pattern", "drums"}, {}, 8},
      {{"--pattern", "two-rows"}, {}, 3}, {{"--chord", "F", "--pattern", "5"}, 6, 5},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine p = parse(c.args);
    ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run) << c.args.join(' ').toStdString() << ": " << p.text;
    // Optionals are compared whole, so a row with only --chord also proves that the pattern stays
    // unset, and the other way round.
    EXPECT_EQ(p.options.chord, c.chord) << c.args.join(' ').toStdString();
    EXPECT_EQ(p.options.pattern, c.pattern) << c.args.join(' ').toStdString();
  }
  const struct {
    QStringList args;
    const char* message;
  } wrong[] = {
      // The window's labels are the names: a lower-case "am" or a major "CM" is not one of them.
      {{"--chord", "am"}, "--chord: 'am' is not one of C Cm D Dm E Em F Fm A Am B Bm nor a number from 0 to 11"},
      {{"--chord", "H"}, "--chord: 'H' is not one of C Cm D Dm E Em F Fm A Am B Bm nor a number from 0 to 11"},
      {{"--pattern", "spiral"},
       "--pattern: 'spiral' is not one of arc grid row two-rows three-rows columns five-points scale drums nor a "
       "number from 0 to 8"},
  };
  for (const auto& c : wrong) {
    const ParsedCommandLine p = parse(c.args);
    EXPECT_EQ(p.outcome, ParsedCommandLine::Outcome::UsageError) << c.args.join(' ').toStdString();
    EXPECT_EQ(p.text, c.message);
  }
}

// The help is read as a whole: each group in order, each option under its group with its
// range and default.
TEST(CommandLine, HelpIsGroupedWithDefaultsRangesAndExitStatuses) {
  const std::string help = parse({"--help"}).text;
  // Within a group only the presence of each phrase is checked, not its order, and a phrase such
  // as "Default: 15." is not tied to one particular option.
  const struct {
    const char* heading;
    std::vector<const char*> lines;  // each found after the heading, before the next one
  } groups[] = {
      {"\nSources:\n", {"--source SOURCE", "Default: camera.", "--loop", "--fps 15|30|60", "Default: 15.",
                         "--list-sources"}},
      {"\nOutputs:\n", {"--midi OUTPUT", "in any case", "--soundfont FILE", "--audio-period 16..8192",
                         "Default: 128, about 5 ms.", "--list-midi"}},
      {"\nRecording:\n", {"--record FILE.mid", "--wav FILE.wav", "--midi-log FILE", "--record-video FILE"}},
      {"\nStart values:\n", {"--pattern NAME|0..8", "0 arc, 1 grid, 2 row, 3 two-rows, 4 three-rows, 5 columns, 6 "
                              "five-points, 7 scale, 8 drums.", "--chord NAME|0..11", "C Cm D Dm E Em F Fm A Am B Bm",
                              "Default: C (0).", "--program1 0..127", "counted from 0", "Default: 0 (Acoustic Grand",
                              "--threshold 0..255", "Default: 30.", "--length 1..15", "--switch-time 1..5",
                              "--scene-guard", "--scene-share 1..100", "Default: 15.", "--calibrate 1..60",
                              "--slide-catch", "--slide-steps 2..8", "Default: 2.",
                              "--instrument FILE", "--save-instrument FILE"}},
      {"\nRunning:\n", {"--headless", "--projector", "--frames N", "--seed 0..4294967295", "--language en|ja",
                          "--zoom 1|1.25|1.5|2", "Default: the one chosen last, at first 1.",
                          "--theme light|dark|contrast", "Default: the one chosen last, at first light."}},
      {"\nDiagnostics:\n", {"--stats", "--verbose", "-h, --help", "-v, --version"}},
      {"\nExit status:\n", {"0 the run ended", "1 a source, an output or a file failed", "2 a bad option"}},
  };
  // Where the search for the next heading starts. It only moves forward, so a heading that stands
  // before its predecessor is not found and the test stops there.
  size_t at = 0;
  for (size_t g = 0; g < std::size(groups); ++g) {
    const size_t heading = help.find(groups[g].heading, at);
    ASSERT_NE(heading, std::string::npos) << groups[g].heading << " in order, in:\n" << help;
    // A group runs up to the next heading, the last one to the end of the help. If the next
    // heading is missing, find gives npos and substr cuts at the end of the text, so this group is
    // still checked and the next round reports the missing heading.
    const size_t end = g + 1 < std::size(groups) ? help.find(groups[g + 1].heading, heading) : help.size();
    const std::string part = help.substr(heading, end - heading);
    // Wrapping may break a phrase across lines; the text is read with single spaces.
    std::string flat;
    // Line breaks and runs of spaces become one space, and white space at the start is dropped:
    // "\nSources:\n  --loop" is read as "Sources: --loop". The phrases in the table must therefore
    // be written with single spaces.
    for (char c : part) {
      if (c == '\n' || c == ' ') {
        if (!flat.empty() && flat.back() != ' ') flat += ' ';
      } else {
        flat += c;
      }
    }
    for (const char* line : groups[g].lines) EXPECT_NE(flat.find(line), std::string::npos) << line << " in " << part;
    // One past this heading, so that the next search cannot find the same one again.
    at = heading + 1;
  }
  // The width limit is checked on the help as printed, not on the flattened text. The size is in
  // bytes, so a character outside ASCII counts more than once.
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         for (size_t s = 0, e; s < help.size(); s = e + 1) lines.push_back(help.substr(s, (e = help.find('\n', s)) - s));
         return lines;
       }())
    EXPECT_LE(line.size(), 100u) << line;
}

// The analysis kernel is forced through the environment: --help names the variable, and a
// value the program cannot run stops it as a bad value before anything starts.
TEST(CommandLine, TheKernelVariableIsInTheHelpAndABadValueIsRefused) {
  // The result points into the environment itself and may not survive the setenv and unsetenv
  // calls below, so the next line copies the text. An unset variable is kept apart from an empty
  // one, which matters when it is restored.
  const char* before = std::getenv("QUAVOMAT_KERNEL");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  unsetenv("QUAVOMAT_KERNEL");
  const std::string help = parse({"--help"}).text;
  const size_t exits = help.find("\nExit status:\n");
  const size_t environment = help.find("\nEnvironment:\n");
  ASSERT_NE(environment, std::string::npos) << help;
  // The environment section stands after the exit statuses, so the part cut out below runs from
  // its heading to the end of the help.
  EXPECT_GT(environment, exits);
  const std::string part = help.substr(environment);
  for (const char* word : {"QUAVOMAT_KERNEL=NAME", "reference", "ssse3", "avx2", "avx512", "Default: the fastest"})
    EXPECT_NE(part.find(word), std::string::npos) << word << " in " << part;

  // Unset and empty both count as no choice and run. "Reference" is refused where "reference"
  // runs, so kernel names are compared with their case.
  const struct {
    const char* value;  // nullptr: unset
    ParsedCommandLine::Outcome outcome;
    const char* message;
  } cases[] = {
      {nullptr, ParsedCommandLine::Outcome::Run, ""},
      {"", ParsedCommandLine::Outcome::Run, ""},
      {"reference", ParsedCommandLine::Outcome::Run, ""},
      {"avx3", ParsedCommandLine::Outcome::UsageError,
       "QUAVOMAT_KERNEL: 'avx3' is not one of reference, ssse3, avx2, avx512"},
      {"Reference", ParsedCommandLine::Outcome::UsageError,
       "QUAVOMAT_KERNEL: 'Reference' is not one of reference, ssse3, avx2, avx512"},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv("QUAVOMAT_KERNEL", c.value, 1);
    else
      unsetenv("QUAVOMAT_KERNEL");
    // The variable is changed between calls within one process, so the parser has to look at it on
    // each call; a value remembered from the first would fail the later rows.
    const ParsedCommandLine p = parse({"--headless"});
    EXPECT_EQ(p.outcome, c.outcome) << (c.value ? c.value : "unset");
    EXPECT_EQ(p.text, c.message) << (c.value ? c.value : "unset");
  }
  // Help and version still answer with a bad value.
  setenv("QUAVOMAT_KERNEL", "avx3", 1);
  EXPECT_EQ(parse({"--help"}).outcome, ParsedCommandLine::Outcome::Exit);
  // Restored exactly as found, unset included. Left at "avx3", it would make later tests in this
  // process that expect a run get a usage error.
  if (saved)
    setenv("QUAVOMAT_KERNEL", saved->c_str(), 1);
  else
    unsetenv("QUAVOMAT_KERNEL");
}

// Options with a number are held as optionals: left out, they have no value at all, rather than
// the default that the help states. Whoever reads them has to supply that default.
TEST(CommandLine, TheRoomGuardsAreOffUnlessAskedFor) {
  const ParsedCommandLine off = parse({});
  EXPECT_FALSE(off.options.sceneGuard);
  EXPECT_FALSE(off.options.sceneShare.has_value());
  EXPECT_FALSE(off.options.calibrateSeconds.has_value());
  EXPECT_FALSE(off.options.slideCatch);
  EXPECT_FALSE(off.options.slideSteps.has_value());
  // --scene-share and --slide-steps are given together with the switches they depend on, since
  // they are refused alone.
  const ParsedCommandLine on =
      parse({"--scene-guard", "--scene-share", "45", "--calibrate", "3", "--slide-catch", "--slide-steps", "5"});
  ASSERT_EQ(on.outcome, ParsedCommandLine::Outcome::Run) << on.text;
  EXPECT_TRUE(on.options.sceneGuard);
  EXPECT_EQ(on.options.sceneShare, 45);
  EXPECT_EQ(on.options.calibrateSeconds, 3);
  EXPECT_TRUE(on.options.slideCatch);
  EXPECT_EQ(on.options.slideSteps, 5);
}

// --mute-cells: areas of the grid in use, checked against it; none clears an instrument's.
TEST(CommandLine, MutedCellsAreAreasOfTheGridInUse) {
  // A CellArea is written as first column, last column, first row, last row, both ends included.
  // "0-31:20-23" becomes {0, 31, 20, 23}, and the single cell "5:3" becomes {5, 5, 3, 3}.
  const struct {
    QStringList args;
    // No value means the option was not given, while an empty list means "none" was asked for. The
    // two must stay apart, because only the second clears the muted cells of an instrument.
    std::optional<std::vector<CellArea>> areas;
    // A trailing comma leaves an empty second area, which is why that message quotes ''. A
    // semicolon does not separate areas, so there the whole text is quoted. "19:14" is the last
    // cell of the 20 x 15 grid, and "0:24" is one row below the 32 x 24 grid.
    const char* problem;  // "" when it parses
  } cases[] = {
      {{}, std::nullopt, ""},
      {{"--mute-cells", "0-31:20-23"}, std::vector<CellArea>{{0, 31, 20, 23}}, ""},
      {{"--mute-cells", "0-31:20-23,5:3"}, std::vector<CellArea>{{0, 31, 20, 23}, {5, 5, 3, 3}}, ""},
      {{"--mute-cells", "none"}, std::vector<CellArea>{}, ""},
      {{"--mute-cells", "19:14", "--large-switches"}, std::vector<CellArea>{{19, 19, 14, 14}}, ""},
      // An instrument's grid is known only once it is read.
      {{"--mute-cells", "31:23", "--instrument", "stage.json"}, std::vector<CellArea>{{31, 31, 23, 23}}, ""},
      {{"--mute-cells", ""}, std::nullopt, "--mute-cells: '' is not an area COLUMNS:ROWS such as 0-31:20-23 or 5:3"},
      {{"--mute-cells", "5:3,"}, std::nullopt, "--mute-cells: '' is not an area COLUMNS:ROWS such as 0-31:20-23 or 5:3"},
      {{"--mute-cells", "5:3;6:3"}, std::nullopt,
       "--mute-cells: '5:3;6:3' is not an area COLUMNS:ROWS such as 0-31:20-23 or 5:3"},
      {{"--mute-cells", "4-2:0"}, std::nullopt, "--mute-cells: '4-2:0': column 4 comes after 2"},
      {{"--mute-cells", "0:24"}, std::nullopt,
       "--mute-cells: '0:24' lies outside the grid of 32 x 24 cells (columns 0..31, rows 0..23)"},
      {{"--mute-cells", "0-31:20-23", "--large-switches"}, std::nullopt,
       "--mute-cells: '0-31:20-23' lies outside the grid of 20 x 15 cells (columns 0..19, rows 0..14)"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine p = parse(c.args);
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // Tests the first character: an empty string marks a row that has to parse. For a refused row
    // the areas are not compared.
    if (*c.problem) {
      EXPECT_EQ(p.outcome, ParsedCommandLine::Outcome::UsageError);
      EXPECT_EQ(p.text, c.problem);
      continue;
    }
    ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run) << p.text;
    EXPECT_EQ(p.options.mutedCells, c.areas);
  }
  // With an instrument on large switches the same area is refused once the grid is known.
  const ParsedCommandLine p = parse({"--mute-cells", "31:23", "--instrument", "stage.json"});
  // The second argument picks the grid: true for 32 x 24 cells, false for the 20 x 15 of large
  // switches. An empty result means the areas fit. The message comes without the option's name in
  // front, unlike the parser's own.
  EXPECT_EQ(mutedCellsProblem(p.options, true), "");
  EXPECT_EQ(mutedCellsProblem(p.options, false), "'31:23' lies outside the grid of 20 x 15 cells (columns 0..19, rows 0..14)");
  std::string help;  // with single spaces: the help wraps its lines
  // Turns line breaks into spaces and drops a blank that follows another, so a phrase is found
  // wherever the help wraps it.
  for (const char ch : parse({"--help"}).text)
    if (!((ch == ' ' || ch == '\n') && !help.empty() && help.back() == ' ')) help += ch == '\n' ? ' ' : ch;
  EXPECT_NE(help.find("--mute-cells AREA[,AREA...]|none Cells that never play"), std::string::npos) << help;
  EXPECT_NE(help.find("the scene guard's share; none clears an instrument's. Default: none."), std::string::npos) << help;
}

TEST(CommandLine, TheSizeRuleIsOffUnlessAskedFor) {
  EXPECT_FALSE(parse({}).options.sizeRule);
  EXPECT_FALSE(parse({"--room"}).options.sizeRule);  // the room set turns it on in the engine
  const ParsedCommandLine on = parse({"--size-rule"});
  ASSERT_EQ(on.outcome, ParsedCommandLine::Outcome::Run) << on.text;
  EXPECT_TRUE(on.options.sizeRule);
}

TEST(CommandLine, TheRoomMeasuresAreOffUnlessAskedFor) {
  const ParsedCommandLine off = parse({});
  EXPECT_FALSE(off.options.lightMatch || off.options.motionModel || off.options.rearm || off.options.presence ||
               off.options.room);
  const ParsedCommandLine each = parse({"--light-match", "--motion-model", "--rearm", "--presence"});
  ASSERT_EQ(each.outcome, ParsedCommandLine::Outcome::Run) << each.text;
  EXPECT_TRUE(each.options.lightMatch && each.options.motionModel && each.options.rearm && each.options.presence);
  EXPECT_FALSE(each.options.room);
  const ParsedCommandLine room = parse({"--room"});
  ASSERT_EQ(room.outcome, ParsedCommandLine::Outcome::Run) << room.text;
  EXPECT_TRUE(room.options.room);
  // --room stays a single flag and does not set the options of the separate measures, so code that
  // looks only at those would miss it.
  EXPECT_FALSE(room.options.lightMatch || room.options.slideCatch || room.options.presence);
}

TEST(CommandLine, HelpAndVersionExitAfterPrinting) {
  const ParsedCommandLine help = parse({"--help"});
  EXPECT_EQ(help.outcome, ParsedCommandLine::Outcome::Exit);
  EXPECT_NE(help.text.find("--source"), std::string::npos);
  EXPECT_NE(help.text.find("--switch-time"), std::string::npos);
  const ParsedCommandLine version = parse({"--version"});
  EXPECT_EQ(version.outcome, ParsedCommandLine::Outcome::Exit);
  // The whole text is compared, with its line break, so this line has to change together with the
  // program's version.
  EXPECT_EQ(version.text, "quavomat 0.7.0\n");
}

// The table that shell completion is made from must say what the parser really takes. A value is
// refused by a message that quotes it; an option that needs another (--scene-share without
// --scene-guard) may still refuse the call, but not the value.
TEST(CommandLine, DescribedOptionsAreTheOnesParsed) {
  const std::vector<OptionDescription> described = describeOptions();
  const std::string help = parse({"--help"}).text;
  // Keeps the loop below from passing on an empty or nearly empty table.
  ASSERT_GT(described.size(), 20u);
  // Tells a refused value from a refused call by looking for the value in single quotes.
  // --scene-share 1 fails with "only with --scene-guard", which does not quote '1', so the value
  // counts as taken; --chord 12 fails with a message that quotes '12', so it does not. This relies
  // on range messages quoting the value exactly as given.
  const auto valueTaken = [](const QString& option, const std::string& value) {
    const ParsedCommandLine p = parse({option, QString::fromStdString(value)});
    return p.outcome == ParsedCommandLine::Outcome::Run || p.text.find("'" + value + "'") == std::string::npos;
  };
  for (const OptionDescription& d : described) {
    SCOPED_TRACE(d.name);
    // The value's name must follow the option directly in the help, separated by one space, as in
    // "--gain 0..2".
    EXPECT_NE(help.find("--" + d.name + (d.valueName.empty() ? "" : " " + d.valueName)), std::string::npos);
    // A plain switch has no value to try, so its entry in the help is all that is checked.
    if (d.valueName.empty()) continue;
    const QString option = QString::fromStdString("--" + d.name);
    EXPECT_EQ(parse({option}).outcome, ParsedCommandLine::Outcome::UsageError) << "a value is needed";
    for (const std::string& name : d.names) EXPECT_TRUE(valueTaken(option, name)) << name;
    if (!d.number) continue;
    // Both ends of the described range belong to it. The line after tries one below the minimum,
    // which for a range from 0 is "-1".
    for (const int64_t good : {d.minimum, d.maximum}) EXPECT_TRUE(valueTaken(option, std::to_string(good))) << good;
    EXPECT_FALSE(valueTaken(option, std::to_string(d.minimum - 1)));
  }
  const auto chord = std::find_if(described.begin(), described.end(), [](const auto& d) { return d.name == "chord"; });
  ASSERT_NE(chord, described.end());
  // The position in the names is the number of the chord: names[9] is "Am", and --chord Am gives
  // 9. Reordering the list would change what the names mean.
  EXPECT_EQ(chord->names.size(), 12u);
  EXPECT_EQ(chord->names[9], "Am");
  EXPECT_EQ(parse({"--chord", "Am"}).options.chord, 9);
}

// Every file option keeps the bytes it was given, UTF-8 or not.
TEST(CommandLine, FileNamesAreTheBytesGiven) {
  // Several rows are not valid UTF-8: the Shift-JIS and Latin-1 names, a kana without its last
  // byte, a slash spelled in two bytes and the three-byte form of U+DC80. The overlong row is
  // written as two literals because the "b" would otherwise be read as another hex digit of the
  // escape.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"ascii", "take.mid"},
      {"utf-8 kana", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.mid"},
      {"shift-jis kana", "\x83\x65\x83\x58\x83\x67.mid"},
      {"latin-1", "caf\xE9.wav"},
      {"a cut-off sequence", "\xE3\x83.log"},
      {"an overlong slash", "a\xC0\xAF" "b"},
      {"an encoded surrogate", "\xED\xB2\x80.mid"},
      {"emoji", "\xF0\x9F\x8E\xB9.wav"},
  };
  for (const auto& c : cases) {
    // Held in strings that can be written to, because argv is an array of char* and not of const
    // char*. They must outlive the call, as argv only points into them.
    std::string program = "quavomat", option = "--record", path = c.bytes, log = "--midi-log";
    char* argv[] = {program.data(), option.data(), path.data(), log.data(), path.data()};
    // The count includes the program's name, and the array has no closing null pointer, so 5 must
    // match the number of entries.
    const ParsedCommandLine p = parseCommandLine(argumentsAsGiven(5, argv));
    ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run) << c.name << ": " << p.text;
    EXPECT_EQ(p.options.record, c.bytes) << c.name;
    EXPECT_EQ(p.options.midiLog, c.bytes) << c.name;
  }
  // Valid UTF-8 reads as the text it is.
  std::string program = "quavomat", kana = "\xE3\x83\x86";
  char* argv[] = {program.data(), kana.data()};
  // Entry 0 is the program's name, so the first real argument is at 1. The bytes E3 83 86 must
  // come out as the one character U+30C6, not as three separate ones.
  EXPECT_EQ(argumentsAsGiven(2, argv).at(1), QString::fromUtf8("\xE3\x83\x86"));
}

}  // namespace
}  // namespace quavomat::app
