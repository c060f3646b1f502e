#include "capture/FrameSource.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "capture/ContainerFacts.h"
#include "capture/FrameTimeline.h"
#include "capture/GstPtr.h"
#include "capture/PictureCheck.h"
#include "core/Clock.h"
#include "core/ThreadHandover.h"

namespace quavomat::capture {

void ensureGstInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    // A file's stream links these from a streaming thread when it appears. Loaded there first,
    // a plugin leaves one of GStreamer's pooled threads with dynamic TLS that LeakSanitizer
    // cannot walk at exit; loaded here, on the thread that starts GStreamer, it costs the same.
    for (const char* plugin : {"videorate", "jpeg", "png"})
      if (GstPlugin* p = gst_plugin_load_by_name(plugin)) gst_object_unref(p);
  });
}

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

namespace {

using Kind = CaptureError::Kind;

constexpr GstClockTime kStartTimeout = 10 * GST_SECOND;
constexpr GstClockTime kStartSlice = GST_SECOND / 10;
std::atomic<bool (*)()> startInterrupted{nullptr};

// Waits for the state change in slices, so that an interruption ends the wait.
GstStateChangeReturn waitForStart(GstElement* pipeline) {
  GstStateChangeReturn change = GST_STATE_CHANGE_ASYNC;
  for (GstClockTime waited = 0; change == GST_STATE_CHANGE_ASYNC && waited < kStartTimeout; waited += kStartSlice) {
    const auto interrupted = startInterrupted.load();
    if (interrupted && interrupted()) break;
    change = gst_element_get_state(pipeline, nullptr, nullptr, kStartSlice);
  }
  return change;
}
constexpr GstClockTime kPullPollInterval = 50 * GST_MSECOND;

// 15 frames per second is the preview rate the note lengths are calibrated on (a faster
// camera mode compares frames one such step apart). Only drops: a slower source is never
// padded with repeated frames.
std::string rateLimit(int32_t fps) { return "videorate name=rate drop-only=true max-rate=" + std::to_string(fps) + " ! "; }
// Where a file's decoding bin stops: the raw types it stops at anyway, and pictures coded each on
// its own (JPEG, PNG), which can be dropped before they are decoded (onFilePad). Other codecs
// refer from one picture to the next and are decoded in full.
constexpr const char* kFileStopCaps =
    "video/x-raw(ANY);image/jpeg;image/png;audio/x-raw(ANY);text/x-raw(ANY);subpicture/x-dvd;"
    "subpicture/x-dvb;subpicture/x-xsub;subpicture/x-pgs;closedcaption/x-cea-608";
// Live frames cross one queue before the sink, so the thread that hands a frame to our
// callback has nothing else to do afterwards: when the source's own thread delivered it, it
// went on producing the next picture on the CPU the UI thread was woken on, which delayed
// the frame's analysis by about 0.2 ms. The queue holds one frame and never drops.
std::string tail(Pace pace) {
  return conversionElements() + (pace == Pace::Live ? " ! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0" : "") +
         " ! appsink name=sink";
}

struct ImageDecoder {
  const char* extension;
  const char* caps;
  const char* element;
  PictureFormat format;
};
constexpr ImageDecoder kImageDecoders[] = {
    {"png", "image/png", "pngdec", PictureFormat::Png},
    {"jpg", "image/jpeg", "jpegdec", PictureFormat::Jpeg},
    {"jpeg", "image/jpeg", "jpegdec", PictureFormat::Jpeg},
};

const ImageDecoder* decoderFor(const std::string& pattern) {
  const auto dot = pattern.rfind('.');
  if (dot == std::string::npos) return nullptr;
  std::string ext = pattern.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  for (const auto& d : kImageDecoders)
    if (ext == d.extension) return &d;
  return nullptr;
}

bool isUri(const std::string& location) { return location.find("://") != std::string::npos; }

void addProbe(GstElement* pipeline, const char* element, const char* padName, GstPadProbeType type,
              GstPadProbeCallback callback, gpointer data) {
  ElementPtr found(gst_bin_get_by_name(GST_BIN(pipeline), element));
  if (!found) return;
  PadPtr pad(gst_element_get_static_pad(found.get(), padName));
  if (pad) gst_pad_add_probe(pad.get(), type, callback, data, nullptr);
}

CaptureError fromGstError(const std::string& label, const GError* error, const gchar* debug) {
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
  gst_message_parse_error(message, &raw, &debug);
  GErrorPtr error(raw);
  GCharPtr debugText(debug);
  return fromGstError(label, error.get(), debug);
}

// Opens the device alone, long enough to read the modes it offers; also the place where a
// missing or busy camera shows up first.
Result<std::string> probeCameraCaps(const std::string& device, const std::string& label) {
  ElementPtr pipeline(gst_pipeline_new("probe"));
  GstElement* src = gst_element_factory_make("v4l2src", nullptr);
  if (!src) return CaptureError{Kind::Unsupported, label + ": GStreamer has no v4l2src element"};
  g_object_set(src, "device", device.c_str(), nullptr);
  gst_bin_add(GST_BIN(pipeline.get()), src);
  std::string caps;
  CaptureError failure;
  if (gst_element_set_state(pipeline.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    BusPtr bus(gst_element_get_bus(pipeline.get()));
    MessagePtr message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    failure = message ? fromErrorMessage(label, message.get())
                      : CaptureError{Kind::NotReadable, label + ": the device cannot be opened"};
  } else {
    PadPtr pad(gst_element_get_static_pad(src, "src"));
    CapsPtr offered(gst_pad_query_caps(pad.get(), nullptr));
    GCharPtr text(gst_caps_to_string(offered.get()));
    caps = text.get();
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  if (!failure.ok()) return failure;
  return caps;
}

}  // namespace

struct FrameSource::Impl {
  enum class Phase { Stopped, Starting, Running };

  SourceDescription source;
  std::string label;
  std::string device;
  Pace pace = Pace::Live;
  int32_t fps = 15;
  std::vector<CameraMode> modes;
  std::optional<CameraMode> mode;

  ElementPtr pipeline;
  ElementPtr sink;

  // The one place where frames cross threads: the streaming thread swaps the newest sample in,
  // the UI thread swaps it out.
  std::atomic<GstSample*> mailbox{nullptr};
  std::atomic<int32_t> framesIn{0};
  std::atomic<int32_t> picturesDecoded{0};  // any streaming thread
  std::atomic<bool> fileLinked{false};       // a file's video stream found its way to the sink
  // Written just before a sample enters the mailbox. If another sample lands between the UI
  // thread's take and its read of this, the newer time is read: the figure errs low by at most
  // one frame's arrival, and only in that rare overlap.
  std::atomic<int64_t> newestArrivalNs{-1};
  int64_t grabbedArrivalNs = -1;  // UI thread
  // The newest sample's capture, on the steady clock: its timestamp as the source stamped it on
  // the pipeline's clock, carried over by the age it had on arrival. Written with the arrival
  // time, read with it; -1 when the sample carries no time.
  std::atomic<int64_t> newestCaptureNs{-1};
  int64_t grabbedCaptureNs = -1;  // UI thread

  // Held while a callback runs, so that stop() can wait for one in progress and then forbid more.
  mutable std::mutex mutex;
  Phase phase = Phase::Stopped;
  Callbacks callbacks;
  std::optional<CaptureError> startError;
  CaptureError lastError;
  std::atomic<bool> failed{false};

  // Looping (UI thread only).
  bool loop = false;
  bool pendingSeam = false;
  bool lastSeam = false;
  int64_t timestampOffsetNs = 0;  // added to pulled timestamps after each restart
  int64_t lastTimestampNs = -1;

  // The sample caps seen last and their layout, so a frame costs no caps parsing.
  CapsPtr layoutCaps;
  GstVideoInfo layout{};

  // Under mutex: what reached the sink, so that the end of a file can be judged.
  FrameTimeline timeline;
  GstSegment segment{};
  int64_t declaredNs = -1;      // a file's length as its demuxer reports it
  ContainerFacts container;     // a local file's header, read before starting
  uint64_t fileBytes = 0;
  int sequenceFirst = 0;        // index of a sequence's first picture
  int64_t picturesRead = 0;     // a sequence's pictures handed to the decoder
  std::optional<CaptureError> pictureDamage;  // the sequence ends before this picture
  std::optional<CaptureError> endProblem;
  bool endJudged = false;
  bool endedWhileStarting = false;
  std::atomic<int64_t> rateInputBuffers{0};
  // The streaming thread's, while running (holdBefore); set and cleared while nothing streams.
  bool holdGaps = false;
  bool givingHeld = false;
  GstBuffer* heldPicture = nullptr;
  GstClockTime heldPts = GST_CLOCK_TIME_NONE;
  GstElement* fileDemuxer = nullptr;  // a file's first decoding bin, owned by the pipeline

  ~Impl() { teardown(); }

  static GstPadProbeReturn onDecoded(GstPad*, GstPadProbeInfo*, gpointer data) {
    const handover::Visit visit(data);
    static_cast<Impl*>(data)->picturesDecoded.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
  }
  // Counts the pictures leaving each video or image decoder, wherever a bin plugs one in.
  static void watchDecoder(GstElement* element, Impl* self) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!klass || !std::strstr(klass, "Decoder") || (!std::strstr(klass, "Video") && !std::strstr(klass, "Image")))
      return;
    if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Impl::onDecoded, self, nullptr);
      gst_object_unref(pad);
    }
  }
  static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    const handover::Visit visit(data);
    watchDecoder(element, static_cast<Impl*>(data));
  }
  // A file's stream, on the streaming thread: the first that is video or whole pictures is
  // linked to the rate limit, and a stream of coded pictures gets its decoder after the limit.
  // Pads of other streams (sound, subtitles) stay unlinked.
  static void onFilePad(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const handover::Visit visit(self);
    CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_is_empty(caps.get())) return;
    const std::string media = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
    const char* decoderName = media == "image/jpeg" ? "jpegdec" : media == "image/png" ? "pngdec" : nullptr;
    if (!decoderName && media != "video/x-raw") return;
    if (self->fileLinked.exchange(true)) return;
    GstElement* bin = self->pipeline.get();
    ElementPtr rate(gst_bin_get_by_name(GST_BIN(bin), "rate"));
    ElementPtr decoded(gst_bin_get_by_name(GST_BIN(bin), "decoded"));
    if (!rate || !decoded) return;
    if (decoderName) {
      // Nothing flows on this stream yet: the decoder goes between the limit and "decoded".
      GstElement* decoder = gst_element_factory_make(decoderName, nullptr);
      if (!decoder) return;  // nothing reaches the sink; the start reports that no picture came
      gst_element_unlink(rate.get(), decoded.get());
      gst_bin_add(GST_BIN(bin), decoder);
      gst_element_link_many(rate.get(), decoder, decoded.get(), nullptr);
      gst_element_sync_state_with_parent(decoder);
    }
    GstPad* rateSink = gst_element_get_static_pad(rate.get(), "sink");
    gst_pad_link(pad, rateSink);
    gst_object_unref(rateSink);
  }

  void watchDecoders() {
    picturesDecoded.store(0);
    g_signal_connect(pipeline.get(), "deep-element-added", G_CALLBACK(&Impl::onElementAdded), this);
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline.get()));
    gst_iterator_foreach(
        it, [](const GValue* value, gpointer data) { watchDecoder(GST_ELEMENT(g_value_get_object(value)), static_cast<Impl*>(data)); },
        this);
    gst_iterator_free(it);
  }

  // How long ago, by the pipeline's clock, the sample's picture was taken, moved onto the
  // steady clock at arrivalNs. A live source stamps each buffer with the running time of its
  // capture; a file played at its own pace with the running time it is due at.
  static int64_t captureTimeNs(GstAppSink* appsink, GstSample* sample, int64_t arrivalNs) {
    const GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!buffer || !segment || segment->format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer)) return -1;
    const guint64 capturedRunning = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(appsink));
    if (!clock || !GST_CLOCK_TIME_IS_VALID(capturedRunning)) {
      if (clock) gst_object_unref(clock);
      return -1;
    }
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(appsink));
    if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base) || now < base) return -1;
    const int64_t ageNs = static_cast<int64_t>(now - base) - static_cast<int64_t>(capturedRunning);
    return arrivalNs - ageNs;
  }

  static GstFlowReturn onNewSample(GstAppSink* appsink, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const handover::Visit visit(self);
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_FLUSHING;
    const int64_t arrivalNs = steadyNowNs();
    self->newestCaptureNs.store(captureTimeNs(appsink, sample, arrivalNs), std::memory_order_relaxed);
    self->newestArrivalNs.store(arrivalNs, std::memory_order_release);
    GstSample* unread = self->mailbox.exchange(sample, std::memory_order_acq_rel);
    if (unread) gst_sample_unref(unread);
    self->framesIn.fetch_add(1, std::memory_order_relaxed);
    if (!unread) {
      std::lock_guard lock(self->mutex);
      if (self->phase != Phase::Stopped && self->callbacks.frameArrived) self->callbacks.frameArrived();
    }
    return GST_FLOW_OK;
  }

  bool pipelineIsLive() const {
    GstQuery* query = gst_query_new_latency();
    gboolean live = FALSE;
    if (gst_element_query(pipeline.get(), query)) gst_query_parse_latency(query, &live, nullptr, nullptr);
    gst_query_unref(query);
    return live != FALSE;
  }

  bool isFileSource() const {
    return source.type == SourceDescription::Type::File || source.type == SourceDescription::Type::ImageSequence;
  }

  // A live source that breaks may come back; a file fails the same way every time it is read.
  Kind runningKind(Kind kind) const {
    if (!isFileSource()) return Kind::StreamFailed;
    return kind == Kind::NotReadable ? Kind::NotReadable : Kind::Damaged;
  }

  // The first failure of a start or a run is the one reported; the errors that follow from it
  // (the source's "Internal data stream error") are not. Callers hold mutex.
  void failLocked(CaptureError error) {
    if (phase == Phase::Starting) {
      if (!startError) startError = std::move(error);
    } else if (phase == Phase::Running && !failed.load()) {
      error.kind = runningKind(error.kind);
      lastError = error;
      failed.store(true);
      if (callbacks.failed) callbacks.failed(std::move(error));
    }
  }

  std::string sequencePicture(int64_t index) const {
    return sequenceFileName(source.location, int(sequenceFirst + index));
  }

  // A decoder's complaint about a picture names the picture. A file's video stream that ends
  // before its first frame reaches the second decoding bin as an end alone, and that bin can only
  // say that it had too little data to tell what it was.
  CaptureError fromBusError(GstMessage* message) {
    if (source.type == SourceDescription::Type::File && fileDemuxer && rateInputBuffers.load() == 0 &&
        !gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(fileDemuxer)) &&
        gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(pipeline.get())) &&
        !std::strstr(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "rate"))
      return {Kind::Undecodable, label + ": holds no video frames"};
    if (source.type != SourceDescription::Type::ImageSequence || picturesRead == 0 ||
        std::strcmp(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "src") == 0)
      return fromErrorMessage(label, message);
    GError* raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    GErrorPtr error(raw);
    return {Kind::Damaged, label + ": " + sequencePicture(picturesRead - 1) + " cannot be decoded: " +
                               (error && error->message ? error->message : "unknown GStreamer error")};
  }

  // Why a file ended before its time, if it did; judged once, by whichever of the bus and the
  // reader meets the end first. Callers hold mutex.
  std::optional<CaptureError> judgeEndLocked() {
    if (endJudged) return endProblem;
    endJudged = true;
    if (pictureDamage) {
      endProblem = pictureDamage;
    } else if (source.type == SourceDescription::Type::File) {
      // The AVI demuxer reports the length of what it found; the header knows the whole.
      const bool cutShort = container.declaredBytes > fileBytes;
      const std::string problem = timeline.endProblem(cutShort ? std::max(declaredNs, container.declaredNs) : declaredNs);
      if (!problem.empty()) endProblem = CaptureError{Kind::Damaged, label + ": " + problem};
    } else if (source.type == SourceDescription::Type::ImageSequence) {
      // The reader stops at the first missing picture; later ones would be lost unseen.
      namespace fs = std::filesystem;
      std::error_code ec;
      const std::string missing = sequencePicture(picturesRead);
      for (int64_t later = picturesRead + 1; later <= picturesRead + 100 && !endProblem; ++later)
        if (fs::exists(sequencePicture(later), ec))
          endProblem = CaptureError{Kind::Damaged, label + ": " + missing + " is missing, so " +
                                                       sequencePicture(later) + " and later were not read"};
    }
    if (endProblem) failLocked(*endProblem);
    return endProblem;
  }

  void endLocked() {
    if (!failed.load() && !judgeEndLocked() && callbacks.endOfStream) callbacks.endOfStream();
  }

  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const handover::Visit visit(self);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      std::lock_guard lock(self->mutex);
      self->failLocked(self->fromBusError(message));
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      std::lock_guard lock(self->mutex);
      // An end met while starting is judged once start() knows whether any frame came.
      if (self->phase == Phase::Starting)
        self->endedWhileStarting = true;
      else if (self->phase == Phase::Running)
        self->endLocked();
    }
    // Nobody pops this bus: everything is handled here, on the thread that posted it.
    return GST_BUS_DROP;
  }

  // Counts what reaches the rate limit. A picture without a duration would abort it; one
  // frame's worth of our rate lets it pass.
  static GstPadProbeReturn onRateInput(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const handover::Visit visit(self);
    self->rateInputBuffers.fetch_add(1, std::memory_order_relaxed);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_BUFFER_DURATION_IS_VALID(buffer)) {
      buffer = gst_buffer_make_writable(buffer);  // copies the metadata only
      GST_BUFFER_DURATION(buffer) = GST_SECOND / static_cast<GstClockTime>(self->fps);
      GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    if (self->holdGaps && !self->givingHeld) self->holdBefore(pad, buffer);
    return GST_PAD_PROBE_OK;
  }

  // A file whose index lists dropped frames (empty chunks) has gaps in its timestamps where a
  // picture was held. The rate limit fills a gap with copies of the nearer picture, so the
  // second half of it would show the next picture early: the held one is given once more, a
  // frame before the next, and the whole gap is the picture before. Streaming thread.
  void holdBefore(GstPad* pad, GstBuffer* buffer) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    if (heldPicture && GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(heldPts) &&
        pts > heldPts + duration + duration / 2) {
      GstBuffer* again = gst_buffer_copy(heldPicture);  // shares the picture's memory
      GST_BUFFER_PTS(again) = pts - duration;
      GST_BUFFER_DTS(again) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DURATION(again) = duration;
      givingHeld = true;
      gst_pad_chain(pad, again);  // the stream lock is recursive; the probe passes it through
      givingHeld = false;
    }
    gst_buffer_replace(&heldPicture, buffer);
    heldPts = pts;
  }

  // Every frame that reaches the sink, with its caps and segment, for judging the end.
  static GstPadProbeReturn onDelivered(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const handover::Visit visit(self);
    std::lock_guard lock(self->mutex);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
      const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
      const GstClockTime pts = GST_BUFFER_PTS(buffer);
      const guint64 streamTime = GST_CLOCK_TIME_IS_VALID(pts) && self->segment.format == GST_FORMAT_TIME
                                     ? gst_segment_to_stream_time(&self->segment, GST_FORMAT_TIME, pts)
                                     : GST_CLOCK_TIME_NONE;
      const GstClockTime duration = GST_BUFFER_DURATION(buffer);
      self->timeline.add(GST_CLOCK_TIME_IS_VALID(streamTime) ? int64_t(streamTime) : -1,
                         GST_CLOCK_TIME_IS_VALID(duration) ? int64_t(duration) : -1);
      return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      const GstSegment* next = nullptr;
      gst_event_parse_segment(event, &next);
      if (next) gst_segment_copy_into(next, &self->segment);
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      GstVideoInfo video{};
      if (caps && gst_video_info_from_caps(&video, caps) && GST_VIDEO_INFO_FPS_N(&video) > 0)
        self->timeline.setFrameInterval(int64_t(gst_util_uint64_scale(GST_SECOND, guint64(GST_VIDEO_INFO_FPS_D(&video)),
                                                                       guint64(GST_VIDEO_INFO_FPS_N(&video)))));
    }
    return GST_PAD_PROBE_OK;
  }

  // Each picture of a sequence, before its decoder: a damaged one stops the stream, named.
  static GstPadProbeReturn onSequencePicture(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const handover::Visit visit(self);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const ImageDecoder* decoder = decoderFor(self->source.location);
    std::string problem;
    if (decoder) {
      GstMapInfo map;
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        problem = pictureProblem(decoder->format, map.data, map.size);
        gst_buffer_unmap(buffer, &map);
      }
    }
    std::lock_guard lock(self->mutex);
    const int64_t index = self->picturesRead++;
    if (problem.empty()) return GST_PAD_PROBE_OK;
    if (!self->pictureDamage)
      self->pictureDamage = CaptureError{Kind::Damaged, self->label + ": " + self->sequencePicture(index) + " " + problem};
    gst_buffer_unref(buffer);
    // The sequence ends here, as if it had no more pictures, and the damage is reported at that
    // end: after every good picture before it, in order, and never while it is still starting.
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_EOS;
    return GST_PAD_PROBE_HANDLED;
  }

  void teardown() {
    {
      std::lock_guard lock(mutex);
      phase = Phase::Stopped;
    }
    if (pipeline) {
      gst_element_set_state(pipeline.get(), GST_STATE_NULL);
      // Its threads are joined: what their callbacks did is ours again.
      handover::takenOver(this);
      BusPtr bus(gst_element_get_bus(pipeline.get()));
      gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
    sink.reset();
    fileDemuxer = nullptr;
    pipeline.reset();
    if (GstSample* unread = mailbox.exchange(nullptr)) gst_sample_unref(unread);
    layoutCaps.reset();
    gst_buffer_replace(&heldPicture, nullptr);
    heldPts = GST_CLOCK_TIME_NONE;
    holdGaps = false;
  }

  bool copySample(GstSample* sample, Frame& dst) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer) return false;
    if (caps != layoutCaps.get()) {
      if (!gst_video_info_from_caps(&layout, caps)) return false;
      layoutCaps.reset(gst_caps_ref(caps));
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &layout, buffer, GST_MAP_READ)) return false;
    const int32_t width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int32_t height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const auto* pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const ptrdiff_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    dst.reshape(width, height);
    for (int32_t y = 0; y < height; ++y) std::memcpy(dst.row(y), pixels + y * stride, size_t(width) * 3);
    gst_video_frame_unmap(&frame);
    return true;
  }

  Result<std::string> describePipeline() {
    using Type = SourceDescription::Type;
    switch (source.type) {
      case Type::Camera: {
        std::string text = "v4l2src name=src ! ";
        if (mode) text += "capsfilter caps=\"" + capsForMode(*mode) + "\" ! ";
        // Drop before decoding, so that a 30 fps MJPEG camera decodes only the frames kept.
        text += rateLimit(fps);
        if (mode && mode->compressed()) text += "jpegdec ! ";
        return text + tail(pace);
      }
      case Type::TestPattern:
        return "videotestsrc name=src pattern=ball is-live=true ! video/x-raw,width=160,height=120,framerate=" +
               std::to_string(fps) + "/1 ! " + rateLimit(fps) + tail(pace);
      case Type::File:
        // A single picture is one frame: nothing to thin, and the rate limit cannot take a
        // picture that has no rate.
        if (!isUri(source.location) && decoderFor(source.location))
          return std::string("uridecodebin name=src ! ") + tail(pace);
        // The first video stream is linked to the rate limit when it appears (onFilePad), and a
        // stream of whole pictures gets its decoder after the limit.
        return std::string("uridecodebin name=src caps=\"") + kFileStopCaps + "\" " + rateLimit(fps) +
               "identity name=decoded ! " + tail(pace);
      case Type::ImageSequence: {
        const ImageDecoder* decoder = decoderFor(source.location);
        if (!decoder) return CaptureError{Kind::BadSource, label + ": only PNG and JPEG images can be read"};
        // The sequence defines its own rate, so nothing is rate-limited (which could drop a frame
        // to timestamp rounding). A broken image is reported rather than silently skipped.
        return std::string("multifilesrc name=src caps=\"") + decoder->caps + ",framerate=" + std::to_string(fps) + "/1\" ! " +
               decoder->element + " max-errors=0 ! " + tail(pace);
      }
    }
    return CaptureError{Kind::BadSource, label + ": unknown source type"};
  }

  // Local checks that give a clearer message than the pipeline would.
  CaptureError configureSource(GstElement* src) {
    using Type = SourceDescription::Type;
    namespace fs = std::filesystem;
    switch (source.type) {
      case Type::Camera: g_object_set(src, "device", device.c_str(), nullptr); break;
      case Type::TestPattern: break;
      case Type::File: {
        std::string uri = source.location;
        if (!isUri(uri)) {
          std::error_code ec;
          const fs::path path(source.location);
          if (!fs::exists(path, ec)) return {Kind::NotFound, label + ": no such file"};
          if (fs::is_directory(path, ec)) return {Kind::NotReadable, label + ": is a folder, not a video file"};
          if (::access(source.location.c_str(), R_OK) != 0) return {Kind::NotReadable, label + ": cannot be read"};
          container = inspectContainerFile(source.location.c_str());
          fileBytes = fs::file_size(path, ec);
          // Frames a capture program dropped are held pictures, as a camera that sends the same
          // picture again: the rate limit fills their time with the picture before.
          if (container.emptyVideoChunks > 0)
            if (ElementPtr rate(gst_bin_get_by_name(GST_BIN(pipeline.get()), "rate")); rate) {
              g_object_set(rate.get(), "drop-only", FALSE, nullptr);
              holdGaps = true;
            }
          // A picture far too large to decode is refused before anything allocates for it.
          if (const ImageDecoder* picture = decoderFor(source.location)) {
            std::vector<uint8_t> head(256 * 1024);
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(source.location.c_str(), "rb"), &std::fclose);
            const size_t got = file ? std::fread(head.data(), 1, head.size(), file.get()) : 0;
            if (std::string tooLarge = pictureSizeProblem(picture->format, head.data(), got); !tooLarge.empty())
              return {Kind::Unsupported, label + ": " + tooLarge};
          }
          GError* raw = nullptr;
          GCharPtr fileUri(gst_filename_to_uri(source.location.c_str(), &raw));
          GErrorPtr error(raw);
          if (!fileUri) return {Kind::BadSource, label + ": " + (error ? error->message : "not a usable path")};
          uri = fileUri.get();
        }
        g_object_set(src, "uri", uri.c_str(), nullptr);
        break;
      }
      case Type::ImageSequence: {
        std::error_code ec;
        int first = -1;
        for (int index : {0, 1})
          if (first < 0 && fs::exists(sequenceFileName(source.location, index), ec)) first = index;
        if (first < 0)
          return {Kind::NotFound, label + ": no image matches (looked for " + sequenceFileName(source.location, 0) +
                                      " and " + sequenceFileName(source.location, 1) + ")"};
        sequenceFirst = first;
        g_object_set(src, "location", source.location.c_str(), "start-index", first, "index", first, nullptr);
        break;
      }
    }
    return CaptureError::success();
  }

  void configureSink() {
    auto* appsink = GST_APP_SINK(sink.get());
    gst_app_sink_set_emit_signals(appsink, FALSE);
    if (pace == Pace::Live) {
      // Only the newest picture matters; an unread one is replaced, never queued. A camera or
      // the test pattern hands each picture over as soon as it is complete: held to the clock,
      // it would wait for the source's latency and the sink's processing deadline (about one
      // frame and 20 ms) before anyone looks at it. Only a file plays at its own pace.
      g_object_set(appsink, "sync", isFileSource() ? TRUE : FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
      GstAppSinkCallbacks cb{};
      cb.new_sample = &Impl::onNewSample;
      gst_app_sink_set_callbacks(appsink, &cb, this, nullptr);
    } else {
      // Back-pressure instead of dropping: decoding waits for the reader.
      // One frame ahead at most, so a damaged picture further on is met while running, not while
      // starting.
      g_object_set(appsink, "sync", FALSE, "max-buffers", 1u, "drop", FALSE, nullptr);
    }
  }

  CaptureError start(const SourceDescription& description, Pace newPace, Callbacks newCallbacks,
                     std::optional<CameraMode> forcedMode) {
    teardown();
    ensureGstInitialised();
    source = description;
    pace = newPace;
    label = sourceLabel(source);
    modes.clear();
    mode.reset();
    framesIn.store(0);
    failed.store(false);
    {
      std::lock_guard lock(mutex);
      callbacks = std::move(newCallbacks);
      startError.reset();
      lastError = {};
      timeline = {};
      container = {};
      fileBytes = 0;
      gst_segment_init(&segment, GST_FORMAT_UNDEFINED);
      declaredNs = -1;
      sequenceFirst = 0;
      picturesRead = 0;
      pictureDamage.reset();
      endProblem.reset();
      endJudged = false;
      endedWhileStarting = false;
    }
    rateInputBuffers.store(0);

    if (source.isCamera()) {
      device = source.location;
      if (device.empty()) {
        const auto cameras = listCameras();
        device = cameras.empty() ? std::string("/dev/video0") : cameras.front().device;
      }
      label = "camera " + device;
      auto caps = probeCameraCaps(device, label);
      if (!caps) return remember(caps.error());
      modes = modesFromCaps(caps.value());
      mode = forcedMode ? forcedMode : defaultMode(modes, fps);
    }

    auto description_text = describePipeline();
    if (!description_text) return remember(description_text.error());
    GError* raw = nullptr;
    pipeline.reset(gst_parse_launch(description_text.value().c_str(), &raw));
    GErrorPtr parseError(raw);
    if (!pipeline || parseError) {
      pipeline.reset();
      return remember({Kind::Unsupported, label + ": cannot build the pipeline (" +
                                              (parseError ? parseError->message : "unknown reason") + ")"});
    }
    ElementPtr src(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    sink.reset(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    if (CaptureError e = configureSource(src.get()); !e.ok()) {
      teardown();
      return remember(e);
    }
    configureSink();
    prepareConversion(pipeline.get());
    watchDecoders();
    addProbe(pipeline.get(), "rate", "sink", GST_PAD_PROBE_TYPE_BUFFER, &Impl::onRateInput, this);
    fileDemuxer = source.type == SourceDescription::Type::File ? src.get() : nullptr;
    addProbe(pipeline.get(), "sink", "sink",
             GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), &Impl::onDelivered, this);
    if (source.type == SourceDescription::Type::ImageSequence)
      addProbe(pipeline.get(), "src", "src", GST_PAD_PROBE_TYPE_BUFFER, &Impl::onSequencePicture, this);
    fileLinked.store(false);
    if (ElementPtr decoded(gst_bin_get_by_name(GST_BIN(pipeline.get()), "decoded")); decoded)
      g_signal_connect(src.get(), "pad-added", G_CALLBACK(&Impl::onFilePad), this);
    {
      BusPtr bus(gst_element_get_bus(pipeline.get()));
      gst_bus_set_sync_handler(bus.get(), &Impl::onBusMessage, this, nullptr);
    }
    {
      std::lock_guard lock(mutex);
      phase = Phase::Starting;
    }
    // GStreamer's threads take the pipeline up behind locks ThreadSanitizer does not see.
    handover::handedOver(this);
    GstStateChangeReturn change = gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    if (change == GST_STATE_CHANGE_ASYNC) change = waitForStart(pipeline.get());
    if (change == GST_STATE_CHANGE_FAILURE || change == GST_STATE_CHANGE_ASYNC) {
      // The element that failed may post its error only after the state change gave up; once the
      // pipeline is down its threads are joined and every message is in.
      gst_element_set_state(pipeline.get(), GST_STATE_NULL);
      std::optional<CaptureError> error;
      {
        std::lock_guard lock(mutex);
        error = std::move(startError);
      }
      if (!error && change == GST_STATE_CHANGE_ASYNC)
        error = CaptureError{Kind::NotReadable, label + ": no picture within 10 seconds"};
      if (!error) error = CaptureError{Kind::StreamFailed, label + ": cannot start"};
      if (error->kind == Kind::Undecodable && container.declaredFrames == 0)
        error = CaptureError{Kind::Undecodable, label + ": holds no video frames"};
      else if (error->kind == Kind::Undecodable && container.declaredBytes > fileBytes)
        error->message += " (the file looks truncated: its header declares more than its " +
                          std::to_string(fileBytes) + " bytes)";
      teardown();
      return remember(*error);
    }
    // A file has prerolled by now: on its first frame, or on its end when it holds none.
    int64_t length = -1;
    if (source.type == SourceDescription::Type::File &&
        !gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &length))
      length = -1;
    bool noFrames = false;
    std::optional<CaptureError> firstPictureDamage;
    std::optional<CaptureError> lateError;
    {
      std::lock_guard lock(mutex);
      declaredNs = length;
      lateError = std::move(startError);
      startError.reset();
      // A file that reached its end without a frame fails its start. It stays starting until
      // it is down, so that an error its pipeline posts meanwhile is not reported as well.
      noFrames = isFileSource() && timeline.frames() == 0;
      if (noFrames) {
        firstPictureDamage = pictureDamage;
      } else {
        phase = Phase::Running;
        // Started, but already broken further on (a damaged picture decoded ahead of the
        // reader): the frames before it are still there to take, so this is a failure like any
        // later one.
        if (lateError)
          failLocked(std::move(*lateError));
        else if (endedWhileStarting)
          endLocked();
      }
    }
    if (noFrames) {
      teardown();
      return remember(firstPictureDamage ? *firstPictureDamage
                      : lateError        ? *lateError
                                         : CaptureError{Kind::Undecodable, label + ": holds no video frames"});
    }
    // A URI may name a live stream (a network camera): it is not a file to pace.
    if (pace == Pace::Live && source.type == SourceDescription::Type::File && pipelineIsLive())
      g_object_set(sink.get(), "sync", FALSE, nullptr);
    return CaptureError::success();
  }

  CaptureError remember(CaptureError error) {
    std::lock_guard lock(mutex);
    lastError = error;
    return error;
  }
};

