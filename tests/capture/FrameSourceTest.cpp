/*
 * Runs a FrameSource against real inputs (a live test pattern, PNG sequences, single pictures and
 * videos written on the spot) and checks pixels, timestamps, counters and errors. Sequence
 * pictures are computed from frame number and position, so the helper that writes them and the one
 * that checks them share one formula. With Pace::AsFastAsDecoded a test draws frames with pull
 * until it returns something other than Frame; with Pace::Live it waits on Events, whose callbacks
 * arrive on other threads, and may then take the newest frame with GrabFrame. Settings such as the
 * frame rate are made before start.
 */
#include "capture/FrameSource.h"
#include "capture/ContainerFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "Events.h"
#include "TestMedia.h"

namespace quavomat::capture {
namespace {

using test::Events;
using test::Rgb;
namespace fs = std::filesystem;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so
// cannot stand in a function that returns one.
SourceDescription sourceOf(const std::string& text) {
  auto parsed = parseSource(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  return parsed.value();
}

// Every frame different, and every pixel of it, so that order and position both show.
Rgb sequencePixel(int frame, int x, int y) {
  // The casts wrap modulo 256, and list initialisation would reject the int results without them.
  // Frame 1 at x 2, y 3 gives red 2 + 17 = 19, green 6 + 1 = 7 and blue (2 ^ 3) + 5 = 6.
  return {uint8_t(x + frame * 17), uint8_t(y * 2 + frame), uint8_t((x ^ y) + frame * 5)};
}

// Pixels go row by row from the top, 160 x 120 = 19,200 in all. Swapping the loops would transpose
// the picture and make differenceFrom report a mismatch.
std::vector<Rgb> sequenceFrame(int frame) {
  std::vector<Rgb> pixels;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) pixels.push_back(sequencePixel(frame, x, y));
  return pixels;
}

// Compares BGR bytes with the RGB picture; returns the first mismatch as text.
std::string differenceFrom(const Frame& frame, int index) {
  // The size comes first because the loops below read 120 rows of 160 pixels, which a smaller
  // frame would not have.
  if (frame.width() != 160 || frame.height() != 120) return "size " + std::to_string(frame.width()) + " x " + std::to_string(frame.height());
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      const Rgb want = sequencePixel(index, x, y);
      // Goes through row(y) for each line instead of one running offset, so padding between rows
      // does not matter; a pixel takes three bytes.
      const uint8_t* got = frame.row(y) + x * 3;
      if (got[0] != want.b || got[1] != want.g || got[2] != want.r)
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  // An empty string means that every pixel matched, so callers compare the result with "" and a
  // failure prints the place of the first difference.
  return {};
}

// Numbers the files from first but draws their contents from 0: first 1 and count 4 give
// frame00001.png to frame00004.png showing frames 0 to 3. A test therefore compares delivered
// frames from index 0 whatever the numbering. The result is the printf-style pattern, not the path
// of a file; its parent_path() is the folder that tests reach into to damage a picture.
fs::path writeSequence(const std::string& name, int first, int count) {
  const auto folder = test::freshFolder(name);
  for (int i = 0; i < count; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "frame%05d.png", first + i);
    test::writePng(folder / file, 160, 120, sequenceFrame(i));
  }
  return folder / "frame%05d.png";
}

TEST(FrameSource, TestPatternIsLive160x120At15FramesPerSecond) {
  Events events;  // outlives the source, whose callbacks use it
  FrameSource source;
  ASSERT_TRUE(source.start(sourceOf("test"), Pace::Live, events.callbacks()).ok());
  Frame frame;
  for (int grabs = 0; grabs < 3; ++grabs) {
    // The predicate is checked at once and again after each callback's notification, so a frame
    // that came before the wait is not missed. waitFor holds the Events lock while the predicate
    // calls into the source.
    ASSERT_TRUE(events.waitFor([&](Events&) { return source.FrameArrived(); }));
    ASSERT_TRUE(source.GrabFrame(frame));
    EXPECT_EQ(frame.width(), 160);
    EXPECT_EQ(frame.height(), 120);
  }
  const FrameFormat format = source.negotiatedFormat();
  EXPECT_EQ(format.width, 160);
  EXPECT_EQ(format.height, 120);
  EXPECT_EQ(format.fpsNumerator, 15);
  EXPECT_EQ(format.fpsDenominator, 1);
  // A lower bound only: the live source keeps running, so more frames than the three grabbed may
  // have come in by now.
  EXPECT_GE(source.FramesIn(), 3);
}

// A live source's frame reaches us when it is complete, not a frame and a processing deadline
// later (held to the clock, each waited about 87 ms at 15 fps and 37 ms at 60). The capture
// times are the source's own stamps on the pipeline's clock, a frame interval apart.
TEST(FrameSource, ALiveFrameIsHandedOverAsSoonAsItIsCaptured) {
  for (const int32_t fps : {15, 60}) {
    SCOPED_TRACE(std::to_string(fps) + " fps");
    Events events;
    FrameSource source;
    // Has to precede start for the pipeline to be set up at this rate.
    source.setFrameRate(fps);
    ASSERT_TRUE(source.start(sourceOf("test"), Pace::Live, events.callbacks()).ok());
    Frame frame;
    std::vector<int64_t> agesNs;
    std::vector<int64_t> capturesNs;
    // Nine frames give eight intervals to average and an odd number of ages, whose median is a
    // single element.
    while (capturesNs.size() < 9) {
      ASSERT_TRUE(events.waitFor([&](Events&) { return source.FrameArrived(); }));
      ASSERT_TRUE(source.GrabFrame(frame));
      ASSERT_GE(source.lastFrameCaptureNs(), 0);
      agesNs.push_back(source.lastFrameArrivalNs() - source.lastFrameCaptureNs());
      capturesNs.push_back(source.lastFrameCaptureNs());
    }
    // Only the ages are sorted. capturesNs must keep its arrival order, because the interval below
    // is taken from its first and last entries.
    std::sort(agesNs.begin(), agesNs.end());
    // Index 9 / 2 = 4 is the middle of nine, so up to four frames held up by a busy machine do not
    // fail the test. The limit of 15 ms is below even the 16.7 ms frame interval at 60 fps.
    EXPECT_LT(agesNs[agesNs.size() / 2], 15'000'000) << "median age on arrival";
    // After sorting, the front is the smallest age, so this shows that no frame arrived before its
    // own capture time.
    EXPECT_GE(agesNs.front(), 0);
    // Frames grabbed one by one as they come: the newest replaced none in between.
    const int64_t intervalNs = 1'000'000'000 / fps;
    // The span is divided by the eight intervals, not the nine frames. At 15 fps the interval is
    // about 66.7 ms, and the half-interval tolerance accepts a mean from about 33 to 100 ms.
    const int64_t perFrameNs = (capturesNs.back() - capturesNs.front()) / static_cast<int64_t>(capturesNs.size() - 1);
    EXPECT_NEAR(static_cast<double>(perFrameNs), static_cast<double>(intervalNs), static_cast<double>(intervalNs / 2));
  }
}

// Capture programs write an empty chunk for a frame they dropped. Read as missing, a 2.7 s
// freeze was reported as damage and its frames never analysed; it is the picture before, held.
TEST(FrameSource, AnAvisEmptyChunksHoldThePictureBefore) {
  const auto path = test::freshFolder("empty-chunks") / "dropped.avi";
  std::vector<bool> dropped(60, false);
  // Frames 10 to 49 are 40 empty chunks, 40 / 15 = 2.7 s; with 55 and 57 below that makes the 42
  // that the container inspection must count.
  for (int i = 10; i < 50; ++i) dropped[size_t(i)] = true;  // 2.7 s held
  dropped[55] = dropped[57] = true;                          // and single frames
  test::writeAviWithEmptyChunks(path, 18, dropped);
  EXPECT_EQ(inspectContainerFile(path.c_str()).emptyVideoChunks, 42);
  FrameSource source;
  // No callbacks are needed here: pull tells the caller of frames, end and failure through its
  // result.
  ASSERT_TRUE(source.start(sourceOf(path.string()), Pace::AsFastAsDecoded, {}).ok());
  std::vector<Frame> frames;
  std::vector<int64_t> times;
  Frame frame;
  int64_t timestamp = 0;
  while (source.pull(frame, timestamp) == FrameSource::Pulled::Frame) {
    frames.push_back(frame);
    times.push_back(timestamp);
  }
  // The loop above stops on an error as well as at the end, so this check tells the two apart.
  EXPECT_TRUE(source.lastError().ok()) << source.lastError().message;
  // Must stop the test on a mismatch, because the loop below indexes dropped and times by the
  // number of frames. It also shows that held pictures are delivered as frames of their own, 60 in
  // all.
  ASSERT_EQ(frames.size(), dropped.size());
  for (size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // A held picture keeps its own time slot: each step is 1/15 s, about 66.7 ms, within 1 ms.
    // Starting at 1 gives every frame a predecessor.
    EXPECT_NEAR(double(times[i] - times[i - 1]), 1e9 / 15, 1e6);
    const bool same = std::equal(frames[i].data(), frames[i].data() + frames[i].stride() * 120, frames[i - 1].data());
    // Checks both directions: an empty chunk must repeat the bytes before it, and a filled one
    // must change them, so a picture held too long fails as well.
    EXPECT_EQ(same, bool(dropped[i]));
  }
}

TEST(FrameSource, PngSequenceArrivesByteExactInOrderThenEnds) {
  // A sequence may begin at index 0 or 1, and both must deliver the same four pictures.
  for (int first : {0, 1}) {
    SCOPED_TRACE("first index " + std::to_string(first));
    const auto pattern = writeSequence("sequence" + std::to_string(first), first, 4);
    FrameSource source;
    ASSERT_TRUE(source.start(sourceOf(pattern.string()), Pace::AsFastAsDecoded, {}).ok());
    Frame frame;
    // Starts below zero so that a first timestamp of 0 still counts as increasing.
    int64_t previous = -1;
    for (int i = 0; i < 4; ++i) {
      int64_t timestamp = 0;
      ASSERT_EQ(source.pull(frame, timestamp), FrameSource::Pulled::Frame) << source.lastError().message;
      EXPECT_EQ(differenceFrom(frame, i), "") << "frame " << i;
      EXPECT_GT(timestamp, previous);
      previous = timestamp;
    }
    int64_t timestamp = 0;
    EXPECT_EQ(source.pull(frame, timestamp), FrameSource::Pulled::EndOfStream);
  }
}

// Nothing is grabbed until the stream has ended, so the second picture lands while the first is
// still unread. The source keeps only the newest frame, yet counts both.
TEST(FrameSource, TwoFramesBetweenGrabsGiveOneGrabAndCountTwo) {
  const auto pattern = writeSequence("two", 0, 2);
  Events events;  // outlives the source, whose callbacks use it
  FrameSource source;
  ASSERT_TRUE(source.start(sourceOf(pattern.string()), Pace::Live, events.callbacks()).ok());
  ASSERT_TRUE(events.waitFor([](Events& e) { return e.ended(); }));
  EXPECT_EQ(events.arrivals(), 1) << "the second frame replaced the unread first one without a new notification";
  // The end of the stream does not discard the last unread frame; it can still be grabbed.
  EXPECT_TRUE(source.FrameArrived());
  EXPECT_EQ(source.takeFramesIn(), 2);
  Frame frame(160, 120);
  ASSERT_TRUE(source.GrabFrame(frame));
  // Index 1 is the second picture, which shows that the newer one was kept and not the older.
  EXPECT_EQ(differenceFrom(frame, 1), "");
  EXPECT_FALSE(source.GrabFrame(frame)) << "nothing new to grab";
  EXPECT_FALSE(source.FrameArrived());
}

// A picture whose 4:3 centre is split into four coloured quarters, with red beyond it.
std::vector<Rgb> quartersPicture(int width, int height) {
  // Widest 4:3 area at full height: 320 x 180 gives 240 columns with 40 red ones on each side, 640
  // x 360 gives 480 with 80, and 320 x 240 gives all 320 and no red.
  const int centreWidth = height * 4 / 3;
  const int left = (width - centreWidth) / 2;
  std::vector<Rgb> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int cx = x - left;
      if (cx < 0 || cx >= centreWidth) {
        pixels.push_back({255, 0, 0});
        continue;
      }
      const bool right = cx >= centreWidth / 2, bottom = y >= height / 2;
      // From the top left, clockwise: blue, green, black, white. Four different colours also
      // reveal a mirrored or flipped picture.
      pixels.push_back(bottom ? (right ? Rgb{0, 0, 0} : Rgb{255, 255, 255}) : (right ? Rgb{0, 255, 0} : Rgb{0, 0, 255}));
    }
  return pixels;
}

