/*
 * Checks how a GStreamer caps string becomes a list of camera modes, how a default is picked from
 * that list, and how a mode is turned back into caps. The default cases pass caps text through
 * modesFromCaps to defaultMode, so they cover the parsing as well as the choice; no camera or
 * pipeline is needed.
 */
#include "capture/CameraModes.h"

#include <gtest/gtest.h>

namespace quavomat::capture {
namespace {

// Caps as a typical UVC webcam reports them: big raw modes that are slow, small ones, MJPEG.
constexpr const char* kWebcam =
    "video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, framerate=(fraction)10/1; "
    "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction){ 30/1, 15/1 }; "
    "video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240, framerate=(fraction){ 30/1, 15/1, 5/1 }; "
    "video/x-raw, format=(string)YUY2, width=(int)160, height=(int)90, framerate=(fraction)30/1; "
    "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)30/1; "
    "video/x-h264, stream-format=(string)byte-stream, width=(int)1920, height=(int)1080, framerate=(fraction)30/1";

// The six structures give eight modes: one per listed rate, in caps order, with image/jpeg
// labelled MJPG and H.264 left out.
TEST(CameraModes, ExpandsEveryFormatSizeAndRateItCanDecode) {
  const auto modes = modesFromCaps(kWebcam);
  std::vector<std::string> labels;
  for (const auto& m : modes) labels.push_back(m.label());
  const std::vector<std::string> expected{
      "YUY2 1280 x 720 at 10 fps", "YUY2 640 x 480 at 30 fps", "YUY2 640 x 480 at 15 fps",
      "YUY2 320 x 240 at 30 fps",  "YUY2 320 x 240 at 15 fps", "YUY2 320 x 240 at 5 fps",
      "YUY2 160 x 90 at 30 fps",   "MJPG 1280 x 720 at 30 fps"};
  EXPECT_EQ(labels, expected);
}

// Each range contains the wanted value, so 160 x 120 at 15/1 is chosen rather than a limit of the
// ranges, and the first listed format wins.
TEST(CameraModes, RangesOfferTheSizeAndRateWeUse) {
  const auto modes = modesFromCaps(
      "video/x-raw, format=(string){ NV12, I420 }, width=(int)[ 64, 1920 ], height=(int)[ 48, 1080 ], "
      "framerate=(fraction)[ 1/1, 60/1 ]");
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(defaultMode(modes), (CameraMode{"NV12", 160, 120, 15, 1}));
}

struct DefaultCase {
  const char* name;
  const char* caps;
  std::optional<CameraMode> expected;
};

// A mode qualifies when it covers 160 x 120 at 15 fps or more. The webcam's 160 x 90 is too low,
// so 320 x 240 is next, and of its 30, 15 and 5 fps the slowest that qualifies is 15. Rates are
// exact fractions: 15000/1001 is below 15 because 15000 is less than 15 x 1001 = 15015.
TEST(CameraModes, DefaultIsTheSmallestFastEnoughModeRawBeforeMjpeg) {
  const DefaultCase rows[] = {
      {"webcam: smallest covering raw mode, slowest rate of at least 15", kWebcam, CameraMode{"YUY2", 320, 240, 15, 1}},
      {"raw modes only slow: MJPEG", 
       "video/x-raw, format=YUY2, width=1920, height=1080, framerate=5/1; "
       "image/jpeg, width=1920, height=1080, framerate=30/1; image/jpeg, width=640, height=480, framerate={30/1, 20/1}",
       CameraMode{"MJPG", 640, 480, 20, 1}},
      {"NTSC rate counts as 15 or more", "video/x-raw, format=YUY2, width=176, height=144, framerate=30000/1001",
       CameraMode{"YUY2", 176, 144, 30000, 1001}},
      {"14.985 fps is too slow", "video/x-raw, format=YUY2, width=176, height=144, framerate=15000/1001", std::nullopt},
      {"too small", "video/x-raw, format=YUY2, width=128, height=96, framerate=30/1", std::nullopt},
      {"nothing decodable", "video/x-h264, width=640, height=480, framerate=30/1", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(defaultMode(modesFromCaps(row.caps)), row.expected);
  }
}

// MJPEG is a media type of its own here, so MJPG yields image/jpeg with no format field.
TEST(CameraModes, CapsAskForExactlyTheMode) {
  EXPECT_EQ(capsForMode({"YUY2", 320, 240, 15, 1}), "video/x-raw,format=YUY2,width=320,height=240,framerate=15/1");
  EXPECT_EQ(capsForMode({"MJPG", 640, 480, 30000, 1001}), "image/jpeg,width=640,height=480,framerate=30000/1001");
  // and they read back as the same single mode
  EXPECT_EQ(modesFromCaps(capsForMode({"MJPG", 640, 480, 30, 1})), (std::vector<CameraMode>{{"MJPG", 640, 480, 30, 1}}));
}

}  // namespace
}  // namespace quavomat::capture