FrameSource::FrameSource() : impl_(std::make_unique<Impl>()) {}
FrameSource::~FrameSource() = default;

CaptureError FrameSource::start(const SourceDescription& source, Pace pace, Callbacks callbacks) {
  impl_->pendingSeam = impl_->lastSeam = false;
  impl_->timestampOffsetNs = 0;
  impl_->lastTimestampNs = -1;
  return impl_->start(source, pace, std::move(callbacks), std::nullopt);
}

void FrameSource::setFrameRate(int32_t framesPerSecond) { impl_->fps = framesPerSecond; }
void FrameSource::stop() { impl_->teardown(); }
bool FrameSource::running() const { return impl_->pipeline != nullptr; }
const SourceDescription& FrameSource::source() const { return impl_->source; }

bool FrameSource::FrameArrived() const { return impl_->mailbox.load(std::memory_order_acquire) != nullptr; }
int32_t FrameSource::FramesIn() const { return impl_->framesIn.load(std::memory_order_relaxed); }
int32_t FrameSource::takeFramesIn() { return impl_->framesIn.exchange(0, std::memory_order_relaxed); }
int32_t FrameSource::picturesDecoded() const { return impl_->picturesDecoded.load(std::memory_order_relaxed); }

bool FrameSource::GrabFrame(Frame& dst) {
  SamplePtr sample(impl_->mailbox.exchange(nullptr, std::memory_order_acq_rel));
  if (!sample) return false;
  impl_->lastSeam = std::exchange(impl_->pendingSeam, false);
  impl_->grabbedArrivalNs = impl_->newestArrivalNs.load(std::memory_order_acquire);
  impl_->grabbedCaptureNs = impl_->newestCaptureNs.load(std::memory_order_relaxed);
  return impl_->copySample(sample.get(), dst);
}

