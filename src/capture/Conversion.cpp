// The conversion every source ends in (conversionElements, prepareConversion in FrameSource.h).
#include <gst/video/video.h>

#include <algorithm>
#include <cstdint>

#include "capture/FrameSource.h"
#include "capture/GstPtr.h"

namespace quavomat::capture {

// Crop to the 4:3 centre so the whole of it is analysed; scale before the colour conversion, which
// then runs on 160 x 120 pixels instead of the camera's full size. The crop copies nothing: the
// buffer keeps its memory and only its video meta is moved onto the centre (prepareConversion), so
// the scaler reads the centre in place. Two-tap bilinear already averages two pixels each way at
// 4:1, halving sensor noise; true area averaging (bilinear2) quarters it but costs two to four times
// as much per frame.
namespace {
constexpr const char* kScale = "conversion-scale";

// The centre of the current input, in its own pixels; inactive while nothing needs cropping.
struct CentreCrop {
  GstVideoInfo input{};
  int left = 0, top = 0, width = 0, height = 0;
  bool active = false;
};

// Offsets start on whole chroma samples, so each plane's crop begins on a sample of its own.
int evenFor(const GstVideoFormatInfo* format, int value, bool horizontal) {
  int sub = 0;
  for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format); ++c)
    sub = std::max(sub, int(horizontal ? GST_VIDEO_FORMAT_INFO_W_SUB(format, c)
                                       : GST_VIDEO_FORMAT_INFO_H_SUB(format, c)));
  return value & ~((1 << sub) - 1);
}

GstPadProbeReturn onCapsEvent(CentreCrop& crop, GstPadProbeInfo* info) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  crop.active = false;
  if (!caps || !gst_video_info_from_caps(&crop.input, caps)) return GST_PAD_PROBE_OK;
  const GstVideoFormatInfo* format = crop.input.finfo;
  if (GST_VIDEO_FORMAT_INFO_IS_TILED(format) ||
      GST_VIDEO_INFO_INTERLACE_MODE(&crop.input) != GST_VIDEO_INTERLACE_MODE_PROGRESSIVE)
    return GST_PAD_PROBE_OK;
  const int width = GST_VIDEO_INFO_WIDTH(&crop.input), height = GST_VIDEO_INFO_HEIGHT(&crop.input);
  const int64_t parN = std::max(1, GST_VIDEO_INFO_PAR_N(&crop.input));
  const int64_t parD = std::max(1, GST_VIDEO_INFO_PAR_D(&crop.input));
  // Display shape (width * parN) : (height * parD) against 4 : 3.
  int64_t keptW = width, keptH = height;
  if (int64_t(width) * parN * 3 > int64_t(height) * parD * 4)
    keptW = (int64_t(height) * parD * 4 + parN * 3 / 2) / (parN * 3);
  else
    keptH = (int64_t(width) * parN * 3 + parD * 4 / 2) / (parD * 4);
  if (keptW >= width && keptH >= height) return GST_PAD_PROBE_OK;
  crop.width = int(std::clamp<int64_t>(keptW, 1, width));
  crop.height = int(std::clamp<int64_t>(keptH, 1, height));
  crop.left = evenFor(format, (width - crop.width) / 2, true);
  crop.top = evenFor(format, (height - crop.height) / 2, false);
  crop.active = true;
  GstCaps* cropped = gst_caps_copy(caps);
  gst_caps_set_simple(cropped, "width", G_TYPE_INT, crop.width, "height", G_TYPE_INT, crop.height, nullptr);
  GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(cropped);
  gst_caps_unref(cropped);
  gst_event_unref(event);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onBuffer(const CentreCrop& crop, GstPadProbeInfo* info) {
  if (!crop.active) return GST_PAD_PROBE_OK;
  GstBuffer* input = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstVideoFormatInfo* format = crop.input.finfo;
  gsize offsets[GST_VIDEO_MAX_PLANES];
  gint strides[GST_VIDEO_MAX_PLANES];
  const guint planes = GST_VIDEO_INFO_N_PLANES(&crop.input);
  const GstVideoMeta* meta = gst_buffer_get_video_meta(input);
  for (guint p = 0; p < planes; ++p) {
    offsets[p] = meta ? meta->offset[p] : GST_VIDEO_INFO_PLANE_OFFSET(&crop.input, p);
    strides[p] = meta ? meta->stride[p] : GST_VIDEO_INFO_PLANE_STRIDE(&crop.input, p);
  }
  // A new buffer on the same memory: the input's own meta may belong to its pool and stays as it is.
  GstBuffer* buffer = gst_buffer_new();
  gst_buffer_copy_into(buffer, input,
                       GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS | GST_BUFFER_COPY_MEMORY),
                       0, gsize(-1));
  gst_buffer_unref(input);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  for (guint p = 0; p < planes; ++p) {
    guint c = 0;
    while (c + 1 < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format) && GST_VIDEO_FORMAT_INFO_PLANE(format, c) != p) ++c;
    const int x = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(format, c, crop.left);
    const int y = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(format, c, crop.top);
    offsets[p] += gsize(y) * gsize(strides[p]) + gsize(x) * gsize(GST_VIDEO_FORMAT_INFO_PSTRIDE(format, c));
  }
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&crop.input),
                                 guint(crop.width), guint(crop.height), planes, offsets, strides);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onScaleInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& crop = *static_cast<CentreCrop*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) return onBuffer(crop, info);
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) return onCapsEvent(crop, info);
  return GST_PAD_PROBE_OK;
}
}  // namespace

std::string conversionElements() {
  return std::string("videoscale name=") + kScale + " method=bilinear add-borders=false ! videoconvert ! " +
         "video/x-raw,format=BGR,width=160,height=120,pixel-aspect-ratio=1/1";
}

void prepareConversion(GstElement* pipeline) {
  if (!pipeline || !GST_IS_BIN(pipeline)) return;
  ElementPtr scale(gst_bin_get_by_name(GST_BIN(pipeline), kScale));
  if (!scale) return;
  PadPtr pad(gst_element_get_static_pad(scale.get(), "sink"));
  gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    &onScaleInput, new CentreCrop, [](gpointer data) { delete static_cast<CentreCrop*>(data); });
}

}  // namespace quavomat::capture
