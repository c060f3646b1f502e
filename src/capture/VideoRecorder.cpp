#include "capture/VideoRecorder.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "capture/GstPtr.h"
#include "capture/Source.h"
#include "core/RecordFile.h"

namespace quavomat::capture {

namespace {

using Kind = CaptureError::Kind;
constexpr int32_t RecordedWidth = 160;
constexpr int32_t RecordedHeight = 120;
constexpr int32_t RecordedRate = 15;
constexpr GstClockTime kFinishTimeout = 30 * GST_SECOND;

bool endsWith(std::string text, const char* suffix) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

CaptureError bad(const std::string& path, const std::string& problem) {
  return {Kind::BadSource, "video recording '" + path + "': " + problem};
}

}  // namespace

struct VideoRecorder::Impl {
  std::string path;
  bool sequence = false;
  std::optional<RecordFile> file;  // .mkv: the temporary the stream goes to until finish()
  ElementPtr pipeline;
  ElementPtr src;
  RecordingPace pace = RecordingPace::Wait;
  int64_t frames = 0;
  int64_t dropped = 0;
  int64_t peakBacklog = 0;
  bool finished = false;
  std::mutex mutex;  // guards error and taken: the bus handler and the probe run on GStreamer's threads
  std::condition_variable progress;
  CaptureError error;
  int64_t taken = 0;  // frames the encoder has taken from the queue
  std::atomic<bool> failed{false};

  static GstBusSyncReply onBus(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* raw = nullptr;
      gst_message_parse_error(message, &raw, nullptr);
      GErrorPtr e(raw);
      self->fail({Kind::StreamFailed,
                  "video recording '" + self->path + "': " + (e && e->message ? e->message : "write failed")});
    }
    // EOS and errors are also wanted by finish(), which pops them.
    return GST_BUS_PASS;
  }

  static GstPadProbeReturn onEncoderInput(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard lock(self->mutex);
      ++self->taken;
    }
    self->progress.notify_all();
    return GST_PAD_PROBE_OK;
  }

  void fail(CaptureError e) {
    {
      std::lock_guard lock(mutex);
      if (error.ok()) error = std::move(e);
      failed.store(true);
    }
    progress.notify_all();
  }

  CaptureError firstError() {
    std::lock_guard lock(mutex);
    return error;
  }

  // Whether there is room for one more frame, after waiting for it when the pace says so.
  bool roomForOne() {
    const int64_t limit = pace == RecordingPace::Wait ? PulledBacklogFrames : LiveBacklogFrames;
    std::unique_lock lock(mutex);
    if (pace == RecordingPace::Wait)
      progress.wait(lock, [&] { return frames - taken < limit || failed.load(); });
    const bool room = frames - taken < limit;
    if (room) peakBacklog = std::max(peakBacklog, frames - taken + 1);
    return room;
  }

  void stopPipeline() {
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    BusPtr bus(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  }
};

VideoRecorder::VideoRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VideoRecorder::~VideoRecorder() { (void)finish(); }

const std::string& VideoRecorder::path() const { return impl_->path; }
int64_t VideoRecorder::framesWritten() const { return impl_->frames; }
int64_t VideoRecorder::framesDropped() const { return impl_->dropped; }
int64_t VideoRecorder::peakBacklog() const { return impl_->peakBacklog; }

CaptureError VideoRecorder::check(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return bad(path, "no file name given");
  const Result<SourceDescription> described = parseSource(path);
  const bool sequence = described && described->type == SourceDescription::Type::ImageSequence;
  // JPEG would change the pictures; only a lossless format can be played back as recorded.
  if (sequence && !endsWith(path, ".png")) return bad(path, "an image sequence is recorded as PNG: end the pattern in .png");
  if (!sequence && !endsWith(path, ".mkv"))
    return bad(path, "give a name ending in .mkv or an image pattern such as rehearsal/frame%05d.png");
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path();
  // The name is right but the place is not: a file problem, not a bad option.
  const auto unusable = [&](const std::string& problem) {
    CaptureError e = bad(path, problem);
    e.kind = Kind::NotReadable;
    return e;
  };
  if (!folder.empty() && !fs::is_directory(folder, ec))
    return unusable("the folder '" + folder.string() + "' does not exist");
  if (!sequence && fs::is_directory(path, ec)) return unusable("is a folder");
  if (!sequence && fs::exists(path, ec) && !fs::is_regular_file(path, ec))
    return unusable("is not a regular file; it is left as it is");
  return CaptureError::success();
}

