#include "capture/VideoRecorder.h"

#include <dlfcn.h>
#include <gst/app/gstappsrc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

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
// Encoded frames waiting to be written, about 1.2 KB each.
constexpr guint64 PendingPacketBytes = 1 << 20;

// Only text is lowered, so suffix must be given in lower case; "TAKE.MKV" then matches ".mkv".
bool endsWith(std::string text, const char* suffix) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

CaptureError bad(const std::string& path, const std::string& problem) {
  return {Kind::BadSource, "video recording '" + path + "': " + problem};
}

// FFV1 comes from libavcodec itself, loaded when the first .mkv recording starts and never at
// start-up. gst-libav's encoder element would run the same encoder, but its plugin also loads
// libavfilter and libavformat and everything they link (speech voices, TLS, network protocols,
// renderers): about 14 MB more resident for nothing a recording uses.
struct Libav {
  decltype(&avcodec_find_encoder) findEncoder = nullptr;
  decltype(&avcodec_alloc_context3) allocContext = nullptr;
  decltype(&avcodec_open2) openContext = nullptr;
  decltype(&avcodec_send_frame) sendFrame = nullptr;
  decltype(&avcodec_receive_packet) receivePacket = nullptr;
  decltype(&avcodec_free_context) freeContext = nullptr;
  decltype(&av_packet_alloc) packetAlloc = nullptr;
  decltype(&av_packet_free) packetFree = nullptr;
  decltype(&av_packet_unref) packetUnref = nullptr;
  decltype(&av_frame_alloc) frameAlloc = nullptr;
  decltype(&av_frame_free) frameFree = nullptr;
  decltype(&av_frame_get_buffer) frameGetBuffer = nullptr;
  decltype(&av_frame_make_writable) frameMakeWritable = nullptr;
  decltype(&av_strerror) describe = nullptr;
  std::string problem;  // why it cannot be used; empty: it can

  // Loaded on first use, once per process, and kept.
  static const Libav& get() {
    static const Libav loaded = load();
    return loaded;
  }

  std::string errorText(int status) const {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    describe(status, text, sizeof text);
    return text;
  }