int64_t FrameSource::lastFrameArrivalNs() const { return impl_->grabbedArrivalNs; }
int64_t FrameSource::lastFrameCaptureNs() const { return impl_->grabbedCaptureNs; }

FrameSource::Pulled FrameSource::pull(Frame& dst, int64_t& timestampNs) {
  if (!impl_->sink) {
    if (impl_->lastError.ok()) impl_->remember({Kind::BadSource, "capture: nothing has been started"});
    return Pulled::Error;
  }
  bool framesSinceStart = true;  // a restart that ends at once would loop for ever
  for (;;) {
    auto* appsink = GST_APP_SINK(impl_->sink.get());
    const bool failed = impl_->failed.load();
    SamplePtr sample(gst_app_sink_try_pull_sample(appsink, failed ? 0 : kPullPollInterval));
    if (sample) {
      impl_->grabbedArrivalNs = steadyNowNs();
      impl_->grabbedCaptureNs = -1;  // a file read as fast as it decodes was never captured now
      impl_->framesIn.fetch_add(1, std::memory_order_relaxed);
      impl_->lastSeam = std::exchange(impl_->pendingSeam, false);
      const GstBuffer* buffer = gst_sample_get_buffer(sample.get());
      const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
      timestampNs = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<int64_t>(pts) + impl_->timestampOffsetNs : -1;
      if (timestampNs >= 0) impl_->lastTimestampNs = timestampNs;
      if (impl_->copySample(sample.get(), dst)) return Pulled::Frame;
      impl_->remember({Kind::Undecodable, impl_->label + ": a frame could not be read"});
      return Pulled::Error;
    }
    // A source that fails also ends its stream; the failure is what the caller needs to hear.
    if (impl_->failed.load()) return Pulled::Error;
    if (!gst_app_sink_is_eos(appsink)) continue;
    {
      // A file cut short or damaged is reported, not looped over.
      std::lock_guard lock(impl_->mutex);
      if (impl_->judgeEndLocked()) return Pulled::Error;
    }
    if (!impl_->loop || !framesSinceStart) return Pulled::EndOfStream;
    if (!restart().ok()) return Pulled::Error;
    framesSinceStart = false;
  }
}

