#pragma once
// Results of capture operations: a kind the caller can act on and a message the user can read.

#include <optional>
#include <string>
#include <utility>

#include "core/Result.h"

namespace quavomat::capture {

struct CaptureError {
  enum class Kind {
    None,          // success
    BadSource,     // the source text or a requested setting makes no sense
    NotFound,      // no such device, file or image
    Busy,          // the device is in use by another program
    NotReadable,   // the device or file exists but cannot be opened or read
    Undecodable,   // the data is not a picture GStreamer can decode
    StreamFailed,  // a live source broke while running (camera unplugged); it may come back
    Damaged,       // a file or picture is damaged, cut short or has a gap: reading it again
                   // fails the same way, so there is nothing to retry
    Unsupported,   // the operation needs a camera, or the camera does not offer it
  };
  Kind kind = Kind::None;
  std::string message;

  bool ok() const { return kind == Kind::None; }
  static CaptureError success() { return {}; }
};

// A value or the error that prevented it.
template <class T>
using Result = quavomat::Result<T, CaptureError>;

// The status-line text for the outcome of capture start-up.
inline std::string startupStatusText(const CaptureError& startResult) {
  return startResult.ok() ? std::string("Connected") : "Invalid video driver. " + startResult.message;
}

}  // namespace quavomat::capture
