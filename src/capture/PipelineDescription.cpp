#include "capture/PipelineDescription.h"

#include <algorithm>
#include <cctype>

namespace quavomat::capture {

namespace {

using Kind = CaptureError::Kind;

// 15 frames per second is the preview rate the note lengths are calibrated on (a faster
// camera mode compares frames one such step apart). Only drops: a slower source is never
// padded with repeated frames.
std::string rateLimit(int32_t fps) { return "videorate name=rate drop-only=true max-rate=" + std::to_string(fps) + " ! "; }
// Where a file's decoding bin stops: the raw types it stops at anyway, and pictures coded each on
// its own (JPEG, PNG), which can be dropped before they are decoded (onFilePad). Other codecs
// refer from one picture to the next and are decoded in full.
constexpr const char* kFileStopCaps =
    "video/x-raw(ANY);image/jpeg;image/png;audio/x-raw(ANY);text/x-raw(ANY);subpicture/x-dvd;"
    "subpicture/x-dvb;subpicture/x-xsub;subpicture/x-pgs;closedcaption/x-cea-608";
// Live frames cross one queue before the sink, so the thread that hands a frame to our
// callback has nothing else to do afterwards: when the source's own thread delivered it, it
// went on producing the next picture on the CPU the UI thread was woken on, which delayed
// the frame's analysis by about 0.2 ms. The queue holds one frame and never drops.
std::string tail(Pace pace) {
  return conversionElements() + (pace == Pace::Live ? " ! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0" : "") +
         " ! appsink name=sink";
}

constexpr ImageDecoder kImageDecoders[] = {
    {"png", "image/png", "pngdec", PictureFormat::Png},
    {"jpg", "image/jpeg", "jpegdec", PictureFormat::Jpeg},
    {"jpeg", "image/jpeg", "jpegdec", PictureFormat::Jpeg},
};

}  // namespace

const ImageDecoder* decoderFor(const std::string& pattern) {
  const auto dot = pattern.rfind('.');
  if (dot == std::string::npos) return nullptr;
  std::string ext = pattern.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  for (const auto& d : kImageDecoders)
    if (ext == d.extension) return &d;
  return nullptr;
}

bool isUri(const std::string& location) { return location.find("://") != std::string::npos; }

Result<std::string> describePipeline(const SourceDescription& source, const std::string& label, Pace pace,
                                     int32_t fps, const std::optional<CameraMode>& mode) {
  using Type = SourceDescription::Type;
  switch (source.type) {
    case Type::Camera: {
      std::string text = "v4l2src name=src ! ";
      if (mode) text += "capsfilter caps=\"" + capsForMode(*mode) + "\" ! ";
      // Drop before decoding, so that a 30 fps MJPEG camera decodes only the frames kept.
      text += rateLimit(fps);
      if (mode && mode->compressed()) text += "jpegdec ! ";
      return text + tail(pace);
    }
    case Type::TestPattern:
      return "videotestsrc name=src pattern=ball is-live=true ! video/x-raw,width=160,height=120,framerate=" +
             std::to_string(fps) + "/1 ! " + rateLimit(fps) + tail(pace);
    case Type::File:
      // A single picture is one frame: nothing to thin, and the rate limit cannot take a
      // picture that has no rate.
      if (!isUri(source.location) && decoderFor(source.location))
        return std::string("uridecodebin name=src ! ") + tail(pace);
      // The first video stream is linked to the rate limit when it appears (onFilePad), and a
      // stream of whole pictures gets its decoder after the limit.
      return std::string("uridecodebin name=src caps=\"") + kFileStopCaps + "\" " + rateLimit(fps) +
             "identity name=decoded ! " + tail(pace);
    case Type::ImageSequence: {
      const ImageDecoder* decoder = decoderFor(source.location);
      if (!decoder) return CaptureError{Kind::BadSource, label + ": only PNG and JPEG images can be read"};
      // The sequence defines its own rate, so nothing is rate-limited (which could drop a frame
      // to timestamp rounding). A broken image is reported rather than silently skipped.
      return std::string("multifilesrc name=src caps=\"") + decoder->caps + ",framerate=" + std::to_string(fps) + "/1\" ! " +
             decoder->element + " max-errors=0 ! " + tail(pace);
    }
  }
  return CaptureError{Kind::BadSource, label + ": unknown source type"};
}

}  // namespace quavomat::capture
