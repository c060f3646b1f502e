/*
 * Turns the caps text a device reports into a flat list of concrete modes, picks a default from
 * such a list, and writes one mode back as caps text. Each caps structure is split into formats,
 * widths, heights and rates by the GValue helpers, and the modes are every combination of the
 * four. A helper that finds nothing usable returns an empty list, and one empty list is enough to
 * make its structure contribute no modes. Rates stay integer fractions throughout, so comparing a
 * mode or asking for it again loses no precision.
 */
#include "capture/CameraModes.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "capture/GstPtr.h"

namespace quavomat::capture {
namespace {

// Serves twice: the size picked out of a range, and the smallest width and height defaultMode
// accepts.
constexpr int32_t kWantedWidth = 160;
constexpr int32_t kWantedHeight = 120;

struct Fraction {
  int32_t num = 0;
  int32_t den = 1;
};

void addUnique(std::vector<int32_t>& values, int32_t v) {
  if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
}

// A range offers every size, so take the one closest to what we scale to, and the largest.
std::vector<int32_t> intsOf(const GValue* value, int32_t preferred) {
  std::vector<int32_t> out;
  if (!value) return out;
  if (G_VALUE_HOLDS_INT(value)) {
    out.push_back(g_value_get_int(value));
  } else if (GST_VALUE_HOLDS_INT_RANGE(value)) {
    const int32_t lo = gst_value_get_int_range_min(value);
    const int32_t hi = gst_value_get_int_range_max(value);
    // The range 320 to 1920 with 160 preferred gives 320 and 1920; 16 to 1280 gives 160 and 1280.
    addUnique(out, std::clamp(preferred, lo, hi));
    // When the range ends at or below the preferred size, the clamp has already produced hi, so it
    // must not be added twice.
    addUnique(out, hi);
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    // Recursing lets a list mix plain integers and ranges, while addUnique keeps the order of
    // first appearance.
    for (guint i = 0; i < gst_value_list_get_size(value); ++i)
      for (int32_t v : intsOf(gst_value_list_get_value(value, i), preferred)) addUnique(out, v);
  }
  return out;
}

// Compares by cross-multiplying in 64 bits, which is exact and cannot overflow for 32-bit parts.
// 30000/1001 is not at least 30/1, because 30000 is less than 30030. Both denominators must be
// positive, or the comparison turns round.
bool atLeast(Fraction a, Fraction b) {
  return int64_t{a.num} * b.den >= int64_t{b.num} * a.den;
}

std::vector<Fraction> fractionsOf(const GValue* value) {
  std::vector<Fraction> out;
  if (!value) return out;
  if (GST_VALUE_HOLDS_FRACTION(value)) {
    out.push_back({gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value)});
  } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
    const GValue* lo = gst_value_get_fraction_range_min(value);
    const GValue* hi = gst_value_get_fraction_range_max(value);
    const Fraction min{gst_value_get_fraction_numerator(lo), gst_value_get_fraction_denominator(lo)};
    const Fraction max{gst_value_get_fraction_numerator(hi), gst_value_get_fraction_denominator(hi)};
    const Fraction wanted{15, 1};  // the normal rate; a range's maximum covers the fast ones
    // A range of 1 to 30 gives 15 and 30, while 20 to 60 does not contain 15 and gives 60 alone.
    if (atLeast(wanted, min) && atLeast(max, wanted)) out.push_back(wanted);
    // Two-way atLeast means equal in value, so a maximum written as 30/2 also counts as 15/1 and
    // is not added again.
    if (!(atLeast(wanted, max) && atLeast(max, wanted))) out.push_back(max);
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    // Repeated rates are kept here; modesFromCaps drops the duplicate modes they lead to.
    for (guint i = 0; i < gst_value_list_get_size(value); ++i)
      for (Fraction f : fractionsOf(gst_value_list_get_value(value, i))) out.push_back(f);
  }
  return out;
}

