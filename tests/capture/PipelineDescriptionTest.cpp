/*
 * Checks the text that describePipeline writes for each kind of source, then that GStreamer can
 * build a pipeline from it. Both tests walk the same table from cases(): a source string goes
 * through parseSource, and the resulting description, with pace, frame rate and camera mode, goes
 * to describePipeline. The remaining tests cover the refusal of a sequence in another picture
 * format and the choice of decoder by file extension. No pipeline is started, so neither the files
 * nor the cameras named here need to exist.
 */
#include "capture/PipelineDescription.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quavomat::capture {
namespace {

// The zeros switch off the queue's byte and time limits, which leaves the limit of one buffer as
// the one that counts. The pulled tail has no queue at all.
const std::string kLiveTail = " ! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! appsink name=sink";
const std::string kPulledTail = " ! appsink name=sink";
// uridecodebin stops decoding at the formats listed. JPEG and PNG are among them, so such frames
// leave it still compressed and reach the rate limiter before they are decoded.
const std::string kFileStop =
    "uridecodebin name=src caps=\"video/x-raw(ANY);image/jpeg;image/png;audio/x-raw(ANY);text/x-raw(ANY);"
    "subpicture/x-dvd;subpicture/x-dvb;subpicture/x-xsub;subpicture/x-pgs;closedcaption/x-cea-608\" ";

// One raw and one compressed mode: the compressed one needs a jpegdec, which the raw one must not
// get.
const CameraMode kYuyv{"YUY2", 640, 480, 30, 1};
const CameraMode kMjpeg{"MJPG", 1280, 720, 30, 1};

// One source and the pipeline expected for it. The full text is before, then conversionElements(),
// then tail.
struct Case {
  const char* name;
  const char* source;
  Pace pace;
  int32_t fps;
  std::optional<CameraMode> mode;
  std::string before;  // everything before the conversion
  std::string tail;
  std::vector<const char*> elements;  // named elements the frame source attaches to
};

// The frame rate shows up in different places: 15 becomes max-rate=15 for cameras and files,
// framerate=15/1 in the caps of an image sequence, and nothing for a single picture. The pace
// decides the tail.
std::vector<Case> cases() {
  const std::string rate15 = "videorate name=rate drop-only=true max-rate=15 ! ";
  const std::string rate30 = "videorate name=rate drop-only=true max-rate=30 ! ";
  return {
      {"camera, its own mode", "camera", Pace::Live, 15, std::nullopt, "v4l2src name=src ! " + rate15, kLiveTail,
       {"src", "rate", "sink"}},
      {"camera, a raw mode", "camera:/dev/video2", Pace::Live, 30, kYuyv,
       "v4l2src name=src ! capsfilter caps=\"" + capsForMode(kYuyv) + "\" ! " + rate30, kLiveTail,
       {"src", "rate", "sink"}},
      // Thinned before decoding.
      {"camera, MJPEG", "camera", Pace::Live, 15, kMjpeg,
       "v4l2src name=src ! capsfilter caps=\"" + capsForMode(kMjpeg) + "\" ! " + rate15 + "jpegdec ! ", kLiveTail,
       {"src", "rate", "sink"}},
      {"test pattern", "test", Pace::Live, 30, std::nullopt,
       "videotestsrc name=src pattern=ball is-live=true ! video/x-raw,width=160,height=120,framerate=30/1 ! " + rate30,
       kLiveTail, {"src", "rate", "sink"}},
      {"file at its pace", "clip.mp4", Pace::Live, 15, std::nullopt, kFileStop + rate15 + "identity name=decoded ! ",
       kLiveTail, {"src", "rate", "decoded", "sink"}},
      {"pulled file", "clip.avi", Pace::AsFastAsDecoded, 15, std::nullopt,
       kFileStop + rate15 + "identity name=decoded ! ", kPulledTail, {"src", "rate", "decoded", "sink"}},
      {"file by URI", "file:///tmp/shot.png", Pace::Live, 15, std::nullopt,
       kFileStop + rate15 + "identity name=decoded ! ", kLiveTail, {"src", "rate", "decoded", "sink"}},
      // One picture is one frame: no rate limit.
      {"single picture", "still.JPG", Pace::AsFastAsDecoded, 15, std::nullopt, "uridecodebin name=src ! ", kPulledTail,
       {"src", "sink"}},
      {"PNG sequence", "frames/f%05d.png", Pace::Live, 15, std::nullopt,
       "multifilesrc name=src caps=\"image/png,framerate=15/1\" ! pngdec max-errors=0 ! ", kLiveTail, {"src", "sink"}},
      {"pulled JPEG sequence", "frames/f%03d.jpeg", Pace::AsFastAsDecoded, 60, std::nullopt,
       "multifilesrc name=src caps=\"image/jpeg,framerate=60/1\" ! jpegdec max-errors=0 ! ", kPulledTail,
       {"src", "sink"}},
  };
}

// Goes through the real parser, so a row also fails when parseSource takes its text for another
// kind of source.
SourceDescription sourceOf(const std::string& text) {
  auto parsed = parseSource(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
  return parsed.value();
}

TEST(PipelineDescription, EachKindOfSourceEndsInTheConversion) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const SourceDescription source = sourceOf(c.source);
    const auto text = describePipeline(source, sourceLabel(source), c.pace, c.fps, c.mode);
    ASSERT_TRUE(text.ok()) << text.error().message;
    // The conversion's text comes from the code under test, as capsForMode's does in the table.
    // What is checked here is their place in the pipeline, not their content.
    EXPECT_EQ(text.value(), c.before + conversionElements() + c.tail);
  }
}

