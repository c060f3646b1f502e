/*
 * Checks how GStreamer errors become a CaptureError. One test hands GError values made on the spot
 * to fromGstError and compares kind and message; the other wraps such an error in a bus message
 * and goes through fromErrorMessage. No pipeline is built, so the result depends on the domain,
 * code, text and debug text given here.
 */
#include "capture/GstErrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quavomat::capture {
namespace {

using Kind = CaptureError::Kind;

// One error and what must come of it. The error text is "broke" in every row, so whatever else the
// expected message holds comes from the label or the mapping.
struct Case {
  GQuark domain;
  gint code;
  const char* debug;
  Kind kind;
  std::string message;
};

TEST(GstErrors, KindAndMessageFromTheDomainAndCode) {
  gst_init(nullptr, nullptr);
  const std::vector<Case> cases = {
      {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, nullptr, Kind::NotFound, "file 'x': broke"},
      {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, nullptr, Kind::Busy, "file 'x': broke"},
      {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, nullptr, Kind::NotReadable, "file 'x': broke"},
      {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED, nullptr, Kind::NotReadable, "file 'x': broke"},
      {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT, nullptr, Kind::StreamFailed, "file 'x': broke"},
      {GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, nullptr, Kind::Undecodable, "file 'x': cannot be decoded: broke"},
      {GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, nullptr, Kind::StreamFailed, "file 'x': broke"},
      {GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN, nullptr, Kind::Undecodable, "file 'x': cannot be decoded: broke"},
      // Pictures that go nowhere: a stream without video.
      {GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "streaming stopped, reason not-linked (-1)", Kind::Undecodable,
       "file 'x': broke (no video stream)"},
  };
  for (const Case& c : cases) {
    // Several rows expect the same message, so the code is added to tell them apart.
    SCOPED_TRACE(c.message + " / " + std::to_string(c.code));
    std::unique_ptr<GError, void (*)(GError*)> error(g_error_new_literal(c.domain, c.code, "broke"), &g_error_free);
    const CaptureError got = fromGstError("file 'x'", error.get(), c.debug);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.message, c.message);
  }
}

TEST(GstErrors, FromABusMessage) {
  gst_init(nullptr, nullptr);
  GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, "Device is busy");
  GstMessage* message = gst_message_new_error(nullptr, error, "debug text");
  // gst_message_new_error copies the error, so this one is still ours to free.
  g_error_free(error);
  const CaptureError got = fromErrorMessage("camera /dev/video0", message);
  // Released before the checks: the result must not point into the message.
  gst_message_unref(message);
  EXPECT_EQ(got.kind, Kind::Busy);
  EXPECT_EQ(got.message, "camera /dev/video0: Device is busy");
}

}  // namespace
}  // namespace quavomat::capture
