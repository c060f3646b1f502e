/*
 * Ties each handle to the GStreamer or GLib call that releases it, so early returns and error
 * paths give back what they hold. The deleters are stateless, and unique_ptr skips them when the
 * pointer is null. A pointer put in one of these aliases must carry a reference or allocation of
 * its own, because destruction gives up exactly one.
 */
#pragma once
// RAII over the GStreamer handles that capture holds. Private to capture/*.cpp.

#include <gst/gst.h>

#include <memory>

namespace quavomat::capture {

// Takes gpointer, so one deleter serves elements, buses and pads alike.
struct GstObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GstCapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct GstSampleUnref {
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
struct GstMessageUnref {
  void operator()(GstMessage* message) const { gst_message_unref(message); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, GstObjectUnref>;
using PadPtr = std::unique_ptr<GstPad, GstObjectUnref>;
using CapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using SamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;
using MessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

// gst_init once per process, from whichever thread gets here first.
void ensureGstInitialised();

}  // namespace quavomat::capture
