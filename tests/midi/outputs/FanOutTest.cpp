/*
 * Checks how a comma list of output names is parsed and how one sink passes messages on to several
 * labelled sinks. Recording sinks take the place of real outputs: each test that reads them hands
 * their ownership to the fan-out and keeps a plain reference to see what arrived. The last test
 * counts the calls of a greeting callback to pin down when a greeting is built.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "midi/outputs/FanOut.h"

namespace quavomat::midi::outputs {
namespace {

using ::testing::ElementsAre;

TEST(OutputChoices, ACommaListInOrderAndNoneAlone) {
  const struct {
    const char* text;
    std::vector<std::string> choices;
    // Null marks a text that must parse. An empty choices list is then a success, as for "none";
    // in the error rows choices is not looked at.
    const char* error;
  } cases[] = {
      {"synth", {"synth"}, nullptr},
      {"synth,virtual", {"synth", "virtual"}, nullptr},
      {"virtual,FLUID Synth", {"virtual", "FLUID Synth"}, nullptr},
      {"none", {}, nullptr},
      {"synth,,virtual", {}, "--midi: an output in \"synth,,virtual\" is empty"},
      {"virtual,virtual", {}, "--midi: \"virtual\" is given twice"},
      {"synth,none", {}, "--midi: \"none\" cannot be combined with other outputs"},
  };
  for (const auto& c : cases) {
    auto parsed = parseOutputChoices(c.text);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message, c.error);
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed.value(), c.choices) << c.text;
    }
  }
}

TEST(FanOut, EveryOutputHearsEveryMessageInOrderAndOneTakenOutMissesTheRest) {
  FanOutSink fanOut;
  auto first = std::make_unique<RecordingSink>();
  auto second = std::make_unique<RecordingSink>();
  // Taken before the moves below, which leave first and second null. The recorders themselves stay
  // where they are on the heap.
  RecordingSink& a = *first;
  RecordingSink& b = *second;
  fanOut.add({"synth", std::move(first)});
  fanOut.add({"virtual", std::move(second)});
  MidiOut out;
  out.setOutput(std::make_unique<FanOutSink>(std::move(fanOut)));
  out.ProgramChange(1, 16);
  out.midiout(0, 60, true);
  // Program 16 is 10 in hex, note 60 is 3C and the velocity 60 is 96.
  EXPECT_THAT(a.texts(), ElementsAre("C1 10", "90 3C 60"));
  EXPECT_EQ(a.texts(), b.texts());
  // The local fanOut was moved from, so the sink in use is reached through out. The cast holds
  // because setOutput was given a FanOutSink.
  auto& live = static_cast<FanOutSink&>(out.output());
  // Ownership comes back with the removed output; taken must live on for a to stay readable below.
  FanOutSink::Output taken = live.remove("synth");
  ASSERT_EQ(taken.sink.get(), &a);
  EXPECT_FALSE(live.has("synth"));
  out.midiout(0, 60, false);
  EXPECT_THAT(a.texts(), ElementsAre("C1 10", "90 3C 60"));
  EXPECT_THAT(b.texts(), ElementsAre("C1 10", "90 3C 60", "80 3C 00"));
}

// A port that comes back takes the lost one's place: the order of the outputs holds.
TEST(FanOut, AReplacedOutputKeepsItsPlaceAndAnUnknownLabelAddsNothing) {
  FanOutSink fanOut;
  fanOut.add({"synth", std::make_unique<RecordingSink>()});
  fanOut.add({"virtual", std::make_unique<RecordingSink>()});
  fanOut.add({"midi-monitor:input", std::make_unique<RecordingSink>()});
  auto back = std::make_unique<RecordingSink>();
  RecordingSink& returned = *back;
  FanOutSink::Output lost = fanOut.replace("virtual", {"virtual", std::move(back)});
  ASSERT_NE(lost.sink, nullptr);
  EXPECT_EQ(lost.label, "virtual");
  ASSERT_EQ(fanOut.outputs().size(), 3u);
  EXPECT_EQ(fanOut.outputs()[1].sink.get(), &returned);
  std::vector<std::string> labels;
  for (const FanOutSink::Output& o : fanOut.outputs()) labels.push_back(o.label);
  EXPECT_THAT(labels, ElementsAre("synth", "virtual", "midi-monitor:input"));
  fanOut.send(programChange(0, 5));
  EXPECT_THAT(returned.texts(), ElementsAre("C0 05"));
  EXPECT_EQ(fanOut.replace("Roland", {"Roland", std::make_unique<RecordingSink>()}).sink, nullptr);
  EXPECT_EQ(fanOut.outputs().size(), 3u);
  EXPECT_EQ(fanOut.find("Roland"), nullptr);
}

// The greeting is built when the instruments or the layout change, not after every message.
TEST(FanOut, TheGreetingIsBuiltWhenItChangesNotAfterEveryMessage) {
  FanOutSink fanOut;
  fanOut.add({"synth", std::make_unique<RecordingSink>()});
  int built = 0;
  int program = 5;
  // Captured by reference, so a new program shows up only when the source is called again.
  fanOut.setGreetingSource([&] {
    ++built;
    Greeting g;
    g.messages[0] = programChange(0, program);
    g.count = 1;
    return g;
  });
  EXPECT_EQ(built, 1);
  for (int i = 0; i < 100; ++i) {
    fanOut.send(noteOn(0, 60, 96));
    fanOut.send(noteOff(0, 60));
  }
  EXPECT_EQ(built, 1);
  // Changing the instrument alone builds nothing; greetingChanged has to be called for the new
  // program to reach the greeting.
  program = 7;
  fanOut.greetingChanged();
  EXPECT_EQ(built, 2);
  ASSERT_EQ(fanOut.greeting().count, 1);
  EXPECT_EQ(fanOut.greeting().messages[0], programChange(0, 7));
  // An output added or put back gets the greeting built last.
  fanOut.add({"virtual", std::make_unique<RecordingSink>()});
  fanOut.replace("synth", {"synth", std::make_unique<RecordingSink>()});
  EXPECT_EQ(built, 2);
}

}  // namespace
}  // namespace quavomat::midi::outputs
