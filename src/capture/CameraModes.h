#pragma once
// A camera's capture modes, read from the caps its V4L2 device offers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quavomat::capture {

struct CameraMode {
  std::string format;  // raw pixel format as GStreamer names it ("YUY2", "NV12"), or "MJPG"
  int32_t width = 0;
  int32_t height = 0;
  int32_t fpsNumerator = 0;
  int32_t fpsDenominator = 1;

  bool compressed() const { return format == "MJPG"; }
  double fps() const { return fpsDenominator ? double(fpsNumerator) / fpsDenominator : 0.0; }
  std::string label() const;  // "YUY2 640 x 480 at 30 fps"
  bool operator==(const CameraMode&) const = default;
};

// Every mode in serialised caps (as a device reports them), one per format, size and rate, in the
// device's order. Lists expand; ranges contribute the sizes and rates this program would use.
// Formats we cannot decode (H.264 and the like) are left out. Runs on any thread.
std::vector<CameraMode> modesFromCaps(const std::string& capsText);

// The mode asked for when nobody chose one: the smallest uncompressed mode covering 160 x 120 at
// wantedFps frames per second or more, else the smallest such MJPEG mode; nothing when none
// qualifies.
std::optional<CameraMode> defaultMode(const std::vector<CameraMode>& modes, int32_t wantedFps = 15);

// Caps that ask the device for exactly this mode.
std::string capsForMode(const CameraMode& mode);

}  // namespace quavomat::capture
