/*
 * Records frames with VideoRecorder, plays the recordings back through FrameSource and checks that
 * nothing was lost or changed on the way. The main test takes frames from the live test source,
 * records them both as Matroska and as a PNG sequence, and compares the replayed pixels and the
 * notes the analysis plays on them. Others use numbered frames to follow looping and its seams,
 * the two recording paces, and what is left on disk after a recording that was discarded, refused,
 * failed or made through a link. Files land in fresh folders from TestMedia, and pullAll is the
 * shared way of reading them back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "Events.h"
#include "TestMedia.h"
#include "analysis/MotionAnalyser.h"
#include "capture/FrameSource.h"
#include "capture/VideoRecorder.h"
#include "layout/Patterns.h"

namespace quavomat::capture {
namespace {

using ::testing::HasSubstr;
using test::Events;
namespace fs = std::filesystem;

SourceDescription sourceOf(const std::string& text) {
  auto parsed = parseSource(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  return parsed.value();
}

// A picture per index whose every pixel differs from the next picture's.
Frame numberedFrame(int index) {
  // The sums wrap at 256. The first byte at x = 100 is 300 - 256 = 44 in picture 0 and 73 in
  // picture 1. The pictures repeat after 256 indexes, so picture 256 equals picture 0.
  Frame f(160, 120);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      uint8_t* p = f.row(y) + x * 3;
      p[0] = uint8_t(x * 3 + index * 29);
      p[1] = uint8_t(y * 2 + index * 7);
      p[2] = uint8_t((x ^ y) + index * 13);
    }
  return f;
}

// Compares width times 3 bytes of each row, so anything stored beyond the pixels at a row's end
// does not count.
bool samePixels(const Frame& a, const Frame& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 3) != 0) return false;
  return true;
}

// The notes the analysis plays on a run of frames, one pattern and the start-up settings.
std::vector<std::string> notesPlayedOn(const std::vector<Frame>& frames) {
  // Model, analyser and log are new on every call, so nothing carries over from one run of frames
  // to the next and equal frames can be expected to give equal notes.
  SwitchModel model;
  MotionAnalyser analysis;
  midi::RecordingSink log;
  model.SetGridSize(true, analysis.MapBmp);
  SetPattern(1, 0, model, log);
  // Drops whatever setting the pattern sent, so that the result holds what came from the frames.
  log.clear();
  const AnalysisSettings settings{.Threshold = 4, .NoteLength = 3, .Velocity = true};
  // Each frame is compared with the one before it, so the run starts at the second: 100 frames
  // give 99 comparisons, and fewer than two give no notes.
  for (size_t i = 1; i < frames.size(); ++i) {
    MotionAnalyser::CountDownNotes(model, log);
    analysis.AnalyseFrame(frames[i].view(), frames[i - 1].view(), model, settings, log);
  }
  return log.texts();
}

// Pulls a recording to its end. A failure to start or to read leaves its text in error and returns
// the frames got so far; a normal end does not touch error, so callers pass in an empty string and
// expect it back empty.
std::vector<Frame> pullAll(const std::string& source, std::string& error) {
  FrameSource replay;
  std::vector<Frame> frames;
  if (CaptureError e = replay.start(sourceOf(source), Pace::AsFastAsDecoded, {}); !e.ok()) {
    error = e.message;
    return frames;
  }
  for (;;) {
    // A new frame for each pull, because the last one was moved into the list.
    Frame f;
    int64_t timestamp = 0;
    const FrameSource::Pulled got = replay.pull(f, timestamp);
    if (got == FrameSource::Pulled::EndOfStream) break;
    if (got == FrameSource::Pulled::Error) {
      error = replay.lastError().message;
      break;
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

TEST(Rehearsal, ALiveRecordingPlaysBackTheSameFramesAndTheSameNotes) {
  const fs::path folder = test::freshFolder("rehearsal-live");
  const std::string mkv = (folder / "take.mkv").string();
  const std::string pngs = (folder / "take" / "frame%05d.png").string();
  fs::create_directory(folder / "take");
  auto toMkv = VideoRecorder::open(mkv);
  auto toPngs = VideoRecorder::open(pngs);
  ASSERT_TRUE(toMkv) << toMkv.error().message;
  ASSERT_TRUE(toPngs) << toPngs.error().message;

  std::vector<Frame> analysed;
  {
    // The inner block ends the live source before the recorders are finished, and declaration
    // order destroys the source before the events.
    Events events;  // outlives the source, whose callbacks use it
    FrameSource live;
    ASSERT_TRUE(live.start(sourceOf("test"), Pace::Live, events.callbacks()).ok());
    while (analysed.size() < 100) {
      ASSERT_TRUE(events.waitFor([&](Events&) { return live.FrameArrived(); }));
      Frame f;
      ASSERT_TRUE(live.GrabFrame(f));
      // The recorders and the list get the very same grabbed frame. Should the source skip a frame
      // between two grabs, it is missing from all three alike and the comparison still holds.
      toMkv.value()->write(f);
      toPngs.value()->write(f);
      analysed.push_back(std::move(f));
    }
  }
  ASSERT_TRUE(toMkv.value()->finish().ok());
  ASSERT_TRUE(toPngs.value()->finish().ok());
  EXPECT_EQ(toMkv.value()->framesWritten(), 100);
  EXPECT_FALSE(fs::exists(mkv + ".part"));
  const std::vector<std::string> liveNotes = notesPlayedOn(analysed);
  // Without this, two empty lists of notes would compare equal below and prove nothing.
  ASSERT_FALSE(liveNotes.empty()) << "the ball should press some switch";

  for (const std::string& recording : {mkv, pngs}) {
    SCOPED_TRACE(recording);
    std::string error;
    const std::vector<Frame> replayed = pullAll(recording, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(replayed.size(), 100u);
    for (size_t i = 0; i < replayed.size(); ++i) EXPECT_TRUE(samePixels(replayed[i], analysed[i])) << "frame " << i;
    EXPECT_EQ(notesPlayedOn(replayed), liveNotes);
  }
}

// A recording of `count` numbered frames, as Matroska or as a sequence.
std::string recordNumbered(const fs::path& folder, const std::string& name, int count) {
  const std::string path = (folder / name).string();
  auto recorder = VideoRecorder::open(path);
  EXPECT_TRUE(recorder) << recorder.error().message;
  // EXPECT_TRUE does not leave the function, so a failed open has to be turned away here before
  // the recorder is used.
  if (!recorder) return path;
  for (int i = 0; i < count; ++i) recorder.value()->write(numberedFrame(i));
  EXPECT_TRUE(recorder.value()->finish().ok());
  return path;
}

// The parameter is the file name to record to, which also picks the format: a Matroska file or a
// PNG pattern.
class RehearsalLoop : public ::testing::TestWithParam<const char*> {};

TEST_P(RehearsalLoop, TenFramesLoopedRunTwentyFiveWithASeamAtEachStart) {
  // The first letter tells the two parameters apart, 'l' for loop.mkv and 'f' for f%03d.png, which
  // keeps the percent sign out of the folder name.
  const fs::path folder = test::freshFolder(std::string("rehearsal-loop-") + (GetParam()[0] == 'l' ? "mkv" : "png"));
  const std::string recording = recordNumbered(folder, GetParam(), 10);
  FrameSource source;
  source.setLooping(true);
  ASSERT_TRUE(source.start(sourceOf(recording), Pace::AsFastAsDecoded, {}).ok());
  // Below zero, so that a first timestamp of 0 still counts as later.
  int64_t previous = -1;
  std::vector<int> seams;
  for (int i = 0; i < 25; ++i) {
    Frame f;
    int64_t timestamp = 0;
    ASSERT_EQ(source.pull(f, timestamp), FrameSource::Pulled::Frame) << source.lastError().message << " at " << i;
    // Frame 23 is in the third pass and must be picture 3 again.
    EXPECT_TRUE(samePixels(f, numberedFrame(i % 10))) << "frame " << i;
    // Timestamps have to keep rising across a seam, not start again with the recording.
    EXPECT_GT(timestamp, previous) << "frame " << i;
    previous = timestamp;
    if (source.lastFrameIsSeam()) seams.push_back(i);
  }
  // The seam is the first frame of each repeated pass. 25 frames are passes of 10, 10 and 5, so
  // frames 10 and 20 carry it; frame 0 does not, as nothing came before it.
  EXPECT_THAT(seams, ::testing::ElementsAre(10, 20));
  EXPECT_EQ(source.takeFramesIn(), 25);
}

INSTANTIATE_TEST_SUITE_P(Recordings, RehearsalLoop, ::testing::Values("loop.mkv", "f%03d.png"));

TEST(Rehearsal, WithoutLoopingARecordingEnds) {
  const fs::path folder = test::freshFolder("rehearsal-once");
  const std::string recording = recordNumbered(folder, "once.mkv", 3);
  std::string error;
  EXPECT_EQ(pullAll(recording, error).size(), 3u);
  EXPECT_EQ(error, "");
}

TEST(Rehearsal, ALiveFileRestartedAfterItsEndMarksTheSeam) {
  const fs::path folder = test::freshFolder("rehearsal-live-loop");
  const std::string recording = recordNumbered(folder, "f%02d.png", 2);
  Events events;  // outlives the source, whose callbacks use it
  FrameSource source;
  ASSERT_TRUE(source.start(sourceOf(recording), Pace::Live, events.callbacks()).ok());
  // Nothing is grabbed until the end has been announced. The unread frame has to outlast the end
  // of the stream, or the grab below would fail.
  ASSERT_TRUE(events.waitFor([](Events& e) { return e.ended(); }));
  Frame f;
  ASSERT_TRUE(source.GrabFrame(f));  // the last frame before the end
  EXPECT_FALSE(source.lastFrameIsSeam());
  // Looping is off here: the caller restarts the source itself, and the first frame after that
  // must still be marked.
  ASSERT_TRUE(source.restart().ok());
  ASSERT_TRUE(events.waitFor([&](Events&) { return source.FrameArrived(); }));
  ASSERT_TRUE(source.GrabFrame(f));
  EXPECT_TRUE(source.lastFrameIsSeam());
}

// A run that pulls its frames hands them over far faster than FFV1 encodes them; without a
// bound the queue held every frame of the run (260 MB at 4,500 frames).
TEST(Rehearsal, APulledRecordingWaitsForTheEncoderAndKeepsEveryFrame) {
  const fs::path folder = test::freshFolder("rehearsal-pulled");
  const std::string mkv = (folder / "take.mkv").string();
  auto recorder = VideoRecorder::open(mkv, RecordingPace::Wait);
  ASSERT_TRUE(recorder) << recorder.error().message;
  constexpr int Frames = 400;
  std::vector<Frame> written;
  // All frames are drawn beforehand, so the write loop below is not slowed by drawing and really
  // presses on the encoder.
  for (int i = 0; i < Frames; ++i) written.push_back(numberedFrame(i));
  for (const Frame& f : written) recorder.value()->write(f);
  EXPECT_LE(recorder.value()->peakBacklog(), VideoRecorder::PulledBacklogFrames);
  ASSERT_TRUE(recorder.value()->finish().ok());
  EXPECT_EQ(recorder.value()->framesWritten(), Frames);
  EXPECT_EQ(recorder.value()->framesDropped(), 0);
  std::string error;
  const std::vector<Frame> replayed = pullAll(mkv, error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(replayed.size(), size_t(Frames));
  // Comparing every 37th frame covers 11 of the 400, from 0 to 370; the count above already shows
  // that none is missing.
  for (int i = 0; i < Frames; i += 37) EXPECT_TRUE(samePixels(replayed[i], written[i])) << "frame " << i;
}

// A live run never waits for the encoder: what it cannot take is left out, counted and said.
TEST(Rehearsal, ALiveRecordingThatFallsBehindDropsAndSaysHowMany) {
  const fs::path folder = test::freshFolder("rehearsal-drop");
  const std::string mkv = (folder / "take.mkv").string();
  auto recorder = VideoRecorder::open(mkv, RecordingPace::Drop);
  ASSERT_TRUE(recorder) << recorder.error().message;
  const std::vector<Frame> frames = {numberedFrame(0), numberedFrame(1), numberedFrame(2)};
  // Handed over at once, far faster than any camera: the encoder cannot keep up with this.
  constexpr int Handed = 3000;
  for (int i = 0; i < Handed; ++i) recorder.value()->write(frames[size_t(i) % frames.size()]);
  VideoRecorder& r = *recorder.value();
  EXPECT_LE(r.peakBacklog(), VideoRecorder::LiveBacklogFrames);
  // Each frame handed over counts as either written or dropped, and the sum must be right even
  // before finish().
  EXPECT_EQ(r.framesWritten() + r.framesDropped(), Handed);
  // Whether frames are dropped depends on the speed of the machine. With none dropped there is no
  // message to check, so the test is skipped rather than failed.
  if (r.framesDropped() == 0) GTEST_SKIP() << "the encoder kept up with " << Handed << " frames at once";
  // Dropped frames are reported as an error from finish(), yet the file is kept and must play back
  // with exactly the frames counted as written.
  const CaptureError e = r.finish();
  EXPECT_EQ(e.message, "video recording '" + mkv + "': " + std::to_string(r.framesDropped()) + " of 3000 frames were " +
                           "not recorded: the encoder or the disk did not keep up");
  std::string error;
  EXPECT_EQ(pullAll(mkv, error).size(), size_t(r.framesWritten())) << "what was kept is a whole recording";
  EXPECT_EQ(error, "");
}

// A file that is missing gives an empty string, which differs from the contents expected by the
// callers.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a run that did not get going does with its recorder: discard it (the source never
// started), or finish it without a frame (stopped before the first one).
struct Unfinished {
  // Becomes part of the folder name and the name of the test, so it may hold only letters, digits
  // and underscores.
  const char* name;
  int frames;
  bool discard;
};

class RehearsalUnfinished : public ::testing::TestWithParam<Unfinished> {};

TEST_P(RehearsalUnfinished, LeavesYesterdaysTakeAsItWas) {
  const fs::path folder = test::freshFolder(std::string("rehearsal-unfinished-") + GetParam().name);
  const fs::path take = folder / "take.mkv";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the recorder opens the same path.
  std::ofstream(take) << "yesterday's take\n";
  {
    auto recorder = VideoRecorder::open(take.string());
    ASSERT_TRUE(recorder) << recorder.error().message;
    for (int i = 0; i < GetParam().frames; ++i) recorder.value()->write(numberedFrame(i));
    if (GetParam().discard)
      recorder.value()->discard();
    else
      EXPECT_TRUE(recorder.value()->finish().ok());
  }
  EXPECT_EQ(contentsOf(take), "yesterday's take\n");
  // The one entry left must be the old take itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary left";
}

INSTANTIATE_TEST_SUITE_P(Runs, RehearsalUnfinished,
                         ::testing::Values(Unfinished{"discarded", 3, true}, Unfinished{"discarded_at_once", 0, true},
                                           Unfinished{"no_frame", 0, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Rehearsal, ARecordingGoesThroughALinkAndLeavesNoTemporary) {
  const fs::path folder = test::freshFolder("rehearsal-link");
  fs::create_directory(folder / "takes");
  std::ofstream(folder / "takes" / "monday.mkv") << "yesterday's take\n";
  // A file already sitting at the .part name belongs to someone else: the recording may neither
  // overwrite nor remove it.
  std::ofstream(folder / "link.mkv.part") << "a file of the player's own\n";
  // The target is relative, so it is resolved from the folder that holds the link, not from the
  // working directory.
  fs::create_symlink("takes/monday.mkv", folder / "link.mkv");
  const std::string recording = recordNumbered(folder, "link.mkv", 5);
  EXPECT_TRUE(fs::is_symlink(folder / "link.mkv"));
  EXPECT_EQ(contentsOf(folder / "link.mkv.part"), "a file of the player's own\n");
  std::string error;
  EXPECT_EQ(pullAll((folder / "takes" / "monday.mkv").string(), error).size(), 5u) << error;
  // A name with a leading dot counts as a leftover temporary. Both folders are searched, the
  // link's and the target's, since either could have held it.
  for (const fs::path& dir : {folder, folder / "takes"})
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " is left";
}

// A path the recorder must refuse, and a piece of the reason it has to give.
struct BadName {
  const char* name;
  const char* path;  // relative to a fresh folder
  const char* problem;
};

class RehearsalRefusal : public ::testing::TestWithParam<BadName> {};

TEST_P(RehearsalRefusal, NamesTheFileAndCreatesNothing) {
  const fs::path folder = test::freshFolder(std::string("rehearsal-bad-") + GetParam().name);
  // Serves as the target of the "folder" row and is the single entry that the count at the end
  // allows in every row.
  fs::create_directory(folder / "taken.mkv");
  const std::string path = (folder / GetParam().path).string();
  auto recorder = VideoRecorder::open(path);
  ASSERT_FALSE(recorder);
  EXPECT_THAT(recorder.error().message, HasSubstr("video recording '" + path + "': "));
  EXPECT_THAT(recorder.error().message, HasSubstr(GetParam().problem));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RehearsalRefusal,
    ::testing::Values(BadName{"avi", "take.avi", "a name ending in .mkv or an image pattern"},
                      BadName{"jpeg", "f%05d.jpg", "recorded as PNG"},
                      BadName{"nofolder", "missing/take.mkv", "does not exist"},
                      BadName{"folder", "taken.mkv", "is a folder"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Rehearsal, AFrameOfAnotherSizeFailsTheRecording) {
  const fs::path folder = test::freshFolder("rehearsal-size");
  auto recorder = VideoRecorder::open((folder / "take.mkv").string());
  ASSERT_TRUE(recorder);
  recorder.value()->write(numberedFrame(0));
  // The first frame fixes the size at 160 x 120. This one breaks the recording, and the frame
  // after it is not recorded either although its size is right, so the count stays at 1.
  recorder.value()->write(Frame(320, 240));
  recorder.value()->write(numberedFrame(1));
  const CaptureError e = recorder.value()->finish();
  EXPECT_THAT(e.message, HasSubstr("a frame of 320 x 240 pixels cannot be recorded"));
  EXPECT_EQ(recorder.value()->framesWritten(), 1);
  // A failed recording leaves no file under its name, not even one with the good first frame.
  EXPECT_FALSE(fs::exists(folder / "take.mkv"));
  EXPECT_FALSE(fs::exists(folder / "take.mkv.part"));
}

}  // namespace
}  // namespace quavomat::capture
