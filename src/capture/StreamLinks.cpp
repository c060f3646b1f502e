/*
 * Works inside a pipeline through signals and probes: it counts the pictures leaving decoders,
 * connects a file's first usable video pad to the rate limit, and repeats a picture ahead of a gap
 * in the timestamps. The setup functions hand their callbacks the counter or the FileStreams as a
 * bare pointer, so both have to stay valid as long as a callback can run.
 */
#include "capture/StreamLinks.h"

#include <cstring>
#include <string>

#include "capture/GstPtr.h"
#include "core/ThreadHandover.h"

namespace quavomat::capture {

namespace {

GstPadProbeReturn onDecoded(GstPad*, GstPadProbeInfo*, gpointer data) {
  const handover::Visit visit(data);
  static_cast<std::atomic<int32_t>*>(data)->fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

void watchDecoder(GstElement* element, std::atomic<int32_t>* counter) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  // A decoder's class reads like "Codec/Decoder/Video". A decoding bin's "Generic/Bin/Decoder"
  // names neither Video nor Image, so its pictures are not counted a second time.
  if (!klass || !std::strstr(klass, "Decoder") || (!std::strstr(klass, "Video") && !std::strstr(klass, "Image")))
    return;
  if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &onDecoded, counter, nullptr);
    gst_object_unref(pad);
  }
}

void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
  const handover::Visit visit(data);
  watchDecoder(element, static_cast<std::atomic<int32_t>*>(data));
}

void onFilePad(GstElement*, GstPad* pad, gpointer data) {
  auto* streams = static_cast<FileStreams*>(data);
  const handover::Visit visit(streams);
  CapsPtr caps(gst_pad_get_current_caps(pad));
  // A pad can appear before its caps are fixed; what it could carry then decides.
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  if (!caps || gst_caps_is_empty(caps.get())) return;
  const std::string media = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
  const char* decoderName = media == "image/jpeg" ? "jpegdec" : media == "image/png" ? "pngdec" : nullptr;
  if (!decoderName && media != "video/x-raw") return;
  // Claimed only after the media check, so that an audio pad arriving first does not use up the
  // one link. Later video pads stay unlinked.
  if (streams->linked.exchange(true)) return;
  GstElement* bin = streams->pipeline;
  ElementPtr rate(gst_bin_get_by_name(GST_BIN(bin), "rate"));
  ElementPtr decoded(gst_bin_get_by_name(GST_BIN(bin), "decoded"));
  if (!rate || !decoded) return;
  if (decoderName) {
    // Nothing flows on this stream yet: the decoder goes between the limit and "decoded".
    GstElement* decoder = gst_element_factory_make(decoderName, nullptr);
    if (!decoder) return;  // nothing reaches the sink; the start reports that no picture came
    // A pad has a single peer, so the old link goes first; the decoder must be in the same bin
    // before it can be linked.
    gst_element_unlink(rate.get(), decoded.get());
    gst_bin_add(GST_BIN(bin), decoder);
    gst_element_link_many(rate.get(), decoder, decoded.get(), nullptr);
    // A newly added element is still in the NULL state and would refuse data.
    gst_element_sync_state_with_parent(decoder);
  }
  GstPad* rateSink = gst_element_get_static_pad(rate.get(), "sink");
  gst_pad_link(pad, rateSink);
  gst_object_unref(rateSink);
}

}  // namespace

void countDecodedPictures(GstElement* pipeline, std::atomic<int32_t>* counter) {
  counter->store(0);
  // The signal covers decoders that a decoding bin creates later, the walk below those that exist
  // already.
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&onElementAdded), counter);
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  gst_iterator_foreach(
      it,
      [](const GValue* value, gpointer data) {
        watchDecoder(GST_ELEMENT(g_value_get_object(value)), static_cast<std::atomic<int32_t>*>(data));
      },
      counter);
  gst_iterator_free(it);
}

void linkFileStreams(GstElement* pipeline, GstElement* src, FileStreams* streams) {
  streams->pipeline = pipeline;
  streams->linked.store(false);
  if (ElementPtr decoded(gst_bin_get_by_name(GST_BIN(pipeline), "decoded")); decoded)
    g_signal_connect(src, "pad-added", G_CALLBACK(&onFilePad), streams);
}

void GapHold::before(GstPad* pad, GstBuffer* buffer) {
  if (giving_) return;  // the held picture itself, given again
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  const GstClockTime duration = GST_BUFFER_DURATION(buffer);
  if (held_ && GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(heldPts_) &&
      pts > heldPts_ + duration + duration / 2) {
    // With 40 ms pictures, one held at 0 and the next at 200 ms, the limit of 60 ms is passed and
    // a copy stamped 160 ms goes first. A next picture at 50 ms counts as jitter and adds nothing.
    GstBuffer* again = gst_buffer_copy(held_);  // shares the picture's memory
    GST_BUFFER_PTS(again) = pts - duration;
    GST_BUFFER_DTS(again) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(again) = duration;
    // The chain call runs this pad's probe again on the same thread; without the flag the copy
    // would be taken for a new picture.
    giving_ = true;
    gst_pad_chain(pad, again);  // the stream lock is recursive; the probe passes it through
    giving_ = false;
  }
  gst_buffer_replace(&held_, buffer);
  heldPts_ = pts;
}

void GapHold::reset() {
  gst_buffer_replace(&held_, nullptr);
  heldPts_ = GST_CLOCK_TIME_NONE;
  active_ = false;
}

}  // namespace quavomat::capture
