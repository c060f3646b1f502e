// What capture costs per frame, and how fast files go through it.
//
//   capture_bench convert [frames [ELEMENTS]]  the conversion to 160 x 120 BGR, per input format
//                                           (ELEMENTS: time these instead of the usual variants)
//   capture_bench media DIR                 writes the throughput media (PNG sequence, MJPEG AVI)
//   capture_bench throughput DIR [repeats]  decode, decode + conversion and the whole capture, on them
//
// The conversion is timed inside the streaming thread: one pad probe where the source's buffer
// leaves its caps filter, one where the converted buffer reaches the sink. Everything between the
// two runs on that thread, so the difference is the conversion alone and the source's own cost
// (which for videotestsrc's snow is larger than the conversion) is never in it.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/FrameSource.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace capture = quavomat::capture;

// Every GstPtr alias below owns one reference. The getters used here (gst_element_get_bus,
// gst_bin_get_by_name, gst_element_get_static_pad) hand back a new one, so wrapping their result
// balances it even on an early return.
struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using PadPtr = std::unique_ptr<GstPad, ObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;

// Builds a pipeline from gst-launch syntax, or ends the program. The caller must bring the result
// back to GST_STATE_NULL before releasing it, which runToEnd does on success.
ElementPtr parse(const std::string& description) {
  GError* error = nullptr;
  ElementPtr pipeline(gst_parse_launch(description.c_str(), &error));
  // The error is tested rather than the pointer, because gst_parse_launch can report an error and
  // still return a partly built pipeline.
  if (error) {
    std::fprintf(stderr, "capture_bench: cannot build '%s': %s\n", description.c_str(), error->message);
    g_error_free(error);
    std::exit(1);
  }
  capture::prepareConversion(pipeline.get());
  return pipeline;
}

// Plays to the end of the stream; the wall time from the PLAYING request to EOS.
double runToEnd(GstElement* pipeline, const std::string& what) {
  // The clock starts before the state change, which may complete asynchronously, so the result
  // includes start-up. pipelineSecondsPerFrame subtracts that part again.
  const auto start = Clock::now();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  BusPtr bus(gst_element_get_bus(pipeline));
  // The 120 seconds bound the whole run, not a gap between messages. A timeout yields a null
  // message and is treated like an error, so much longer runs need a higher limit.
  GstMessage* message = gst_bus_timed_pop_filtered(bus.get(), 120 * GST_SECOND,
                                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!message || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    std::fprintf(stderr, "capture_bench: %s did not reach its end\n", what.c_str());
    std::exit(1);
  }
  gst_message_unref(message);
  // Going to NULL stops the streaming threads. Callers rely on this: they read what their pad
  // probes collected without a lock, and the probes point into the callers' stack frames.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return seconds;
}

// ---------------------------------------------------------------------------------------------
// The conversion

struct Probes {
  // Entry i here belongs to entry i of microseconds: the nth buffer to reach the sink is matched
  // with the nth that left the source. Elements that drop, duplicate or reorder buffers would
  // break this pairing.
  std::vector<Clock::time_point> entered;
  std::vector<double> microseconds;
  std::vector<double> outputSpread;  // standard deviation of the output bytes, per frame
  int32_t noiseFrames = 0;           // the last frames whose spread is measured

  static GstPadProbeReturn onEnter(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<Probes*>(data)->entered.push_back(Clock::now());
    return GST_PAD_PROBE_OK;
  }

