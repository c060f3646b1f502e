#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace quavomat::app {
namespace {

ParsedCommandLine parse(QStringList args) {
  args.prepend("quavomat");
  return parseCommandLine(args);
}

TEST(CommandLine, StartValuesAndSources) {
  const ParsedCommandLine p =
      parse({"--headless", "--source", "frames/%05d.png", "--midi-log", "out.log", "--frames", "300", "--seed", "7",
             "--large-switches", "--chord", "11", "--pattern", "8", "--program2", "127", "--threshold", "0",
             "--length", "15", "--velocity", "--random-chord", "--random-instruments", "--switch-time", "1"});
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
  EXPECT_FALSE(o.programs[0].has_value());
  EXPECT_EQ(o.programs[1], 127);
  EXPECT_EQ(o.threshold, 0);
  EXPECT_EQ(o.length, 15);
  EXPECT_EQ(o.switchTime, 1);
}

TEST(CommandLine, DefaultsAreACameraAndNoOutput) {
  const ParsedCommandLine p = parse({});
  ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run);
  EXPECT_EQ(p.options.source, "camera");
  EXPECT_EQ(p.options.midi, "");  // the default output is chosen by the kind of run
  EXPECT_FALSE(p.options.headless);
  EXPECT_FALSE(p.options.chord.has_value());
}

TEST(CommandLine, UsageErrorsNameTheOptionAndTheProblem) {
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
      {{"--audio-period", "8"}, "--audio-period: '8' is not a whole number from 16 to 8192"},
      {{"--source", ""}, "--source: the source is empty"},
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"--chord"}, "Missing value after '--chord'."},
      {{"stray"}, "unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine p = parse(c.args);
    EXPECT_EQ(p.outcome, ParsedCommandLine::Outcome::UsageError) << c.args.join(' ').toStdString();
    EXPECT_EQ(p.text, c.message) << c.args.join(' ').toStdString();
  }
}

TEST(CommandLine, HelpAndVersionExitAfterPrinting) {
  const ParsedCommandLine help = parse({"--help"});
  EXPECT_EQ(help.outcome, ParsedCommandLine::Outcome::Exit);
  EXPECT_NE(help.text.find("--source"), std::string::npos);
  EXPECT_NE(help.text.find("--switch-time"), std::string::npos);
  const ParsedCommandLine version = parse({"--version"});
  EXPECT_EQ(version.outcome, ParsedCommandLine::Outcome::Exit);
  EXPECT_EQ(version.text, "quavomat 0.7\n");
}

}  // namespace
}  // namespace quavomat::app
