/*
 * Turns a GStreamer error into a CaptureError: domain and code choose the kind, and the message
 * starts with the caller's label. An error taken from a bus message is first parsed into its error
 * and debug text, then goes the same way.
 */
#include "capture/GstErrors.h"

#include <cstring>

#include "capture/GstPtr.h"

namespace quavomat::capture {

using Kind = CaptureError::Kind;

CaptureError fromGstError(const std::string& label, const GError* error, const gchar* debug) {
  // Stays StreamFailed for other domains and for codes the switches do not list.
  Kind kind = Kind::StreamFailed;
  if (error->domain == GST_RESOURCE_ERROR) {
    switch (error->code) {
      case GST_RESOURCE_ERROR_NOT_FOUND: kind = Kind::NotFound; break;
      case GST_RESOURCE_ERROR_BUSY: kind = Kind::Busy; break;
      case GST_RESOURCE_ERROR_OPEN_READ:
      case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
      case GST_RESOURCE_ERROR_READ:
      case GST_RESOURCE_ERROR_NOT_AUTHORIZED: kind = Kind::NotReadable; break;
      default: break;
    }
  } else if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
      case GST_STREAM_ERROR_DECODE:
      case GST_STREAM_ERROR_DEMUX:
      case GST_STREAM_ERROR_FORMAT: kind = Kind::Undecodable; break;
      default: break;
    }
  } else if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) {
    kind = Kind::Undecodable;
  }
  // The prefix depends on the kind found so far, so an error that only the debug text below makes
  // Undecodable gets the suffix without the prefix.
  std::string message = label + ": " + (kind == Kind::Undecodable ? "cannot be decoded: " : "") +
                        (error->message ? error->message : "unknown GStreamer error");
  // A stream that decodes but whose pictures go nowhere has no video in it (an audio file).
  if (debug && std::strstr(debug, "not-linked")) {
    kind = Kind::Undecodable;
    message += " (no video stream)";
  }
  return {kind, message};
}

CaptureError fromErrorMessage(const std::string& label, GstMessage* message) {
  GError* raw = nullptr;
  gchar* debug = nullptr;
  // The error and debug text handed out here belong to the caller, so both go straight into owning
  // pointers; the result holds its own string.
  gst_message_parse_error(message, &raw, &debug);
  GErrorPtr error(raw);
  GCharPtr debugText(debug);
  return fromGstError(label, error.get(), debug);
}

}  // namespace quavomat::capture