// One input size and form for the crop test. The tolerance is per colour channel: 0 demands exact
// colours from a PNG, while the video row allows 24 because JPEG is lossy.
struct CropCase {
  const char* name;
  int width, height;
  bool asVideoFile;
  int tolerance;
};

TEST(FrameSource, WiderOrLargerPicturesAreCentreCroppedAndScaled) {
  const CropCase rows[] = {
      {"320 x 240 image", 320, 240, false, 0},
      {"16:9 image", 320, 180, false, 0},
      {"16:9 video file", 640, 360, true, 24},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto folder = test::freshFolder(std::string("crop") + std::to_string(row.width) + (row.asVideoFile ? "v" : ""));
    test::writePng(folder / "pic0.png", row.width, row.height, quartersPicture(row.width, row.height));
    std::string text = (folder / "pic%d.png").string();
    // Turns the same picture into a one-frame Motion JPEG file; stop-index=0 ends the pipeline
    // after pic0.png. text then names the video instead of the sequence.
    if (row.asVideoFile) {
      const auto video = folder / "clip.avi";
      ASSERT_EQ(test::runPipeline("multifilesrc location=" + text + " stop-index=0 caps=image/png,framerate=15/1 ! "
                                  "pngdec ! videoconvert ! jpegenc quality=100 ! avimux ! filesink location=" +
                                  video.string()),
                "");
      text = video.string();
    }
    FrameSource source;
    ASSERT_TRUE(source.start(sourceOf(text), Pace::AsFastAsDecoded, {}).ok()) << source.lastError().message;
    Frame frame;
    int64_t timestamp = 0;
    ASSERT_EQ(source.pull(frame, timestamp), FrameSource::Pulled::Frame) << source.lastError().message;
    ASSERT_EQ(frame.width(), 160);
    ASSERT_EQ(frame.height(), 120);
    struct Probe {
      int x, y;
      Rgb colour;
    };
    // Probes near the edges would be red if anything beyond the 4:3 centre were kept.
    const Probe probes[] = {{2, 30, {0, 0, 255}},   {40, 30, {0, 0, 255}},  {120, 30, {0, 255, 0}},
                            {157, 30, {0, 255, 0}}, {2, 90, {255, 255, 255}}, {40, 90, {255, 255, 255}},
                            {120, 90, {0, 0, 0}},   {157, 90, {0, 0, 0}}};
    // For the 320 x 180 image, output x 2 comes from about column 40 + 2 * 1.5 = 43, which is
    // blue. Squeezing the whole width into 160 instead would read about column 4, which is red.
    for (const auto& p : probes) {
      const uint8_t* got = frame.row(p.y) + p.x * 3;
      // The frame is BGR, so red is the third byte and blue the first.
      EXPECT_NEAR(got[2], p.colour.r, row.tolerance) << "at " << p.x << "," << p.y;
      EXPECT_NEAR(got[1], p.colour.g, row.tolerance) << "at " << p.x << "," << p.y;
      EXPECT_NEAR(got[0], p.colour.b, row.tolerance) << "at " << p.x << "," << p.y;
    }
  }
}

