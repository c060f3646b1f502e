#pragma once
// What each kind of source becomes in gst-launch syntax, before anything is built or started:
// pure text, so that every source's pipeline can be read and checked without a device or a file.
// Private to capture/*.cpp.

#include <cstdint>
#include <optional>
#include <string>

#include "capture/CameraModes.h"
#include "capture/CaptureError.h"
#include "capture/FrameSource.h"
#include "capture/PictureCheck.h"
#include "capture/Source.h"

namespace quavomat::capture {

// The decoders of the pictures a file or an image sequence may hold, by extension.
struct ImageDecoder {
  const char* extension;
  const char* caps;
  const char* element;
  PictureFormat format;
};
// Nothing for a name that is not a PNG or JPEG picture.
const ImageDecoder* decoderFor(const std::string& pattern);

bool isUri(const std::string& location);

// The pipeline for `source` at `pace`, limited to `fps`; a camera's in `mode` when one is chosen.
// Its elements are named for what the frame source attaches to them: "src" (the source, or a
// file's decoding bin), "rate" (the rate limit), "decoded" (where a file's video stream arrives
// after it: its pads are linked while it plays) and "sink" (the appsink). `label` names the
// source in an error (a sequence of pictures that are neither PNG nor JPEG).
Result<std::string> describePipeline(const SourceDescription& source, const std::string& label, Pace pace,
                                     int32_t fps, const std::optional<CameraMode>& mode);

}  // namespace quavomat::capture
