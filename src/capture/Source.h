#pragma once
// Source descriptions: the one string by which the command line and the window name a source.
//   camera               the first camera
//   camera:/dev/videoN   a given V4L2 device
//   test                 the moving-ball test pattern
//   frames/f%05d.png     an image sequence (one printf-style %d conversion; PNG or JPEG)
//   clip.mp4, file:///…  a video file path or URI, anything GStreamer can decode
// Pure functions: nothing here touches a device or a file.

#include <string>

#include "capture/CaptureError.h"

namespace quavomat::capture {

struct SourceDescription {
  enum class Type { Camera, TestPattern, File, ImageSequence };
  Type type = Type::TestPattern;
  // Camera: device path, empty for the first camera. File: path or URI. ImageSequence: pattern.
  std::string location;
  std::string text;  // as the user gave it

  bool isCamera() const { return type == Type::Camera; }
  bool operator==(const SourceDescription&) const = default;
};

Result<SourceDescription> parseSource(const std::string& text);

// How messages name the source, e.g. "camera /dev/video0" or "file 'clip.mp4'".
std::string sourceLabel(const SourceDescription& source);

// The file name of image `index` of a sequence pattern ("f%03d.png", 7 -> "f007.png").
std::string sequenceFileName(const std::string& pattern, int index);

}  // namespace quavomat::capture