// A faster source loses frames and a slower one gains none: 30 fps becomes 15, while 10 fps stays
// at 10 rather than being filled up with repeats.
TEST(FrameSource, VideoFilesAreResampledTo15FramesPerSecondByDroppingOnly) {
  struct Row {
    int rate, expected;  // source rate, frames in one second
    const char *file, *muxer;
  };
  // Matroska keeps its times in milliseconds, so a 30 fps file's frames are 33 and 34 ms apart.
  const Row rows[] = {
      {30, 15, "clip.avi", "avimux"}, {15, 15, "clip.avi", "avimux"}, {10, 10, "clip.avi", "avimux"},
      {30, 15, "clip.mkv", "matroskamux"}};
  for (const auto& [rate, expected, file, muxer] : rows) {
    SCOPED_TRACE(std::to_string(rate) + " fps, " + file);
    const auto video = test::freshFolder("rate" + std::to_string(rate) + file) / file;
    // As many buffers as the rate makes each clip exactly one second long, so the expected frame
    // count equals the delivered rate.
    ASSERT_EQ(test::runPipeline("videotestsrc num-buffers=" + std::to_string(rate) + " pattern=ball ! video/x-raw,width=320,height=240,framerate=" +
                                std::to_string(rate) + "/1 ! jpegenc ! " + muxer + " ! filesink location=" + video.string()),
              "");
    FrameSource source;
    ASSERT_TRUE(source.start(sourceOf(video.string()), Pace::AsFastAsDecoded, {}).ok()) << source.lastError().message;
    Frame frame;
    std::vector<int64_t> timestamps;
    int64_t timestamp = 0;
    FrameSource::Pulled pulled;
    while ((pulled = source.pull(frame, timestamp)) == FrameSource::Pulled::Frame) timestamps.push_back(timestamp);
    EXPECT_EQ(pulled, FrameSource::Pulled::EndOfStream) << source.lastError().message;
    EXPECT_EQ(int(timestamps.size()), expected);
    // Each frame one step of the slower rate after the one before: a frame left out in between
    // would make a motion look twice as fast to the comparison.
    const int64_t step = 1'000'000'000 / std::min(rate, 15);
    for (size_t i = 1; i < timestamps.size(); ++i) {
      EXPECT_GE(timestamps[i] - timestamps[i - 1], step - 1'000'000) << "frames closer than 1/15 s, or repeated";
      EXPECT_LE(timestamps[i] - timestamps[i - 1], step + 1'000'000) << "a frame left out";
    }
  }
}

