/*
 * Checks how parseSource sorts a source text into a type and a location, and how sequenceFileName
 * fills a frame number into a sequence pattern. Accepted texts must come back unchanged in the
 * text field; rejected ones must give a BadSource error that quotes the input and names the
 * problem.
 */
#include "capture/Source.h"

#include <gtest/gtest.h>

namespace quavomat::capture {
namespace {

using Type = SourceDescription::Type;

struct Parsed {
  const char* name;
  const char* text;
  Type type;
  const char* location;
};

TEST(ParseSource, NamesEachKindOfSource) {
  // A percent sign alone doesn't make a sequence: "100%.mp4" stays a file, while "50%%-%d.JPG" is
  // a sequence with one number field, its %% being a literal percent.
  const Parsed rows[] = {
      {"first camera", "camera", Type::Camera, ""},
      {"given device", "camera:/dev/video2", Type::Camera, "/dev/video2"},
      {"test pattern", "test", Type::TestPattern, ""},
      {"file path", "clips/dance.mp4", Type::File, "clips/dance.mp4"},
      {"uri", "file:///tmp/dance.webm", Type::File, "file:///tmp/dance.webm"},
      {"percent in a video name", "100%.mp4", Type::File, "100%.mp4"},
      {"png sequence", "frames/frame%05d.png", Type::ImageSequence, "frames/frame%05d.png"},
      {"jpeg sequence, literal percent", "shots/50%%-%d.JPG", Type::ImageSequence, "shots/50%%-%d.JPG"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parseSource(row.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->type, row.type);
    // The "camera:" prefix is dropped from the location, but a URI keeps its scheme.
    EXPECT_EQ(parsed->location, row.location);
    EXPECT_EQ(parsed->text, row.text);
  }
}

TEST(ParseSource, RejectsWhatIsNoSourceNamingTheInput) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "empty"},
      {"camera:", "no device"},
      {"frames/f%q.png", "exactly one %d"},
      {"frames/f%d_%d.png", "exactly one %d"},
      {"frames/f%04d.bmp", ".png or .jpg"},
  };
  for (const auto& [text, problem] : rows) {
    SCOPED_TRACE(text);
    const auto parsed = parseSource(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, CaptureError::Kind::BadSource);
    // The quotes are part of the search, so "camera:" has to appear as 'camera:' in the message.
    EXPECT_NE(parsed.error().message.find(std::string("'") + text + "'"), std::string::npos) << parsed.error().message;
    EXPECT_NE(parsed.error().message.find(problem), std::string::npos) << parsed.error().message;
  }
}

TEST(SequenceFileName, FormatsTheIndexLikePrintf) {
  EXPECT_EQ(sequenceFileName("frames/frame%05d.png", 1), "frames/frame00001.png");
  EXPECT_EQ(sequenceFileName("f%d.png", 12), "f12.png");
  // A width without a zero pads with spaces.
  EXPECT_EQ(sequenceFileName("f%3d.png", 7), "f  7.png");
  EXPECT_EQ(sequenceFileName("50%%-%02d.jpg", 3), "50%-03.jpg");
}

}  // namespace
}  // namespace quavomat::capture