void FrameSource::setLooping(bool loop) { impl_->loop = loop; }
bool FrameSource::looping() const { return impl_->loop; }
bool FrameSource::lastFrameIsSeam() const { return impl_->lastSeam; }

CaptureError FrameSource::restart() {
  if (!running()) return impl_->remember({Kind::BadSource, "capture: nothing has been started"});
  const SourceDescription source = impl_->source;
  Callbacks callbacks;
  {
    std::lock_guard lock(impl_->mutex);
    callbacks = impl_->callbacks;
  }
  // The next round's pulled times follow on one frame after the last one, so the clock never
  // runs back.
  const int64_t frameNs = 1'000'000'000 / 15;
  impl_->timestampOffsetNs = impl_->lastTimestampNs >= 0 ? impl_->lastTimestampNs + frameNs : 0;
  // The delivered count goes on across the seam.
  const int32_t delivered = impl_->framesIn.load();
  CaptureError e = impl_->start(source, impl_->pace, std::move(callbacks), impl_->mode);
  impl_->framesIn.fetch_add(delivered);
  impl_->pendingSeam = e.ok();
  return e;
}

CaptureError FrameSource::lastError() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastError;
}

FrameFormat FrameSource::negotiatedFormat() const {
  FrameFormat format;
  if (!impl_->sink) return format;
  PadPtr pad(gst_element_get_static_pad(impl_->sink.get(), "sink"));
  CapsPtr caps(gst_pad_get_current_caps(pad.get()));
  if (!caps) return format;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps.get())) return format;
  return {GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_INFO_FPS_N(&info),
          GST_VIDEO_INFO_FPS_D(&info)};
}