// One codec and rate, with two separate counts: delivered is compared with FramesIn, decoded with
// picturesDecoded. They differ when a picture has to be decoded although the rate then drops it.
struct DecodeCase {
  const char* name;
  const char* encoder;  // gst-launch elements from raw video to a file
  const char* file;
  int rate;
  int delivered;
  int decoded;
  bool alsoLive;  // the same at the real-time pace (which takes as long as the clip)
};

// A JPEG picture stands alone, so an unwanted one can be dropped before the decoder: 60 fps in, 15
// decoded. A VP8 picture may be needed by those after it, so all 30 are decoded and half dropped
// afterwards.
TEST(FrameSource, FramesTheRateDropsAreNotDecodedWhereTheCodecAllows) {
  const DecodeCase rows[] = {
      {"MJPEG at 30 fps: only the kept half", "jpegenc ! avimux", "clip.avi", 30, 15, 15, true},
      {"MJPEG at 60 fps: a quarter", "jpegenc ! avimux", "clip.avi", 60, 15, 15, false},
      {"MJPEG at 15 fps: each once", "jpegenc ! avimux", "clip.avi", 15, 15, 15, false},
      {"VP8 at 30 fps: pictures refer to each other, all decoded", "vp8enc ! webmmux", "clip.webm", 30, 15, 30, false},
  };
  for (const DecodeCase& row : rows) {
    SCOPED_TRACE(row.name);
    const auto video = test::freshFolder("decode" + std::to_string(row.rate)) / row.file;
    ASSERT_EQ(test::runPipeline("videotestsrc num-buffers=" + std::to_string(row.rate) +
                                " pattern=ball ! video/x-raw,width=320,height=240,framerate=" + std::to_string(row.rate) +
                                "/1 ! " + row.encoder + " ! filesink location=" + video.string()),
              "");
    for (Pace pace : {Pace::AsFastAsDecoded, Pace::Live}) {
      if (pace == Pace::Live && !row.alsoLive) continue;
      SCOPED_TRACE(pace == Pace::Live ? "live" : "pulled");
      Events events;
      FrameSource source;
      ASSERT_TRUE(source.start(sourceOf(video.string()), pace, events.callbacks()).ok()) << source.lastError().message;
      if (pace == Pace::Live) {
        // Both counters are final only once the stream has ended. Nothing is grabbed meanwhile, as
        // FramesIn counts arrivals, not grabs.
        ASSERT_TRUE(events.waitFor([](Events& e) { return e.ended(); }));
      } else {
        Frame frame;
        int64_t timestamp = 0;
        // The body is empty on purpose: pulling is what drives the clip to its end, and only the
        // counters matter here.
        while (source.pull(frame, timestamp) == FrameSource::Pulled::Frame) {
        }
      }
      EXPECT_EQ(source.FramesIn(), row.delivered);
      EXPECT_EQ(source.picturesDecoded(), row.decoded);
    }
  }
}