 private:
  template <typename F>
  static bool bind(void* library, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(library, name));
    return f != nullptr;
  }

  static Libav load() {
    Libav av;
    // The names of the ABI these headers describe.
    const std::string codecName = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    const std::string utilName = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    void* codec = dlopen(codecName.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* util = codec != nullptr ? dlopen(utilName.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (codec == nullptr || util == nullptr) {
      av.problem = "cannot load " + (codec == nullptr ? codecName : utilName) + " (is libavcodec" +
                   std::to_string(LIBAVCODEC_VERSION_MAJOR) + " installed?)";
      return av;
    }
    const bool bound =
        bind(codec, "avcodec_find_encoder", av.findEncoder) && bind(codec, "avcodec_alloc_context3", av.allocContext) &&
        bind(codec, "avcodec_open2", av.openContext) && bind(codec, "avcodec_send_frame", av.sendFrame) &&
        bind(codec, "avcodec_receive_packet", av.receivePacket) &&
        bind(codec, "avcodec_free_context", av.freeContext) && bind(codec, "av_packet_alloc", av.packetAlloc) &&
        bind(codec, "av_packet_free", av.packetFree) && bind(codec, "av_packet_unref", av.packetUnref) &&
        bind(util, "av_frame_alloc", av.frameAlloc) && bind(util, "av_frame_free", av.frameFree) &&
        bind(util, "av_frame_get_buffer", av.frameGetBuffer) &&
        bind(util, "av_frame_make_writable", av.frameMakeWritable) && bind(util, "av_strerror", av.describe);
    if (!bound) {
      const char* missing = dlerror();
      av.problem = codecName + " lacks " + (missing != nullptr ? missing : "a function the recording needs");
    }
    return av;
  }
};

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
  std::mutex mutex;  // guards error, taken, waiting, ending and abandoned
  std::condition_variable progress;
  CaptureError error;
  int64_t taken = 0;  // frames the encoder has taken from the backlog
  std::atomic<bool> failed{false};

  // .mkv: the frames wait in `waiting` for the encoder's own thread, which hands the packets to
  // the muxer's pipeline. A PNG sequence is encoded in its pipeline, behind a queue.
  std::deque<Frame> waiting;
  bool ending = false;     // no more frames: encode what waits, then end the stream
  bool abandoned = false;  // stop at once
  std::thread encoder;
  AVCodecContext* codec = nullptr;
  AVFrame* picture = nullptr;  // the encoder's input, BGR0
  AVPacket* packet = nullptr;

  ~Impl() {
    if (codec == nullptr && picture == nullptr && packet == nullptr) return;
    const Libav& av = Libav::get();
    if (codec != nullptr) av.freeContext(&codec);
    if (picture != nullptr) av.frameFree(&picture);
    if (packet != nullptr) av.packetFree(&packet);
  }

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
    static_cast<Impl*>(data)->tookOne();
    return GST_PAD_PROBE_OK;
  }

  void tookOne() {
    {
      std::lock_guard lock(mutex);
      ++taken;
    }
    progress.notify_all();
  }

  void fail(CaptureError e) {
    {
      std::lock_guard lock(mutex);
      if (error.ok()) error = std::move(e);
      failed.store(true);
    }
    progress.notify_all();
  }

  // Returns a copy, since a reference would be read after the lock is released.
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

  // The FFV1 encoder for 160 x 120 BGR0, one intra frame per packet; "" or the problem.
  std::string openEncoder() {
    const Libav& av = Libav::get();
    if (!av.problem.empty()) return av.problem;
    const AVCodec* ffv1 = av.findEncoder(AV_CODEC_ID_FFV1);
    if (ffv1 == nullptr) return "this libavcodec has no FFV1 encoder";
    codec = av.allocContext(ffv1);
    picture = av.frameAlloc();
    packet = av.packetAlloc();
    if (codec == nullptr || picture == nullptr || packet == nullptr) return "out of memory";
    codec->width = RecordedWidth;
    codec->height = RecordedHeight;
    // The recorded bytes with a fourth one, as BGRx was to gst-libav's encoder: lossless.
    codec->pix_fmt = AV_PIX_FMT_BGR0;
    codec->time_base = {1, RecordedRate};
    codec->framerate = {RecordedRate, 1};
    codec->sample_aspect_ratio = {1, 1};
    // Version 3 (slice CRCs), as gst-libav's encoder wrote it: the same stream header and frames.
    codec->level = 3;
    // The encoder has a thread of its own already; slice threads would only add stacks.
    codec->thread_count = 1;
    if (const int status = av.openContext(codec, ffv1, nullptr); status < 0)
      return "cannot open the FFV1 encoder (" + av.errorText(status) + ")";
    picture->format = AV_PIX_FMT_BGR0;
    picture->width = RecordedWidth;
    picture->height = RecordedHeight;
    if (av.frameGetBuffer(picture, 0) < 0) return "out of memory";
    return {};
  }

  // The stream's caps for the muxer: as gst-libav gave them, with the encoder's header.
  // matroskamux asks for "ffversion" where gst-libav says "ffvversion"; both are given.
  CapsPtr encodedCaps() const {
    CapsPtr caps(gst_caps_new_simple("video/x-ffv", "ffvversion", G_TYPE_INT, 1, "ffversion", G_TYPE_INT, 1, "width",
                                     G_TYPE_INT, RecordedWidth, "height", G_TYPE_INT, RecordedHeight, "framerate",
                                     GST_TYPE_FRACTION, RecordedRate, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                     "interlace-mode", G_TYPE_STRING, "progressive", "colorimetry", G_TYPE_STRING,
                                     "sRGB", nullptr));
    if (codec->extradata_size > 0) {
      GstBuffer* header = gst_buffer_new_allocate(nullptr, size_t(codec->extradata_size), nullptr);
      gst_buffer_fill(header, 0, codec->extradata, size_t(codec->extradata_size));
      gst_caps_set_simple(caps.get(), "codec_data", GST_TYPE_BUFFER, header, nullptr);
      gst_buffer_unref(header);
    }
    return caps;
  }

  // Encodes one frame (nullptr: what the encoder still holds) and pushes its packets.
  bool encode(const Frame* frame, int64_t index) {
    const Libav& av = Libav::get();
    if (frame != nullptr) {
      if (av.frameMakeWritable(picture) < 0) return encoderFailed("out of memory");
      for (int32_t y = 0; y < RecordedHeight; ++y) {
        const uint8_t* in = frame->row(y);
        uint8_t* out = picture->data[0] + ptrdiff_t(y) * picture->linesize[0];
        for (int32_t x = 0; x < RecordedWidth; ++x, in += 3, out += 4) {
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
          out[3] = 0;
        }
      }
      picture->pts = index;
    }
    if (const int status = av.sendFrame(codec, frame != nullptr ? picture : nullptr); status < 0)
      return encoderFailed("the encoder refused a frame (" + av.errorText(status) + ")");
    for (;;) {
      const int status = av.receivePacket(codec, packet);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
      if (status < 0) return encoderFailed("the encoder failed (" + av.errorText(status) + ")");
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size_t(packet->size), nullptr);
      gst_buffer_fill(buffer, 0, packet->data, size_t(packet->size));
      GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(guint64(packet->pts), GST_SECOND, RecordedRate);
      GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
      GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, RecordedRate);
      // FFV1 carries its contexts over from the last key frame (every twelfth by default).
      if ((packet->flags & AV_PKT_FLAG_KEY) == 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
      av.packetUnref(packet);
      // Fails when the pipeline stopped; the bus has said why, if it was an error.
      if (gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer) != GST_FLOW_OK)
        return encoderFailed("the recording stopped taking frames");
    }
  }

  bool encoderFailed(const std::string& problem) {
    fail(bad(path, problem));
    return false;
  }

  // The encoder's thread: every frame handed over, in order, then the end of the stream.
  void encodeAll() {
    for (int64_t index = 0;; ++index) {
      Frame frame;
      {
        std::unique_lock lock(mutex);
        // A slow disk leaves the packets in the source's queue: the encoder waits for it, so that
        // the backlog fills and the caller waits (or drops) as it does for a slow encoder.
        while (gst_app_src_get_current_level_bytes(GST_APP_SRC(src.get())) > PendingPacketBytes && !abandoned &&
               !failed.load())
          progress.wait_for(lock, std::chrono::milliseconds(5));
        progress.wait(lock, [&] { return !waiting.empty() || ending || abandoned || failed.load(); });
        if (abandoned || failed.load()) return;
        if (waiting.empty()) break;
        frame = std::move(waiting.front());
        waiting.pop_front();
      }
      const bool encoded = encode(&frame, index);
      tookOne();
      if (!encoded) return;
    }
    if (encode(nullptr, 0)) gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
  }

  // Stops the encoder's thread: after what waits is encoded, or at once.
  void stopEncoder(bool atOnce) {
    if (!encoder.joinable()) return;
    {
      std::lock_guard lock(mutex);
      ending = true;
      abandoned = abandoned || atOnce;
    }
    progress.notify_all();
    encoder.join();
  }

  void stopPipeline() {
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    BusPtr bus(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  }
};