std::vector<CameraMode> FrameSource::listModes() const {
  return impl_->source.isCamera() ? impl_->modes : std::vector<CameraMode>{};
}

std::optional<CameraMode> FrameSource::currentMode() const { return impl_->mode; }

CaptureError FrameSource::setMode(const CameraMode& mode) {
  if (!impl_->source.isCamera() || !running())
    return impl_->remember({Kind::Unsupported, impl_->label + ": capture modes need a running camera"});
  const SourceDescription source = impl_->source;
  Callbacks callbacks;
  {
    std::lock_guard lock(impl_->mutex);
    callbacks = impl_->callbacks;
  }
  return impl_->start(source, impl_->pace, std::move(callbacks), mode);
}

std::vector<CameraControl> FrameSource::listControls() const {
  if (!impl_->source.isCamera() || !running()) return {};
  auto controls = listDeviceControls(impl_->device);
  return controls ? controls.value() : std::vector<CameraControl>{};
}

CaptureError FrameSource::setControl(uint32_t id, int32_t value) {
  if (!impl_->source.isCamera() || !running())
    return impl_->remember({Kind::Unsupported, impl_->label + ": image adjustments need a running camera"});
  return setDeviceControl(impl_->device, id, value);
}

void setStartInterruption(bool (*interrupted)()) { startInterrupted.store(interrupted); }

std::vector<CameraInfo> listCameras() {
  ensureGstInitialised();
  std::vector<CameraInfo> cameras;
  std::unique_ptr<GstDeviceMonitor, GstObjectUnref> monitor(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor.get());
  for (GList* item = devices; item; item = item->next) {
    auto* device = GST_DEVICE(item->data);
    std::unique_ptr<GstStructure, void (*)(GstStructure*)> props(gst_device_get_properties(device),
                                                                 &gst_structure_free);
    const gchar* path = nullptr;
    if (props) {
      path = gst_structure_get_string(props.get(), "api.v4l2.path");
      if (!path) path = gst_structure_get_string(props.get(), "device.path");
    }
    if (path && std::strncmp(path, "/dev/video", 10) == 0 &&
        std::none_of(cameras.begin(), cameras.end(), [&](const CameraInfo& c) { return c.device == path; })) {
      GCharPtr name(gst_device_get_display_name(device));
      cameras.push_back({name ? name.get() : path, path});
    }
  }
  g_list_free_full(devices, gst_object_unref);
  return cameras;
}

}  // namespace quavomat::capture