TEST(FrameSource, AFastCameraRateReadsSequencesAndTheTestPatternAtThatRate) {
  const auto pattern = writeSequence("fast", 0, 4);
  for (const int32_t fps : {15, 30, 60}) {
    SCOPED_TRACE(std::to_string(fps) + " fps");
    FrameSource sequence;
    sequence.setFrameRate(fps);
    ASSERT_TRUE(sequence.start(sourceOf(pattern.string()), Pace::AsFastAsDecoded, {}).ok());
    Frame frame;
    int64_t timestamp = 0;
    std::vector<int64_t> times;
    while (sequence.pull(frame, timestamp) == FrameSource::Pulled::Frame) times.push_back(timestamp);
    // Guards the access to times[3] below.
    ASSERT_EQ(times.size(), 4u);
    // Four pictures span three intervals: 200 ms at 15 fps, 100 ms at 30 and 50 ms at 60, so the
    // chosen rate sets the sequence's timestamps.
    EXPECT_NEAR(static_cast<double>(times[3] - times[0]), 3e9 / fps, 1e6);

    Events events;
    FrameSource live;
    live.setFrameRate(fps);
    ASSERT_TRUE(live.start(sourceOf("test"), Pace::Live, events.callbacks()).ok());
    // Waits for a first frame so that the format has been negotiated before it is read.
    ASSERT_TRUE(events.waitFor([&](Events&) { return live.FrameArrived(); }));
    EXPECT_EQ(live.negotiatedFormat().fpsNumerator, fps);
    EXPECT_EQ(live.negotiatedFormat().fpsDenominator, 1);
  }
}

// Compares both counters because FramesIn alone would not show a picture that was decoded twice
// but delivered once.
TEST(FrameSource, APulledSequenceDecodesEachPictureOnce) {
  const auto pattern = writeSequence("once", 0, 5);
  FrameSource source;
  ASSERT_TRUE(source.start(sourceOf(pattern.string()), Pace::AsFastAsDecoded, {}).ok());
  Frame frame;
  int64_t timestamp = 0;
  while (source.pull(frame, timestamp) == FrameSource::Pulled::Frame) {
  }
  EXPECT_EQ(source.FramesIn(), 5);
  EXPECT_EQ(source.picturesDecoded(), 5);
}

// kind must match exactly, while mentions need only occur somewhere in the message.
struct FailureCase {
  const char* name;
  std::string text;
  CaptureError::Kind kind;
  std::string mentions;
};