std::vector<std::string> formatsOf(const GstStructure* s) {
  // "MJPG" is the name that compressed() tests for and that capsForMode turns back into
  // image/jpeg.
  if (gst_structure_has_name(s, "image/jpeg")) return {"MJPG"};
  if (!gst_structure_has_name(s, "video/x-raw")) return {};
  const GValue* value = gst_structure_get_value(s, "format");
  std::vector<std::string> out;
  if (value && G_VALUE_HOLDS_STRING(value)) {
    out.emplace_back(g_value_get_string(value));
  } else if (value && GST_VALUE_HOLDS_LIST(value)) {
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
      const GValue* item = gst_value_list_get_value(value, i);
      if (G_VALUE_HOLDS_STRING(item)) out.emplace_back(g_value_get_string(item));
    }
  }
  return out;
}

}  // namespace

std::string CameraMode::label() const {
  char text[96];
  // A whole rate prints without decimals; 30000/1001 prints as 29.97.
  if (fpsDenominator == 1)
    std::snprintf(text, sizeof text, "%s %d x %d at %d fps", format.c_str(), width, height, fpsNumerator);
  else
    std::snprintf(text, sizeof text, "%s %d x %d at %.2f fps", format.c_str(), width, height, fps());
  return text;
}

std::vector<CameraMode> modesFromCaps(const std::string& capsText) {
  ensureGstInitialised();
  std::vector<CameraMode> modes;
  CapsPtr caps(gst_caps_from_string(capsText.c_str()));
  // Text that does not parse gives null, and ANY caps name no concrete size or rate, so both end
  // as an empty list.
  if (!caps || gst_caps_is_any(caps.get())) return modes;
  for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps.get(), i);
    const auto formats = formatsOf(s);
    const auto widths = intsOf(gst_structure_get_value(s, "width"), kWantedWidth);
    const auto heights = intsOf(gst_structure_get_value(s, "height"), kWantedHeight);
    const auto rates = fractionsOf(gst_structure_get_value(s, "framerate"));
    // One format with two widths, two heights and two rates gives eight modes. Widths and heights
    // are combined independently, so a range's preferred width also appears with its largest
    // height.
    for (const auto& format : formats)
      for (int32_t w : widths)
        for (int32_t h : heights)
          for (Fraction r : rates) {
            CameraMode mode{format, w, h, r.num, r.den};
            // Equality compares the stored fields, so 30/1 and 60/2 remain two modes.
            if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
          }
  }
  return modes;
}

std::optional<CameraMode> defaultMode(const std::vector<CameraMode>& modes, int32_t wantedFps) {
  // The denominator is checked before atLeast runs, since that comparison relies on it being
  // positive.
  const auto qualifies = [wantedFps](const CameraMode& m) {
    return m.width >= kWantedWidth && m.height >= kWantedHeight && m.fpsDenominator > 0 &&
           atLeast({m.fpsNumerator, m.fpsDenominator}, {wantedFps, 1});
  };
  // Smallest picture first; of equal sizes the slowest rate that is still fast enough.
  const auto smaller = [](const CameraMode& a, const CameraMode& b) {
    const int64_t areaA = int64_t{a.width} * a.height, areaB = int64_t{b.width} * b.height;
    if (areaA != areaB) return areaA < areaB;
    // Strictly slower, so a mode with the same area and rate does not replace the best so far, and
    // the one the device listed first wins.
    return !atLeast({a.fpsNumerator, a.fpsDenominator}, {b.fpsNumerator, b.fpsDenominator});
  };
  // The raw pass finishes before MJPEG is considered, so a qualifying YUY2 640 x 480 wins over an
  // MJPG 160 x 120.
  for (const bool compressed : {false, true}) {
    std::optional<CameraMode> best;
    for (const auto& m : modes)
      if (m.compressed() == compressed && qualifies(m) && (!best || smaller(m, *best))) best = m;
    if (best) return best;
  }
  return std::nullopt;
}

// The rate is written as the same fraction that was read, such as 30000/1001, because a rounded
// one would no longer match what the device offers.
std::string capsForMode(const CameraMode& mode) {
  char text[160];
  if (mode.compressed())
    std::snprintf(text, sizeof text, "image/jpeg,width=%d,height=%d,framerate=%d/%d", mode.width, mode.height,
                  mode.fpsNumerator, mode.fpsDenominator);
  else
    std::snprintf(text, sizeof text, "video/x-raw,format=%s,width=%d,height=%d,framerate=%d/%d",
                  mode.format.c_str(), mode.width, mode.height, mode.fpsNumerator, mode.fpsDenominator);
  return text;
}

}  // namespace quavomat::capture