VideoRecorder::VideoRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// May block as long as finish() does, and drops its error; call finish() first to learn the
// outcome.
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
  if (!impl->sequence)
    if (const std::string problem = impl->openEncoder(); !problem.empty())
      return CaptureError{Kind::Unsupported, "video recording '" + path + "': " + problem};
  // The conversion only repacks the same 8-bit values (BGR to RGB): nothing is lost.
  // Matroska keeps times in milliseconds by default, and frames 66 ms apart after rounding are
  // dropped again by the 15-per-second limit of file sources; nanoseconds keep every frame's
  // exact time, and one cluster per frame keeps the 16-bit offsets within a block at 0.
  // The queue moves the PNG encoding off the caller's thread; write() keeps what waits in it
  // bounded. FFV1 is encoded on the recorder's own thread and only muxed here.
  const std::string description =
      impl->sequence
          ? "appsrc name=src format=time is-live=false block=false max-bytes=0 caps=\"video/x-raw,format=BGR,width=" +
                std::to_string(RecordedWidth) + ",height=" + std::to_string(RecordedHeight) +
                ",framerate=" + std::to_string(RecordedRate) +
                "/1,pixel-aspect-ratio=1/1\" ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! "
                "videoconvert ! video/x-raw,format=RGB ! pngenc name=enc ! multifilesink name=out index=0"
          : "appsrc name=src format=time is-live=false block=false max-bytes=0 ! "
            "matroskamux timecodescale=1 max-cluster-duration=30000000 ! fdsink name=out";
  GError* raw = nullptr;
  impl->pipeline.reset(gst_parse_launch(description.c_str(), &raw));
  GErrorPtr parseError(raw);
  if (!impl->pipeline || parseError)
    return CaptureError{Kind::Unsupported, "video recording '" + path + "': cannot build the pipeline (" +
                                               (parseError ? parseError->message : "unknown reason") + ")"};
  impl->src.reset(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "src"));
  ElementPtr out(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "out"));
  if (impl->sequence) {
    g_object_set(out.get(), "location", path.c_str(), nullptr);
    ElementPtr encoder(gst_bin_get_by_name(GST_BIN(impl->pipeline.get()), "enc"));
    PadPtr input(gst_element_get_static_pad(encoder.get(), "sink"));
    gst_pad_add_probe(input.get(), GST_PAD_PROBE_TYPE_BUFFER, &Impl::onEncoderInput, impl.get(), nullptr);
  } else {
    g_object_set(out.get(), "fd", impl->file->descriptor(), nullptr);
    const CapsPtr caps = impl->encodedCaps();
    g_object_set(impl->src.get(), "caps", caps.get(), nullptr);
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
  if (!impl->sequence) impl->encoder = std::thread([d = impl.get()] { d->encodeAll(); });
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
  if (!d.sequence) {
    {
      std::lock_guard lock(d.mutex);
      d.waiting.push_back(frame);
    }
    d.progress.notify_all();
    ++d.frames;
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
    d.stopEncoder(true);
    d.stopPipeline();
    d.file->discard();
    return d.firstError();
  }
  // The encoder's thread ends the stream once it has encoded every frame.
  if (d.sequence)
    gst_app_src_end_of_stream(GST_APP_SRC(d.src.get()));
  else
    d.stopEncoder(false);
  if (!d.failed.load()) {
    BusPtr bus(gst_element_get_bus(d.pipeline.get()));
    MessagePtr message(gst_bus_timed_pop_filtered(bus.get(), kFinishTimeout,
                                                  GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!message) d.fail(bad(d.path, "the last frames were not written within 30 seconds"));
  }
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
  d.stopEncoder(true);
  d.stopPipeline();
  if (d.file) d.file->discard();
}

}  // namespace quavomat::capture