TEST(FrameSource, SourcesThatCannotStartSayWhy) {
  const auto folder = test::freshFolder("failures");
  std::ofstream(folder / "notes.mp4") << "these are not moving pictures\n";
  // A PNG whose header states 20,000 x 20,000 pixels: refused before a decoder allocates for it.
  test::writePng(folder / "huge.png", 4, 3, std::vector<test::Rgb>(12, {1, 2, 3}));
  {
    // Opening for both reading and writing keeps the contents; an output-only stream would empty
    // the file. The enclosing block closes the stream, and so flushes the change, before any
    // source reads the picture.
    std::fstream huge(folder / "huge.png", std::ios::in | std::ios::out | std::ios::binary);
    // A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and 4-byte
    // type, so width and height begin at byte 16. Both are big-endian: 0x4E20 = 20,000. The
    // chunk's checksum is left as it was, and the size is still the problem expected.
    huge.seekp(16);
    const char size[] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20};
    huge.write(size, sizeof size);
  }
  // The camera rows count on a machine that has neither /dev/video0 nor /dev/video9.
  const FailureCase rows[] = {
      {"first camera missing", "camera", CaptureError::Kind::NotFound, "Cannot identify device '/dev/video0'."},
      {"given camera missing", "camera:/dev/video9", CaptureError::Kind::NotFound, "/dev/video9"},
      {"missing file", (folder / "gone.mp4").string(), CaptureError::Kind::NotFound, "gone.mp4': no such file"},
      {"file that is not a video", (folder / "notes.mp4").string(), CaptureError::Kind::Undecodable, "notes.mp4'"},
      {"pattern matching nothing", (folder / "none%04d.png").string(), CaptureError::Kind::NotFound, "none0001.png"},
      {"picture too large to decode", (folder / "huge.png").string(), CaptureError::Kind::Unsupported,
       "huge.png': is too large to read (20000 x 20000 pixels"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Events events;  // outlives the source, whose callbacks use it
    FrameSource source;
    const CaptureError error = source.start(sourceOf(row.text), Pace::Live, events.callbacks());
    EXPECT_EQ(error.kind, row.kind) << error.message;
    EXPECT_NE(error.message.find(row.mentions), std::string::npos) << error.message;
    EXPECT_FALSE(source.running());
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(startupStatusText(error).rfind("Invalid video driver.", 0), 0u);
    EXPECT_FALSE(events.failure()) << "a start-up failure is returned, not reported again";
  }
}

// damage is applied to the third picture of a good sequence; problem is the text that must follow
// that picture's path in the message.
struct DamageCase {
  const char* name;
  std::function<void(const fs::path& picture)> damage;
  std::string problem;
};

// Each picture is named with what is wrong with it, after the good pictures before it; a decoder
// would skip the first three silently and report the last as a data stream error.
TEST(FrameSource, ADamagedPictureInASequenceIsNamedAfterTheGoodFrames) {
  const auto cutInHalf = [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); };
  const DamageCase rows[] = {
      {"an empty picture", [](const fs::path& p) { std::ofstream(p, std::ios::trunc); }, "is empty"},
      {"JPEG data in a PNG name",
       [](const fs::path& p) {
         // A failing ASSERT inside this lambda leaves only the lambda; the row that called it goes
         // on.
         ASSERT_EQ(test::runPipeline("videotestsrc num-buffers=1 ! video/x-raw,width=160,height=120 ! jpegenc ! "
                                     "filesink location=" + p.string()),
                   "");
       },
       "holds JPEG data, not PNG"},
      {"the last picture cut short", cutInHalf, "is cut short (28"},
      {"damaged pixel data",
       [](const fs::path& p) {
         std::fstream picture(p, std::ios::in | std::ios::out | std::ios::binary);
         // The signature and header chunk end at byte 33, so byte 60 falls in the pixel data.
         // Seven bytes are overwritten in place: the length stays right and only the checksum can
         // tell.
         picture.seekp(60);
         picture.write("damaged", 7);
       },
       "is damaged (its IDAT chunk fails its checksum)"},
  };
  for (const Pace pace : {Pace::AsFastAsDecoded, Pace::Live}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (pace == Pace::Live ? ", live" : ", pulled"));
      // Written anew for each row, so that damage from the row before does not carry over.
      const auto pattern = writeSequence(std::string("broken") + (pace == Pace::Live ? "-live" : ""), 0, 3);
      const fs::path third = pattern.parent_path() / "frame00002.png";
      row.damage(third);
      Events events;  // outlives the source, whose callbacks use it
      FrameSource source;
      ASSERT_TRUE(source.start(sourceOf(pattern.string()), pace, events.callbacks()).ok());
      if (pace == Pace::AsFastAsDecoded) {
        Frame frame;
        int64_t timestamp = 0;
        FrameSource::Pulled pulled;
        int frames = 0;
        while ((pulled = source.pull(frame, timestamp)) == FrameSource::Pulled::Frame) ++frames;
        // The two good pictures must come out before the error, although the damage is there from
        // the start.
        EXPECT_EQ(frames, 2);
        ASSERT_EQ(pulled, FrameSource::Pulled::Error);
      }
      // The failure callback is expected at both paces, also after pull has already returned
      // Error.
      ASSERT_TRUE(events.waitFor([](Events& e) { return e.failure().has_value(); }));
      EXPECT_FALSE(events.ended()) << "a damaged sequence fails rather than ends";
      EXPECT_EQ(source.lastError().kind, CaptureError::Kind::Damaged);
      const std::string expected = "image sequence '" + pattern.string() + "': " + third.string() + " " + row.problem;
      // Compares only the beginning, since some problems go on with details such as sizes.
      EXPECT_EQ(source.lastError().message.substr(0, expected.size()), expected) << source.lastError().message;
      EXPECT_EQ(events.failure()->message, source.lastError().message);
    }
  }
}

