#pragma once

#include <memory>
#include <string>

#include "app/FrameInput.h"

namespace quavomat::app {

// The frame input for a source name (camera, camera:/dev/videoN, test, a file or URI, an
// image-sequence pattern). pullable: files and sequences are read frame by frame as fast
// as they decode instead of in real time. nullptr and a message when the name is not a
// source at all.
std::unique_ptr<FrameInput> makeFrameInput(const std::string& source, bool pullable, std::string& error);

}  // namespace quavomat::app
