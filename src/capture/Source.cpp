/*
 * Turns the string that names a source into a SourceDescription, and descriptions and patterns
 * back into labels and file names. parseSource() tries the forms in a fixed order: the fixed
 * words, the camera prefix, a URI, then a scan for a %d conversion; a name that fits none of them
 * becomes a file. scanPattern() serves both parseSource() and sequenceFileName(), so the two agree
 * on what a pattern is. No state is kept between calls.
 */
#include "capture/Source.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quavomat::capture {
namespace {

struct Conversion {
  size_t begin = std::string::npos;  // index of '%'
  size_t end = 0;                    // one past 'd'
  bool zeroPad = false;
  int width = 0;
};

enum class PatternShape { NoPercent, OneConversion, Malformed };

// Accepts exactly one %d (optionally %0Nd / %Nd); "%%" is a literal percent sign.
PatternShape scanPattern(const std::string& pattern, Conversion& conversion) {
  bool sawPercent = false;
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    sawPercent = true;
    // Both signs are skipped together, or the second one would start a conversion of its own.
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    Conversion c;
    c.begin = i;
    if (j < pattern.size() && pattern[j] == '0') {
      c.zeroPad = true;
      ++j;
    }
    // The bound keeps the width from overflowing: "%1000d" stops at 100, and the digit left over
    // is not 'd', so the pattern is malformed.
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && c.width < 100)
      c.width = c.width * 10 + (pattern[j++] - '0');
    if (j >= pattern.size() || pattern[j] != 'd') return PatternShape::Malformed;
    c.end = j + 1;
    conversion = c;
    ++conversions;
    // Rests on the 'd'; the loop's own increment steps past it.
    i = j;
  }
  if (!sawPercent) return PatternShape::NoPercent;
  // A pattern whose only percent signs are "%%" has no conversion and counts as malformed too.
  return conversions == 1 ? PatternShape::OneConversion : PatternShape::Malformed;
}

bool hasImageExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return ext == "png" || ext == "jpg" || ext == "jpeg";
}

bool looksLikeUri(const std::string& text) {
  const auto colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<ptrdiff_t>(colon), [](unsigned char ch) {
    return std::isalnum(ch) || ch == '+' || ch == '-' || ch == '.';
  });
}

CaptureError badSource(const std::string& text, const std::string& problem) {
  return {CaptureError::Kind::BadSource, "source '" + text + "': " + problem};
}

}  // namespace

Result<SourceDescription> parseSource(const std::string& text) {
  using Type = SourceDescription::Type;
  if (text.empty()) return badSource(text, "empty; use camera, camera:/dev/videoN, test, a video file or an image pattern");
  if (text == "camera") return SourceDescription{Type::Camera, "", text};
  if (text.rfind("camera:", 0) == 0) {
    const std::string device = text.substr(7);
    if (device.empty()) return badSource(text, "no device after 'camera:' (e.g. camera:/dev/video0)");
    return SourceDescription{Type::Camera, device, text};
  }
  if (text == "test") return SourceDescription{Type::TestPattern, "", text};
  if (looksLikeUri(text)) return SourceDescription{Type::File, text, text};

  Conversion conversion;
  switch (scanPattern(text, conversion)) {
    case PatternShape::OneConversion:
      if (!hasImageExtension(text)) return badSource(text, "image sequences must be .png or .jpg files");
      return SourceDescription{Type::ImageSequence, text, text};
    case PatternShape::Malformed:
      // A '%' in an image name means a pattern was meant; elsewhere it may be part of a file name.
      if (hasImageExtension(text)) return badSource(text, "an image pattern needs exactly one %d (e.g. frame%05d.png)");
      // "50%.mp4" ends up here and is taken as an ordinary file name.
      break;
    case PatternShape::NoPercent:
      break;
  }
  return SourceDescription{Type::File, text, text};
}

std::string sourceLabel(const SourceDescription& source) {
  using Type = SourceDescription::Type;
  switch (source.type) {
    case Type::Camera: return "camera " + (source.location.empty() ? std::string("(first)") : source.location);
    case Type::TestPattern: return "test pattern";
    case Type::File: return "file '" + source.location + "'";
    case Type::ImageSequence: return "image sequence '" + source.location + "'";
  }
  return source.text;
}

std::string sequenceFileName(const std::string& pattern, int index) {
  Conversion c;
  // Anything but a single conversion comes back unchanged, "%%" included.
  if (scanPattern(pattern, c) != PatternShape::OneConversion) return pattern;
  char digits[32];
  // The '*' takes the width from c.width: "%05d" with index 7 gives "00007", "%5d" pads with
  // spaces instead.
  std::snprintf(digits, sizeof digits, c.zeroPad ? "%0*d" : "%*d", c.width, index);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (i == c.begin) {
      out += digits;
      // Leaves i on the 'd', so the loop goes on with the character after the conversion.
      i = c.end - 1;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace quavomat::capture