// Built, not started: every description is a pipeline GStreamer accepts, with the elements by the
// names the frame source looks them up by, and an appsink at the end.
TEST(PipelineDescription, EachBuildsWithItsNamedElements) {
  gst_init(nullptr, nullptr);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const SourceDescription source = sourceOf(c.source);
    const auto text = describePipeline(source, sourceLabel(source), c.pace, c.fps, c.mode);
    ASSERT_TRUE(text.ok()) << text.error().message;
    GError* error = nullptr;
    // gst_parse_launch can set an error and still return a pipeline, so both are checked. The
    // smart pointer drops the pipeline even when an assertion leaves the test early.
    std::unique_ptr<GstElement, void (*)(gpointer)> pipeline(gst_parse_launch(text.value().c_str(), &error),
                                                             &gst_object_unref);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(pipeline, nullptr);
    // All four names are looked up in every row, so an element that should be absent is caught
    // too: a single picture must have neither rate nor decoded.
    for (const char* name : {"src", "rate", "decoded", "sink"}) {
      GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline.get()), name);
      const bool wanted = std::find_if(c.elements.begin(), c.elements.end(), [&](const char* n) {
                            return std::string(n) == name;
                          }) != c.elements.end();
      EXPECT_EQ(element != nullptr, wanted) << name;
      if (element && std::string(name) == "sink") {
        EXPECT_STREQ(G_OBJECT_TYPE_NAME(element), "GstAppSink");
      }
      // gst_bin_get_by_name returned a new reference, which has to be given back.
      if (element) gst_object_unref(element);
    }
  }
}

// The parser refuses such a sequence first; the description does not rely on it.
TEST(PipelineDescription, ASequenceOfOtherPicturesIsRefused) {
  // Built by hand, since going through parseSource would stop at the parser's own refusal.
  const SourceDescription source{SourceDescription::Type::ImageSequence, "frames/f%03d.bmp", "frames/f%03d.bmp"};
  const auto text = describePipeline(source, sourceLabel(source), Pace::Live, 15, std::nullopt);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind, CaptureError::Kind::BadSource);
  EXPECT_EQ(text.error().message, sourceLabel(source) + ": only PNG and JPEG images can be read");
}

TEST(PipelineDescription, PicturesByExtension) {
  struct Named {
    const char* name;
    const char* element;  // nullptr: not a picture
  };
  // Upper case counts as well, and the last extension decides: a dot in a folder name does not
  // matter, a.png.avi is not a picture, and a bare "png" has no extension.
  for (const Named& n : std::vector<Named>{{"a.png", "pngdec"},
                                           {"a.PNG", "pngdec"},
                                           {"dir.v1/a.jpg", "jpegdec"},
                                           {"a.jpeg", "jpegdec"},
                                           {"a.mp4", nullptr},
                                           {"png", nullptr},
                                           {"a.png.avi", nullptr}}) {
    const ImageDecoder* decoder = decoderFor(n.name);
    if (n.element) {
      ASSERT_NE(decoder, nullptr) << n.name;
      EXPECT_STREQ(decoder->element, n.element) << n.name;
    } else {
      EXPECT_EQ(decoder, nullptr) << n.name;
    }
  }
}

}  // namespace
}  // namespace quavomat::capture
