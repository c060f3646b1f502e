/*
 * Records frames through a GStreamer pipeline, either to one Matroska file or to numbered PNG
 * files. open() checks the name, builds the pipeline and starts it; write() copies each frame into
 * appsrc with a time worked out from the frame count; finish() ends the stream, waits for the sink
 * and puts the .mkv in place. The caller's thread and GStreamer's threads share Impl, where the
 * first error is kept under a mutex. write() returns nothing, so its failures come out of
 * finish().
 */
#include "capture/VideoRecorder.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "capture/GstPtr.h"
#include "capture/Source.h"

namespace quavomat::capture {

namespace {

using Kind = CaptureError::Kind;
// The caps, the size check and the buffer size all rest on these values and must agree.
constexpr int32_t RecordedWidth = 160;
constexpr int32_t RecordedHeight = 120;
constexpr int32_t RecordedRate = 15;
// The timeout message in finish() spells out these 30 seconds; change both together.
constexpr GstClockTime kFinishTimeout = 30 * GST_SECOND;

// Only text is lowered, so suffix must be given in lower case; "TAKE.MKV" then matches ".mkv".
bool endsWith(std::string text, const char* suffix) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

CaptureError bad(const std::string& path, const std::string& problem) {
  return {Kind::BadSource, "video recording '" + path + "': " + problem};
}

}  // namespace

// Lives on the heap and changes hands only by pointer, because the bus handler holds its raw
// address.
struct VideoRecorder::Impl {
  std::string path;
  std::string written;  // where the pipeline writes: the path, or the .part file before the rename
  bool sequence = false;
  ElementPtr pipeline;
  ElementPtr src;
  // Frames appsrc has accepted, and so also the index from which the next frame's time is worked
  // out.
  int64_t frames = 0;
  bool finished = false;
  std::mutex mutex;  // guards error: the bus handler runs on GStreamer's threads
  CaptureError error;
  // Atomic so that write() can test it for each frame without taking the mutex.
  std::atomic<bool> failed{false};

  // A sync handler runs on the thread that posts the message, often a streaming thread, hence the
  // lock. Only the first error is kept.
  static GstBusSyncReply onBus(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* raw = nullptr;
      gst_message_parse_error(message, &raw, nullptr);
      GErrorPtr e(raw);
      std::lock_guard lock(self->mutex);
      if (self->error.ok())
        self->error = {Kind::StreamFailed,
                       "video recording '" + self->path + "': " + (e && e->message ? e->message : "write failed")};
      self->failed.store(true);
    }
    // EOS and errors are also wanted by finish(), which pops them.
    return GST_BUS_PASS;
  }

  void fail(CaptureError e) {
    std::lock_guard lock(mutex);
    if (error.ok()) error = std::move(e);
    failed.store(true);
  }

  // Returns a copy, since a reference would be read after the lock is released.
  CaptureError firstError() {
    std::lock_guard lock(mutex);
    return error;
  }
};

VideoRecorder::VideoRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// May block as long as finish() does, and drops its error; call finish() first to learn the
// outcome.
VideoRecorder::~VideoRecorder() { (void)finish(); }

const std::string& VideoRecorder::path() const { return impl_->path; }
int64_t VideoRecorder::framesWritten() const { return impl_->frames; }