  static GstPadProbeReturn onLeave(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    // The time is taken before anything else, so the bookkeeping and the slow spreadOf below stay
    // out of the measured interval. The next buffer enters only after this one's push has
    // returned, so its interval is not affected either.
    const auto now = Clock::now();
    auto* self = static_cast<Probes*>(data);
    // A buffer with no unmatched entry time is ignored, which also keeps the index below in range.
    if (self->microseconds.size() >= self->entered.size()) return GST_PAD_PROBE_OK;
    self->microseconds.push_back(
        std::chrono::duration<double, std::micro>(now - self->entered[self->microseconds.size()]).count());
    if (self->noiseFrames-- > 0) self->outputSpread.push_back(spreadOf(pad, GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_OK;
  }

  // Computes the standard deviation as the root of the mean square minus the squared mean. Half
  // the bytes at 0 and half at 255 give 32512.5 - 127.5 * 127.5 = 16256.25, so 127.5. Unknown caps
  // or a failed mapping give 0.
  static double spreadOf(GstPad* pad, GstBuffer* buffer) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo info;
    const bool known = caps && gst_video_info_from_caps(&info, caps);
    if (caps) gst_caps_unref(caps);
    GstVideoFrame frame;
    if (!known || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return 0;
    double sum = 0, squares = 0;
    int64_t count = 0;
    const int32_t width = GST_VIDEO_FRAME_WIDTH(&frame), height = GST_VIDEO_FRAME_HEIGHT(&frame);
    for (int32_t y = 0; y < height; ++y) {
      // Rows are reached through the stride because they may be padded, and only width * 3 bytes
      // are read so that padding does not count. This holds for packed formats of three bytes per
      // pixel, such as the BGR the variants ask for.
      const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                        y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
      for (int32_t x = 0; x < width * 3; ++x) {
        sum += row[x];
        squares += double(row[x]) * row[x];
        ++count;
      }
    }
    gst_video_frame_unmap(&frame);
    const double mean = sum / double(count);
    // Rounding can leave a tiny negative variance for a flat picture; the clamp keeps the square
    // root from returning NaN.
    return std::sqrt(std::max(0.0, squares / double(count) - mean * mean));
  }
};

// The name is more than a label: convert() finds its noise reference by the prefix "scale
// nearest".
struct Variant {
  std::string name;
  std::string elements;
};

// The zeros stand when no frame was timed after the warm-up.
struct Measured {
  double medianUs = 0;
  double meanUs = 0;
  double p90Us = 0;
  double spread = 0;
};

// Runs one variant on frames + kWarmUp buffers and summarises the timings after the warm-up. The
// element names "in" and "out" in the description are how the probes find their pads, so custom
// elements must not reuse them.
Measured measureConversion(const std::string& inputCaps, const std::string& elements, int32_t frames) {
  constexpr int32_t kWarmUp = 10;  // pools, the first caps, compiled ORC code
  const std::string description = "videotestsrc num-buffers=" + std::to_string(frames + kWarmUp) +
                                  " pattern=snow ! capsfilter name=in caps=\"" + inputCaps + "\" ! " + elements +
                                  " ! fakesink name=out sync=false";
  ElementPtr pipeline = parse(description);
  Probes probes;
  // Reserving up front keeps a vector reallocation from falling between the two time stamps of a
  // frame.
  probes.entered.reserve(size_t(frames + kWarmUp));
  probes.microseconds.reserve(size_t(frames + kWarmUp));
  // This covers the warm-up buffers too, so the spread averages over them while the timings below
  // leave them out.
  probes.noiseFrames = frames + kWarmUp;
  ElementPtr in(gst_bin_get_by_name(GST_BIN(pipeline.get()), "in"));
  ElementPtr out(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
  PadPtr inPad(gst_element_get_static_pad(in.get(), "src"));
  PadPtr outPad(gst_element_get_static_pad(out.get(), "sink"));
  gst_pad_add_probe(inPad.get(), GST_PAD_PROBE_TYPE_BUFFER, &Probes::onEnter, &probes, nullptr);
  gst_pad_add_probe(outPad.get(), GST_PAD_PROBE_TYPE_BUFFER, &Probes::onLeave, &probes, nullptr);
  runToEnd(pipeline.get(), description);

  // The min keeps the start iterator inside the vector when fewer than kWarmUp buffers were timed;
  // the result is then empty and the zeros are returned.
  std::vector<double> us(probes.microseconds.begin() + std::min<ptrdiff_t>(kWarmUp, ptrdiff_t(probes.microseconds.size())),
                         probes.microseconds.end());
  Measured m;
  if (us.empty()) return m;
  double total = 0;
  for (double u : us) total += u;
  m.meanUs = total / double(us.size());
  std::sort(us.begin(), us.end());
  // With 300 timed frames the sorted indices are 150 for the median and 270 for the 90th
  // percentile. An even count takes the upper of the two middle values.
  m.medianUs = us[us.size() / 2];
  m.p90Us = us[us.size() * 9 / 10];
  double spread = 0;
  for (double s : probes.outputSpread) spread += s;
  m.spread = probes.outputSpread.empty() ? 0 : spread / double(probes.outputSpread.size());
  return m;
}

// Measures each variant on each input format and prints one table. The crop matters for the 1280 x
// 720 input, which is cut to 960 x 720 before scaling; the 640 x 480 inputs are 4:3 already.
int convert(int32_t frames, const char* custom) {
  constexpr const char* kOutput = "video/x-raw,format=BGR,width=160,height=120,pixel-aspect-ratio=1/1";
  const std::string crop = "aspectratiocrop aspect-ratio=4/3 ! ";
  const std::string scaled = crop + "videoscale add-borders=false method=";
  std::vector<Variant> variants = {
      {"the capture's own", capture::conversionElements()},
      {"convert, then scale", crop + "videoconvert ! videoscale add-borders=false ! " + kOutput},
      {"videoconvertscale", crop + "videoconvertscale add-borders=false ! " + kOutput},
      {"scale nearest, convert", scaled + "nearest-neighbour ! videoconvert ! " + kOutput},
      // The capture's elements while its crop still copied the picture.
      {"scale bilinear, convert", scaled + "bilinear ! videoconvert ! " + kOutput},
      {"scale bilinear2 (area), convert", scaled + "bilinear2 ! videoconvert ! " + kOutput},
  };
  // The nearest-neighbour variant stays beside the custom one because the noise column is relative
  // to it.
  if (custom) variants = {{"scale nearest, convert", scaled + "nearest-neighbour ! videoconvert ! " + kOutput},
                          {custom, custom}};
  const std::vector<std::string> inputs = {
      "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
      "video/x-raw,format=I420,width=1280,height=720,framerate=30/1",
      "video/x-raw,format=NV12,width=640,height=480,framerate=30/1",
  };
  std::printf("# conversion to 160 x 120 BGR, %d frames of videotestsrc snow each; microseconds per frame\n", frames);
  std::printf("# noise: standard deviation of the output bytes (white noise in), nearest-neighbour = 1.00\n");
  std::printf("%-32s %-34s %8s %8s %8s %6s\n", "input", "pipeline", "median", "mean", "p90", "noise");
  for (const auto& input : inputs) {
    double nearestSpread = 0;
    // Rows are collected before printing because the nearest-neighbour reference is not the first
    // variant measured. They hold pointers into variants, which must therefore not change during
    // the loop.
    std::vector<std::pair<const Variant*, Measured>> rows;
    for (const auto& variant : variants) {
      const Measured m = measureConversion(input, variant.elements, frames);
      if (variant.name.rfind("scale nearest", 0) == 0) nearestSpread = m.spread;
      rows.emplace_back(&variant, m);
    }
    // Turns "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1" into
    // "YUY2,width=640,height=480". An added input has to begin with the same prefix and name its
    // frame rate last.
    std::string shortInput = input.substr(std::strlen("video/x-raw,format="));
    shortInput = shortInput.substr(0, shortInput.find(",framerate"));
    for (const auto& [variant, m] : rows)
      std::printf("%-32s %-34s %8.0f %8.0f %8.0f %6.2f\n", shortInput.c_str(), variant->name.c_str(), m.medianUs,
                  m.meanUs, m.p90Us, nearestSpread > 0 ? m.spread / nearestSpread : 0.0);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Files

constexpr int32_t kMediaFrames = 1500;

// The %05d is left for GStreamer's multi-file elements to fill in, and the same pattern serves for
// writing, decoding and the capture's source text. Numbering starts at 0, so the last file is
// frame01499.png.
std::string pngPattern(const fs::path& dir) { return (dir / "png" / "frame%05d.png").string(); }
fs::path aviPath(const fs::path& dir) { return dir / "clip-640x480-mjpeg.avi"; }

int media(const fs::path& dir) {
  // Creates dir itself as well, which the AVI beside the png folder needs.
  fs::create_directories(dir / "png");
  const std::string frames = std::to_string(kMediaFrames);
  // The moving ball over a still background: what a player in front of a camera looks like.
  const std::string png = "videotestsrc num-buffers=" + frames +
                          " pattern=ball ! video/x-raw,format=RGB,width=160,height=120,framerate=15/1 ! pngenc ! "
                          "multifilesink location=\"" + pngPattern(dir) + "\"";
  const std::string avi = "videotestsrc num-buffers=" + frames +
                          " pattern=ball ! video/x-raw,format=I420,width=640,height=480,framerate=15/1 ! "
                          "jpegenc quality=85 ! avimux ! filesink location=\"" + aviPath(dir).string() + "\"";
  for (const auto& description : {png, avi}) {
    ElementPtr pipeline = parse(description);
    runToEnd(pipeline.get(), description);
  }
  std::printf("media: %d frames in %s and %s\n", kMediaFrames, pngPattern(dir).c_str(), aviPath(dir).c_str());
  return 0;
}

// Takes a copy so that the caller's order survives the sort. The list must not be empty; an even
// count gives the upper middle value, index 2 of 4.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct FirstBuffer {
  std::optional<Clock::time_point> at;
  static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* self = static_cast<FirstBuffer*>(data);
    // Only the first buffer sets the time; later ones pass through untouched.
    if (!self->at) self->at = Clock::now();
    return GST_PAD_PROBE_OK;
  }
};

// Steady-state seconds per frame: from the first frame at the sink to the end of the stream, so
// that start-up (type finding, the first caps) is left out as it is in the program's figures.
double pipelineSecondsPerFrame(const std::string& description, int32_t frames, int32_t repeats) {
  std::vector<double> seconds;
  for (int32_t i = 0; i < repeats; ++i) {
    ElementPtr pipeline = parse(description + " ! fakesink name=out sync=false");
    ElementPtr out(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    PadPtr pad(gst_element_get_static_pad(out.get(), "sink"));
    FirstBuffer first;
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &FirstBuffer::onBuffer, &first, nullptr);
    const auto start = Clock::now();
    const double all = runToEnd(pipeline.get(), description);
    // If no buffer reached the sink, the start-up counts as zero and the whole run is divided.
    const double startUp = std::chrono::duration<double>(first.at.value_or(start) - start).count();
    // The first frame opens the interval, so n frames span n - 1 steps: 3.1 s in all with the
    // first frame at 0.1 s gives 3.0 / 1499, about 0.0020 s for 1500 frames. The frames argument
    // must match what the file really holds.
    seconds.push_back((all - startUp) / (frames - 1));
  }
  return medianOf(seconds);
}

// The capture itself, as a headless run uses it: pull every frame into a frame bitmap. Seconds
// per frame after the first, like the pipelines above.
double captureSecondsPerFrame(const std::string& sourceText, int32_t repeats, int32_t& frames) {
  std::vector<double> seconds;
  for (int32_t i = 0; i < repeats; ++i) {
    auto source = capture::parseSource(sourceText);
    if (!source) {
      std::fprintf(stderr, "capture_bench: %s\n", source.error().message.c_str());
      std::exit(1);
    }
    // A fresh source per repeat makes each run open and decode the file from its beginning.
    capture::FrameSource frameSource;
    if (auto error = frameSource.start(source.value(), capture::Pace::AsFastAsDecoded, {}); !error.ok()) {
      std::fprintf(stderr, "capture_bench: %s\n", error.message.c_str());
      std::exit(1);
    }
    quavomat::Frame frame;
    int64_t timestamp = 0;
    // Reset for each repeat, so the caller receives the frame count of the last run.
    frames = 0;
    capture::FrameSource::Pulled pulled;
    Clock::time_point start;
    // The clock starts once the first frame has been pulled, and the loop ends on any other
    // result. End of stream and failure are told apart only after it.
    while ((pulled = frameSource.pull(frame, timestamp)) == capture::FrameSource::Pulled::Frame)
      if (frames++ == 0) start = Clock::now();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count() / (frames - 1));
    if (pulled == capture::FrameSource::Pulled::Error) {
      std::fprintf(stderr, "capture_bench: %s\n", frameSource.lastError().message.c_str());
      std::exit(1);
    }
  }
  return medianOf(seconds);
}

int throughput(const fs::path& dir, int32_t repeats) {
  // The AVI is written after the PNG files, so its presence stands for both. After changing
  // kMediaFrames or the patterns in media(), delete it, or old files are timed with the new count.
  if (!fs::exists(aviPath(dir))) media(dir);
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(aviPath(dir).c_str(), &error);
  if (error) g_error_free(error);
  struct Input {
    const char* name;
    std::string decode;
    std::string source;
  };
  const std::vector<Input> inputs = {
      {"png160", "multifilesrc location=\"" + pngPattern(dir) + "\" caps=\"image/png,framerate=15/1\" ! pngdec",
       pngPattern(dir)},
      {"mjpeg640", std::string("uridecodebin uri=\"") + uri + "\"", aviPath(dir).string()},
  };
  // The decode string above has already copied the URI's text.
  g_free(uri);
  std::printf("# %d frames per file, median of %d runs; seconds per frame after the first\n", kMediaFrames, repeats);
  for (const auto& input : inputs) {
    // Three stages over the same file: decoding alone, decoding with the conversion, and the
    // program's own capture, so each figure can be read against the one before it.
    const double decode = pipelineSecondsPerFrame(input.decode, kMediaFrames, repeats);
    const double converted =
        pipelineSecondsPerFrame(input.decode + " ! " + capture::conversionElements(), kMediaFrames, repeats);
    int32_t frames = 0;
    const double whole = captureSecondsPerFrame(input.source, repeats, frames);
    std::printf("%s frames %d\n", input.name, frames);
    std::printf("%s decode_s %.7f\n", input.name, decode);
    std::printf("%s decode_convert_s %.7f\n", input.name, converted);
    std::printf("%s capture_s %.7f\n", input.name, whole);
  }
  return 0;
}

int usage() {
  std::fputs("usage: capture_bench convert [frames [ELEMENTS]] | media DIR | throughput DIR [repeats]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // GStreamer takes its own options out of argv here, so the mode and its arguments must be read
  // afterwards.
  gst_init(&argc, &argv);
  const std::string mode = argc > 1 ? argv[1] : "convert";
  if (mode == "convert") return convert(argc > 2 ? std::atoi(argv[2]) : 300, argc > 3 ? argv[3] : nullptr);
  if (mode == "media" && argc > 2) return media(argv[2]);
  if (mode == "throughput" && argc > 2) return throughput(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
  // Reached for an unknown mode and also when media or throughput lacks its directory.
  return usage();
}
