#pragma once
// GStreamer's errors as the capture errors the program reports: the kind a caller acts on, and a
// message that names the source. Private to capture/*.cpp.

#include <gst/gst.h>

#include <string>

#include "capture/CaptureError.h"

namespace quavomat::capture {

// `debug` is the error's debug text, or nullptr.
CaptureError fromGstError(const std::string& label, const GError* error, const gchar* debug);
// An error message from a bus.
CaptureError fromErrorMessage(const std::string& label, GstMessage* message);

}  // namespace quavomat::capture
