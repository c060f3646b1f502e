#pragma once
// The frame input on a GStreamer pipeline, for every kind of source name.

#include <cstdint>
#include <memory>
#include <string>

#include "capture/Input.h"

namespace quavomat::capture {

enum class Reading {
  Live,    // real time: the newest frame waits in the mailbox
  Pulled,  // files and sequences frame by frame as fast as they decode (others stay live)
};

// The input for a source name (camera, camera:/dev/videoN, test, a file or URI, an
// image-sequence pattern); an error when the name is not a source at all.
// framesPerSecond: 15, 30 or 60 (FrameSource::setFrameRate).
Result<std::unique_ptr<FrameInput>> openInput(const std::string& source, Reading reading,
                                              int32_t framesPerSecond = 15);

}  // namespace quavomat::capture
