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
#include "capture/GstErrors.h"
#include "capture/GstPtr.h"
#include "capture/PictureCheck.h"
#include "capture/PipelineDescription.h"
#include "capture/SampleMailbox.h"
#include "capture/StreamEnd.h"
#include "capture/StreamLinks.h"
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

void addProbe(GstElement* pipeline, const char* element, const char* padName, GstPadProbeType type,
              GstPadProbeCallback callback, gpointer data) {
  ElementPtr found(gst_bin_get_by_name(GST_BIN(pipeline), element));
  if (!found) return;
  PadPtr pad(gst_element_get_static_pad(found.get(), padName));
  if (pad) gst_pad_add_probe(pad.get(), type, callback, data, nullptr);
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

  // The one place where frames cross threads.
  SampleMailbox mailbox;
  SampleCopy copySample;
  std::atomic<int32_t> picturesDecoded{0};  // any streaming thread
  FileStreams fileStreams;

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

  // Under mutex: what reached the sink, so that the end of a file can be judged.
  StreamEnd ends;
  std::atomic<int64_t> rateInputBuffers{0};
  GapHold gaps;  // the streaming thread's, while running
  GstElement* fileDemuxer = nullptr;  // a file's first decoding bin, owned by the pipeline

  ~Impl() { teardown(); }

  static GstFlowReturn onNewSample(GstAppSink* appsink, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const handover::Visit visit(self);
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_FLUSHING;
    const int64_t arrivalNs = steadyNowNs();
    if (self->mailbox.put(sample, arrivalNs, captureTimeNs(appsink, sample, arrivalNs))) {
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

  // A decoder's complaint about a picture names the picture. A file's video stream that ends
  // before its first frame reaches the second decoding bin as an end alone, and that bin can only
  // say that it had too little data to tell what it was.
  CaptureError fromBusError(GstMessage* message) {
    if (source.type == SourceDescription::Type::File && fileDemuxer && rateInputBuffers.load() == 0 &&
        !gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(fileDemuxer)) &&
        gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(pipeline.get())) &&
        !std::strstr(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "rate"))
      return {Kind::Undecodable, label + ": holds no video frames"};
    if (source.type != SourceDescription::Type::ImageSequence || ends.picturesRead == 0 ||
        std::strcmp(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "src") == 0)
      return fromErrorMessage(label, message);
    GError* raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    GErrorPtr error(raw);
    return {Kind::Damaged, label + ": " + ends.sequencePicture(source, ends.picturesRead - 1) + " cannot be decoded: " +
                               (error && error->message ? error->message : "unknown GStreamer error")};
  }

  // Why a file ended before its time, if it did; judged once, by whichever of the bus and the
  // reader meets the end first. Callers hold mutex.
  std::optional<CaptureError> judgeEndLocked() {
    if (ends.judged) return ends.problem;
    const std::optional<CaptureError> problem = ends.judge(source, label);
    if (problem) failLocked(*problem);
    return problem;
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
        self->ends.endedWhileStarting = true;
      else if (self->phase == Phase::Running)
        self->endLocked();
    }
    // Nobody pops this bus: everything is handled here, on the thread that posted it.
    return GST_BUS_DROP;
  }

  // The frame time of the stream's rate nearest to pts, where pts is within a millisecond of it;
  // else pts.
  static GstClockTime onFrameGrid(GstPad* pad, GstClockTime pts) {
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return pts;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) return pts;
    gint num = 0, den = 0;
    const bool rated = gst_caps_get_size(caps) > 0 &&
                       gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den) && num > 0 &&
                       den > 0;
    gst_caps_unref(caps);
    if (!rated) return pts;  // a variable rate has no grid
    const guint64 n = gst_util_uint64_scale_round(pts, static_cast<guint64>(num), GST_SECOND * static_cast<guint64>(den));
    const GstClockTime exact = gst_util_uint64_scale_round(n, GST_SECOND * static_cast<guint64>(den), static_cast<guint64>(num));
    const GstClockTime off = exact > pts ? exact - pts : pts - exact;
    return off <= GST_MSECOND ? exact : pts;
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
    if (self->source.type == SourceDescription::Type::File) {
      // Matroska keeps times in milliseconds: a 30 fps file's frames come 33 and 34 ms apart, and
      // the rate limit, measuring from the last frame it kept, would keep frames 67, 100 and 33 ms
      // apart in turn. A time within a millisecond of the stream's own frame grid is put on it.
      const GstClockTime exact = onFrameGrid(pad, GST_BUFFER_PTS(buffer));
      if (exact != GST_BUFFER_PTS(buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = exact;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
      }
    }
    if (self->gaps.active()) self->gaps.before(pad, buffer);
    return GST_PAD_PROBE_OK;
  }

  // Every frame that reaches the sink, with its caps and segment, for judging the end.
  static GstPadProbeReturn onDelivered(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const handover::Visit visit(self);
    std::lock_guard lock(self->mutex);
    self->ends.delivered(info);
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
    const int64_t index = self->ends.picturesRead++;
    if (problem.empty()) return GST_PAD_PROBE_OK;
    if (!self->ends.pictureDamage)
      self->ends.pictureDamage =
          CaptureError{Kind::Damaged, self->label + ": " + self->ends.sequencePicture(self->source, index) + " " + problem};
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
      handover::takenOver(&picturesDecoded);
      handover::takenOver(&fileStreams);
      BusPtr bus(gst_element_get_bus(pipeline.get()));
      gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
    sink.reset();
    fileDemuxer = nullptr;
    pipeline.reset();
    mailbox.clear();
    copySample.reset();
    gaps.reset();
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
          ends.container = inspectContainerFile(source.location.c_str());
          ends.fileBytes = fs::file_size(path, ec);
          // Frames a capture program dropped are held pictures, as a camera that sends the same
          // picture again: the rate limit fills their time with the picture before.
          if (ends.container.emptyVideoChunks > 0)
            if (ElementPtr rate(gst_bin_get_by_name(GST_BIN(pipeline.get()), "rate")); rate) {
              g_object_set(rate.get(), "drop-only", FALSE, nullptr);
              gaps.enable();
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
        ends.sequenceFirst = first;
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
    reset(description, newPace, std::move(newCallbacks));
    if (source.isCamera())
      if (CaptureError e = openCamera(forcedMode); !e.ok()) return remember(e);
    if (CaptureError e = build(); !e.ok()) return remember(e);
    {
      std::lock_guard lock(mutex);
      phase = Phase::Starting;
    }
    // GStreamer's threads take the pipeline up behind locks ThreadSanitizer does not see.
    handover::handedOver(this);
    handover::handedOver(&picturesDecoded);
    handover::handedOver(&fileStreams);
    GstStateChangeReturn change = gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    if (change == GST_STATE_CHANGE_ASYNC) change = waitForStart(pipeline.get());
    if (change == GST_STATE_CHANGE_FAILURE || change == GST_STATE_CHANGE_ASYNC) return remember(startFailed(change));
    return settle();
  }

  // Everything of the previous start forgotten; nothing runs.
  void reset(const SourceDescription& description, Pace newPace, Callbacks newCallbacks) {
    source = description;
    pace = newPace;
    label = sourceLabel(source);
    modes.clear();
    mode.reset();
    mailbox.resetFramesIn();
    failed.store(false);
    {
      std::lock_guard lock(mutex);
      callbacks = std::move(newCallbacks);
      startError.reset();
      lastError = {};
      ends.reset();
    }
    rateInputBuffers.store(0);
  }

  // The device, its modes and the one to ask of it.
  CaptureError openCamera(const std::optional<CameraMode>& forcedMode) {
    device = source.location;
    if (device.empty()) {
      const auto cameras = listCameras();
      device = cameras.empty() ? std::string("/dev/video0") : cameras.front().device;
    }
    label = "camera " + device;
    auto caps = probeCameraCaps(device, label);
    if (!caps) return caps.error();
    modes = modesFromCaps(caps.value());
    mode = forcedMode ? forcedMode : defaultMode(modes, fps);
    return CaptureError::success();
  }

  // The pipeline, parsed from its description, with everything that watches it attached; not started.
  CaptureError build() {
    auto description_text = describePipeline(source, label, pace, fps, mode);
    if (!description_text) return description_text.error();
    GError* raw = nullptr;
    pipeline.reset(gst_parse_launch(description_text.value().c_str(), &raw));
    GErrorPtr parseError(raw);
    if (!pipeline || parseError) {
      pipeline.reset();
      return {Kind::Unsupported,
              label + ": cannot build the pipeline (" + (parseError ? parseError->message : "unknown reason") + ")"};
    }
    ElementPtr src(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    sink.reset(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    if (CaptureError e = configureSource(src.get()); !e.ok()) {
      teardown();
      return e;
    }
    configureSink();
    prepareConversion(pipeline.get());
    countDecodedPictures(pipeline.get(), &picturesDecoded);
    addProbe(pipeline.get(), "rate", "sink", GST_PAD_PROBE_TYPE_BUFFER, &Impl::onRateInput, this);
    fileDemuxer = source.type == SourceDescription::Type::File ? src.get() : nullptr;
    addProbe(pipeline.get(), "sink", "sink",
             GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), &Impl::onDelivered, this);
    if (source.type == SourceDescription::Type::ImageSequence)
      addProbe(pipeline.get(), "src", "src", GST_PAD_PROBE_TYPE_BUFFER, &Impl::onSequencePicture, this);
    linkFileStreams(pipeline.get(), src.get(), &fileStreams);
    {
      BusPtr bus(gst_element_get_bus(pipeline.get()));
      gst_bus_set_sync_handler(bus.get(), &Impl::onBusMessage, this, nullptr);
    }
    return CaptureError::success();
  }

  // A start that failed or gave up waiting: why, with nothing left running.
  CaptureError startFailed(GstStateChangeReturn change) {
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
    if (error->kind == Kind::Undecodable && ends.container.declaredFrames == 0)
      error = CaptureError{Kind::Undecodable, label + ": holds no video frames"};
    else if (error->kind == Kind::Undecodable && ends.container.declaredBytes > ends.fileBytes)
      error->message += " (the file looks truncated: its header declares more than its " +
                        std::to_string(ends.fileBytes) + " bytes)";
    teardown();
    return *error;
  }

  // The pipeline prerolled: running, or failed after all when a file holds no frame.
  CaptureError settle() {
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
      ends.declaredNs = length;
      lateError = std::move(startError);
      startError.reset();
      // A file that reached its end without a frame fails its start. It stays starting until
      // it is down, so that an error its pipeline posts meanwhile is not reported as well.
      noFrames = isFileSource() && ends.timeline.frames() == 0;
      if (noFrames) {
        firstPictureDamage = ends.pictureDamage;
      } else {
        phase = Phase::Running;
        // Started, but already broken further on (a damaged picture decoded ahead of the
        // reader): the frames before it are still there to take, so this is a failure like any
        // later one.
        if (lateError)
          failLocked(std::move(*lateError));
        else if (ends.endedWhileStarting)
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

bool FrameSource::FrameArrived() const { return impl_->mailbox.waiting(); }
int32_t FrameSource::FramesIn() const { return impl_->mailbox.framesIn(); }
int32_t FrameSource::takeFramesIn() { return impl_->mailbox.takeFramesIn(); }
int32_t FrameSource::picturesDecoded() const { return impl_->picturesDecoded.load(std::memory_order_relaxed); }

bool FrameSource::GrabFrame(Frame& dst) {
  SamplePtr sample = impl_->mailbox.take();
  if (!sample) return false;
  impl_->lastSeam = std::exchange(impl_->pendingSeam, false);
  return impl_->copySample(sample.get(), dst);
}

int64_t FrameSource::lastFrameArrivalNs() const { return impl_->mailbox.grabbedArrivalNs(); }
int64_t FrameSource::lastFrameCaptureNs() const { return impl_->mailbox.grabbedCaptureNs(); }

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
      impl_->mailbox.countPulled(steadyNowNs());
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
  const int32_t delivered = impl_->mailbox.framesIn();
  CaptureError e = impl_->start(source, impl_->pace, std::move(callbacks), impl_->mode);
  impl_->mailbox.addFramesIn(delivered);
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