Result<std::unique_ptr<VideoRecorder>> VideoRecorder::open(const std::string& path, RecordingPace pace) {
  if (CaptureError e = check(path); !e.ok()) return e;
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->pace = pace;
  const Result<SourceDescription> described = parseSource(path);
  impl->sequence = described && described->type == SourceDescription::Type::ImageSequence;
  if (!impl->sequence) {
    auto file = RecordFile::create(path);
    if (!file) return CaptureError{Kind::NotReadable, "video recording '" + path + "': " + file.error()};
    impl->file.emplace(std::move(file.value()));
  }

  ensureGstInitialised();
  const std::string caps = "video/x-raw,format=BGR,width=" + std::to_string(RecordedWidth) +
                           ",height=" + std::to_string(RecordedHeight) + ",framerate=" + std::to_string(RecordedRate) +
                           "/1,pixel-aspect-ratio=1/1";
  // The conversions only repack the same 8-bit values (BGR to BGRx or RGB): nothing is lost.
  // Matroska keeps times in milliseconds by default, and frames 66 ms apart after rounding are
  // dropped again by the 15-per-second limit of file sources; nanoseconds keep every frame's
  // exact time, and one cluster per frame keeps the 16-bit offsets within a block at 0.
  const std::string tail =
      impl->sequence ? "videoconvert ! video/x-raw,format=RGB ! pngenc name=enc ! multifilesink name=out index=0"
                     : "videoconvert ! video/x-raw,format=BGRx ! avenc_ffv1 name=enc ! "
                       "matroskamux timecodescale=1 max-cluster-duration=30000000 ! fdsink name=out";
  // The queue moves encoding off the caller's thread; write() keeps what waits in it bounded.
  const std::string description = "appsrc name=src format=time is-live=false block=false max-bytes=0 caps=\"" + caps +
                                  "\" ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! " + tail;
  GError* raw = nullptr;
  impl->pipeline.reset(gst_parse_launch(description.c_str(), &raw));
  GErrorPtr parseError(raw);
  if (!impl->pipeline || parseError)
    return CaptureError{Kind::Unsupported, "video recording '" + path + "': cannot build the pipeline (" +
                                               (parseError ? parseError->message : "unknown reason") +
                                               (impl->sequence ? ")" : "; is gstreamer1.0-libav installed?)")};
  impl->src.reset(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "src"));
  ElementPtr out(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "out"));
  if (impl->sequence)
    g_object_set(out.get(), "location", path.c_str(), nullptr);
  else
    g_object_set(out.get(), "fd", impl->file->descriptor(), nullptr);
  {
    ElementPtr encoder(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "enc"));
    PadPtr input(gst_element_get_static_pad(encoder.get(), "sink"));
    gst_pad_add_probe(input.get(), GST_PAD_PROBE_TYPE_BUFFER, &Impl::onEncoderInput, impl.get(), nullptr);
  }
  {
    BusPtr bus(gst_element_get_bus(impl->pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), &Impl::onBus, impl.get(), nullptr);
  }
  if (gst_element_set_state(impl->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    impl->stopPipeline();
    CaptureError e = impl->firstError();
    if (e.ok()) e = bad(path, "cannot be written");
    e.kind = Kind::NotReadable;
    return e;  // the temporary goes with impl
  }
  return std::unique_ptr<VideoRecorder>(new VideoRecorder(std::move(impl)));
}

void VideoRecorder::write(const Frame& frame) {
  Impl& d = *impl_;
  if (d.finished || d.failed.load()) return;
  if (frame.width() != RecordedWidth || frame.height() != RecordedHeight) {
    d.fail(bad(d.path, "a frame of " + std::to_string(frame.width()) + " x " + std::to_string(frame.height()) +
                           " pixels cannot be recorded"));
    return;
  }
  if (!d.roomForOne()) {
    if (!d.failed.load()) ++d.dropped;
    return;
  }
  constexpr size_t rowBytes = size_t(RecordedWidth) * 3;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, rowBytes * RecordedHeight, nullptr);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    d.fail(bad(d.path, "out of memory"));
    return;
  }
  for (int32_t y = 0; y < RecordedHeight; ++y) std::memcpy(map.data + size_t(y) * rowBytes, frame.row(y), rowBytes);
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(guint64(d.frames), GST_SECOND, RecordedRate);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, RecordedRate);
  if (gst_app_src_push_buffer(GST_APP_SRC(d.src.get()), buffer) != GST_FLOW_OK) {
    d.fail(bad(d.path, "the recording stopped taking frames"));
    return;
  }
  ++d.frames;
}

CaptureError VideoRecorder::finish() {
  Impl& d = *impl_;
  if (d.finished) return d.firstError();
  d.finished = true;
  if (d.file && d.frames == 0) {
    // Nothing was analysed: an empty recording would be a file that does not play.
    d.stopPipeline();
    d.file->discard();
    return d.firstError();
  }
  gst_app_src_end_of_stream(GST_APP_SRC(d.src.get()));
  BusPtr bus(gst_element_get_bus(d.pipeline.get()));
  MessagePtr message(gst_bus_timed_pop_filtered(bus.get(), kFinishTimeout,
                                                GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  if (!message) d.fail(bad(d.path, "the last frames were not written within 30 seconds"));
  d.stopPipeline();
  if (d.file) {
    if (!d.firstError().ok())
      d.file->discard();
    else if (const auto error = d.file->commit())
      d.fail(bad(d.path, *error));
  }
  if (d.dropped > 0)
    d.fail({Kind::StreamFailed, "video recording '" + d.path + "': " + std::to_string(d.dropped) + " of " +
                                    std::to_string(d.dropped + d.frames) +
                                    " frames were not recorded: the encoder or the disk did not keep up"});
  return d.firstError();
}

void VideoRecorder::discard() {
  Impl& d = *impl_;
  if (d.finished) return;
  d.finished = true;
  d.stopPipeline();
  if (d.file) d.file->discard();
}

}  // namespace quavomat::capture