Result<std::unique_ptr<VideoRecorder>> VideoRecorder::open(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return bad(path, "no file name given");
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // Using the source parser means a recorded pattern is one that can be opened as a source. A
  // parse error is not reported here: such a name falls through to the extension checks.
  const Result<SourceDescription> described = parseSource(path);
  if (described && described->type == SourceDescription::Type::ImageSequence) {
    // JPEG would change the pictures; only a lossless format can be played back as recorded.
    if (!endsWith(path, ".png")) return bad(path, "an image sequence is recorded as PNG: end the pattern in .png");
    impl->sequence = true;
    impl->written = path;
  } else if (endsWith(path, ".mkv")) {
    // A finished recording of the same name stays untouched until finish() renames the new one
    // over it.
    impl->written = path + ".part";
  } else {
    return bad(path, "give a name ending in .mkv or an image pattern such as rehearsal/frame%05d.png");
  }
  // With an error_code the file system checks answer false instead of throwing, so a folder that
  // cannot be examined counts as missing.
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path();
  // The name is right but the place is not: a file problem, not a bad option.
  const auto unusable = [&](const std::string& problem) {
    CaptureError e = bad(path, problem);
    e.kind = Kind::NotReadable;
    return e;
  };
  // A bare "take.mkv" has an empty parent path and goes to the current folder.
  if (!folder.empty() && !fs::is_directory(folder, ec))
    return unusable("the folder '" + folder.string() + "' does not exist");
  if (!impl->sequence && fs::is_directory(path, ec)) return unusable("is a folder");
  // The rename in finish() would otherwise replace a pipe or socket of that name.
  if (!impl->sequence && fs::exists(path, ec) && !fs::is_regular_file(path, ec))
    return unusable("is not a regular file; it is left as it is");

  ensureGstInitialised();
  const std::string caps = "video/x-raw,format=BGR,width=" + std::to_string(RecordedWidth) +
                           ",height=" + std::to_string(RecordedHeight) + ",framerate=" + std::to_string(RecordedRate) +
                           "/1,pixel-aspect-ratio=1/1";
  // The conversions only repack the same 8-bit values (BGR to BGRx or RGB): nothing is lost.
  // Matroska keeps times in milliseconds by default, and frames 66 ms apart after rounding are
  // dropped again by the 15-per-second limit of file sources; nanoseconds keep every frame's
  // exact time, and one cluster per frame keeps the 16-bit offsets within a block at 0.
  const std::string tail =
      impl->sequence ? "videoconvert ! video/x-raw,format=RGB ! pngenc ! multifilesink name=out index=0"
                     : "videoconvert ! video/x-raw,format=BGRx ! avenc_ffv1 ! "
                       "matroskamux timecodescale=1 max-cluster-duration=30000000 ! filesink name=out";
  // Zero means no limit, for appsrc and for the queue: pushing a frame never waits for the
  // encoder, and the backlog is held in memory.
  const std::string description = "appsrc name=src format=time is-live=false block=false max-bytes=0 caps=\"" + caps +
                                  "\" ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! " + tail;
  GError* raw = nullptr;
  impl->pipeline.reset(gst_parse_launch(description.c_str(), &raw));
  GErrorPtr parseError(raw);
  // gst_parse_launch can return a pipeline and still set an error, so both are tested.
  if (!impl->pipeline || parseError)
    return CaptureError{Kind::Unsupported, "video recording '" + path + "': cannot build the pipeline (" +
                                               (parseError ? parseError->message : "unknown reason") +
                                               (impl->sequence ? ")" : "; is gstreamer1.0-libav installed?)")};
  impl->src.reset(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "src"));
  ElementPtr out(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "out"));
  // Set as a property, not in the description text, so that spaces and quotes in the path need no
  // escaping. For a sequence, multifilesink fills in the pattern itself.
  g_object_set(out.get(), "location", impl->written.c_str(), nullptr);
  {
    BusPtr bus(gst_element_get_bus(impl->pipeline.get()));
    // Installed before the pipeline starts, so that firstError() below has the reason if starting
    // fails.
    gst_bus_set_sync_handler(bus.get(), &Impl::onBus, impl.get(), nullptr);
  }
  // An asynchronous change is normal here, as the sink waits for its first frame; only FAILURE
  // ends the attempt.
  if (gst_element_set_state(impl->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // Elements must be in the NULL state before their last reference goes, and this also stops the
    // threads that could still call onBus().
    gst_element_set_state(impl->pipeline.get(), GST_STATE_NULL);
    CaptureError e = impl->firstError();
    if (e.ok()) e = bad(path, "cannot be written");
    e.kind = Kind::NotReadable;
    if (!impl->sequence) std::remove(impl->written.c_str());
    return e;
  }
  // make_unique cannot reach the private constructor.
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
  // 160 * 3 = 480 is already a multiple of 4, so neither Frame nor GStreamer's BGR layout pads the
  // rows, and a buffer is 480 * 120 = 57600 bytes.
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
  // Scaled from the frame count so that rounding does not add up: frame 15 falls at exactly 1 s,
  // while 15 durations of 66666666 ns would give 999999990.
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(guint64(d.frames), GST_SECOND, RecordedRate);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, RecordedRate);
  // The push takes ownership of the buffer even when it fails, so there is no unref on the error
  // path.
  if (gst_app_src_push_buffer(GST_APP_SRC(d.src.get()), buffer) != GST_FLOW_OK) {
    d.fail(bad(d.path, "the recording stopped taking frames"));
    return;
  }
  ++d.frames;
}

CaptureError VideoRecorder::finish() {
  Impl& d = *impl_;
  if (d.finished) return d.firstError();
  // Set first, so a later finish() only returns the stored result and write() ignores further
  // frames.
  d.finished = true;
  gst_app_src_end_of_stream(GST_APP_SRC(d.src.get()));
  BusPtr bus(gst_element_get_bus(d.pipeline.get()));
  // The end-of-stream message arrives once the sink has taken everything queued before it. An
  // error already waiting on the bus ends the wait at once; null means the time ran out.
  MessagePtr message(gst_bus_timed_pop_filtered(bus.get(), kFinishTimeout,
                                                GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  if (!message) d.fail(bad(d.path, "the last frames were not written within 30 seconds"));
  // Stopping comes first: it ends the streaming threads before the handler is removed, and closes
  // the file before it is renamed.
  gst_element_set_state(d.pipeline.get(), GST_STATE_NULL);
  gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  CaptureError e = d.firstError();
  if (!d.sequence) {
    if (e.ok() && std::rename(d.written.c_str(), d.path.c_str()) != 0) {
      e = bad(d.path, std::string("cannot rename ") + d.written + ": " + std::strerror(errno));
      // Stored as well, so that calling finish() again reports the same failure.
      d.fail(e);
    }
    // An incomplete .part file is removed; the images of a failed sequence stay.
    if (!e.ok()) std::remove(d.written.c_str());
  }
  return e;
}

}  // namespace quavomat::capture