// Unlike damage further on, a bad first picture is found by start itself: it returns the error,
// leaves the source stopped and makes no callback.
TEST(FrameSource, ADamagedFirstPictureFailsTheStart) {
  for (const Pace pace : {Pace::AsFastAsDecoded, Pace::Live}) {
    const auto pattern = writeSequence(pace == Pace::Live ? "first-live" : "first", 0, 2);
    const fs::path first = pattern.parent_path() / "frame00000.png";
    fs::resize_file(first, 0);
    Events events;  // outlives the source, whose callbacks use it
    FrameSource source;
    const CaptureError error = source.start(sourceOf(pattern.string()), pace, events.callbacks());
    EXPECT_EQ(error.kind, CaptureError::Kind::Damaged);
    EXPECT_EQ(error.message, "image sequence '" + pattern.string() + "': " + first.string() + " is empty");
    EXPECT_FALSE(source.running());
    EXPECT_FALSE(events.failure()) << "a start-up failure is returned, not reported again";
  }
}

// Files 1, 2 and 4 remain. Because 4 exists, the missing 3 is an error after two frames; a missing
// number with nothing after it is the normal end of a sequence.
TEST(FrameSource, AMissingPictureWithLaterOnesIsAGap) {
  const auto pattern = writeSequence("gap", 1, 4);
  fs::remove(pattern.parent_path() / "frame00003.png");
  FrameSource source;
  ASSERT_TRUE(source.start(sourceOf(pattern.string()), Pace::AsFastAsDecoded, {}).ok());
  Frame frame;
  int64_t timestamp = 0;
  int frames = 0;
  FrameSource::Pulled pulled;
  while ((pulled = source.pull(frame, timestamp)) == FrameSource::Pulled::Frame) ++frames;
  EXPECT_EQ(frames, 2);
  ASSERT_EQ(pulled, FrameSource::Pulled::Error);
  EXPECT_EQ(source.lastError().kind, CaptureError::Kind::Damaged);
  const auto folder = pattern.parent_path();
  EXPECT_EQ(source.lastError().message, "image sequence '" + pattern.string() + "': " + (folder / "frame00003.png").string() +
                                            " is missing, so " + (folder / "frame00004.png").string() +
                                            " and later were not read");
}

TEST(FrameSource, ASinglePictureIsAOneFrameSource) {
  const auto folder = test::freshFolder("single");
  test::writePng(folder / "photo.png", 160, 120, sequenceFrame(3));
  ASSERT_EQ(test::runPipeline("videotestsrc num-buffers=1 ! video/x-raw,width=320,height=240 ! jpegenc ! filesink location=" +
                              (folder / "photo.jpg").string()),
            "");
  for (const char* name : {"photo.png", "photo.jpg"}) {
    for (const Pace pace : {Pace::AsFastAsDecoded, Pace::Live}) {
      SCOPED_TRACE(std::string(name) + (pace == Pace::Live ? ", live" : ", pulled"));
      Events events;  // outlives the source, whose callbacks use it
      FrameSource source;
      ASSERT_TRUE(source.start(sourceOf((folder / name).string()), pace, events.callbacks()).ok())
          << source.lastError().message;
      Frame frame;
      if (pace == Pace::AsFastAsDecoded) {
        // Starts at -1 so that the 0 expected below must have been written by pull.
        int64_t timestamp = -1;
        ASSERT_EQ(source.pull(frame, timestamp), FrameSource::Pulled::Frame) << source.lastError().message;
        EXPECT_EQ(timestamp, 0);
        EXPECT_EQ(source.pull(frame, timestamp), FrameSource::Pulled::EndOfStream) << source.lastError().message;
      } else {
        // Waiting for either outcome lets a failure show at once instead of after the full time
        // limit.
        ASSERT_TRUE(events.waitFor([](Events& e) { return e.ended() || e.failure(); }));
        // gtest evaluates the streamed message only when the expectation fails, which is when
        // failure() holds a value to dereference.
        EXPECT_FALSE(events.failure()) << events.failure()->message;
        EXPECT_EQ(events.arrivals(), 1);
        ASSERT_TRUE(source.GrabFrame(frame));
      }
      ASSERT_EQ(frame.width(), 160);
      // Only the PNG can be compared byte for byte; the JPEG is lossy and is scaled down from 320
      // x 240.
      if (std::string(name) == "photo.png") {
        EXPECT_EQ(differenceFrom(frame, 3), "");
      }
    }
  }
}

struct EndCase {
  const char* name;
  const char* file;
  const char* muxer;
  std::function<void(const fs::path&)> damage;
  std::string problem;  // its start; empty: the file simply ends
};

// Six seconds of 15 frames a second; demuxers end or skip without an error of their own.
TEST(FrameSource, AFileThatEndsEarlyOrSkipsIsReportedAfterWhatItHad) {
  const auto cut = [](const fs::path& p) { test::cutFile(p, 0.5); };
  // Expected texts that stop after "2." or "3." accept any tenth of that second, as the point
  // where a cut file ends depends on how its container lays out the data.
  const EndCase rows[] = {
      {"a whole AVI", "whole.avi", "avimux", nullptr, ""},
      {"a cut AVI", "cut.avi", "avimux", cut, "ended after 3.0 s of 6.0 s: the file looks truncated"},
      {"a cut QuickTime file", "cut.mov", "qtmux faststart=true", cut, "ended after 2."},
      {"a cut Matroska file", "cut.mkv", "matroskamux", cut, "ended after 3."},
      {"an AVI with damage in the middle", "holed.avi", "avimux",
       [](const fs::path& p) { test::zeroFill(p, 0.3, 0.6); }, "1."},
  };
  const auto folder = test::freshFolder("ends");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = folder / row.file;
    test::writeVideo(path, 90, row.muxer);
    // The whole file's row has a null function, and calling an empty std::function would throw.
    if (row.damage) row.damage(path);
    FrameSource source;
    ASSERT_TRUE(source.start(sourceOf(path.string()), Pace::AsFastAsDecoded, {}).ok()) << source.lastError().message;
    Frame frame;
    int64_t timestamp = 0;
    int frames = 0;
    FrameSource::Pulled pulled;
    while ((pulled = source.pull(frame, timestamp)) == FrameSource::Pulled::Frame) ++frames;
    // Damage must not cost the frames before it: more than 20 of the 90 have to arrive even from
    // the file damaged earliest.
    EXPECT_GT(frames, 20) << "the frames before the damage arrive";
    if (row.problem.empty()) {
      EXPECT_EQ(pulled, FrameSource::Pulled::EndOfStream) << source.lastError().message;
      EXPECT_EQ(frames, 90);
      continue;
    }
    ASSERT_EQ(pulled, FrameSource::Pulled::Error);
    EXPECT_LT(frames, 90);
    EXPECT_EQ(source.lastError().kind, CaptureError::Kind::Damaged);
    const std::string expected = "file '" + path.string() + "': " + row.problem;
    EXPECT_EQ(source.lastError().message.substr(0, expected.size()), expected) << source.lastError().message;
  }
}

// num-buffers=0 yields a container that is well formed but has no pictures. start must find this
// out and refuse, rather than succeed and end at the first pull.
TEST(FrameSource, AVideoWithoutFramesDoesNotStart) {
  const auto folder = test::freshFolder("empty-videos");
  const std::pair<const char*, const char*> rows[] = {{"none.mkv", "vp8enc ! matroskamux"},
                                                      {"none.webm", "vp8enc ! webmmux"},
                                                      {"raw.mkv", "matroskamux"}};
  for (const auto& [file, encoder] : rows) {
    SCOPED_TRACE(file);
    const fs::path path = folder / file;
    ASSERT_EQ(test::runPipeline(std::string("videotestsrc num-buffers=0 ! video/x-raw,width=160,height=120,framerate=15/1 ! ") +
                                encoder + " ! filesink location=" + path.string()),
              "");
    for (const Pace pace : {Pace::AsFastAsDecoded, Pace::Live}) {
      Events events;  // outlives the source, whose callbacks use it
      FrameSource source;
      const CaptureError error = source.start(sourceOf(path.string()), pace, events.callbacks());
      EXPECT_EQ(error.kind, CaptureError::Kind::Undecodable);
      EXPECT_EQ(error.message, "file '" + path.string() + "': holds no video frames");
      EXPECT_FALSE(source.running());
    }
  }
}

// Mode and control lists are empty for such a source, and attempts to set either are refused
// through the returned error.
TEST(FrameSource, SourcesOtherThanCamerasHaveNoModesOrControls) {
  FrameSource source;
  ASSERT_TRUE(source.start(sourceOf("test"), Pace::Live, {}).ok());
  EXPECT_TRUE(source.listModes().empty());
  EXPECT_TRUE(source.listControls().empty());
  EXPECT_EQ(source.setControl(0x00980900, 10).kind, CaptureError::Kind::Unsupported);
  EXPECT_EQ(source.setMode({"YUY2", 320, 240, 15, 1}).kind, CaptureError::Kind::Unsupported);
  EXPECT_TRUE(source.running()) << "a refused setting leaves the source running";
}

}  // namespace
}  // namespace quavomat::capture
