/*
 * Walks the chunks of a PNG or the segments of a JPEG in memory, without decoding pixels, and
 * returns a phrase for the first problem met, or an empty string. The size stated in the header is
 * tested first, so an oversized picture is reported before its body is walked. The leading bytes
 * then decide whether to walk the data or to report that it holds the other format or neither.
 * Both walkers compare lengths with the bytes left, size - pos, which cannot wrap because pos
 * never passes size.
 */
#include "capture/PictureCheck.h"

#include <zlib.h>

#include <cstring>

namespace quavomat::capture {
namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool startsWith(const uint8_t* data, size_t size, const uint8_t* prefix, size_t length) {
  return size >= length && std::memcmp(data, prefix, length) == 0;
}
bool looksPng(const uint8_t* data, size_t size) { return startsWith(data, size, kPngSignature, sizeof kPngSignature); }
bool looksJpeg(const uint8_t* data, size_t size) { return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

std::string cutShort(size_t size) {
  return "is cut short (" + std::to_string(size) + " bytes; the rest of the picture is missing)";
}

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool isChunkLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Needs data that passed looksPng, so that pos starts within size.
std::string pngProblem(const uint8_t* data, size_t size) {
  size_t pos = sizeof kPngSignature;
  while (size - pos >= 8) {
    const uint32_t length = bigEndian32(data + pos);
    const uint8_t* type = data + pos + 4;
    const std::string name(reinterpret_cast<const char*>(type), 4);
    // The length limit also keeps length + 4 within 32 bits for the checksum call below.
    if (length > 0x7FFFFFFFu || !isChunkLetter(type[0]) || !isChunkLetter(type[1]) || !isChunkLetter(type[2]) ||
        !isChunkLetter(type[3]))
      return "is damaged (its chunks do not follow one another at byte " + std::to_string(pos) + ")";
    // The 4 extra bytes are the checksum after the data. An IHDR of length 13 at byte 8 needs 17
    // bytes after its 8-byte header, and the next chunk starts at 8 + 12 + 13 = 33.
    if (size - pos - 8 < size_t(length) + 4) return cutShort(size);
    // A flipped bit in the pixel data is found here by its checksum; the decoder would say only
    // that the stream failed, after printing its own complaint.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, uInt(length) + 4);
    if (crc != bigEndian32(type + 4 + length)) return "is damaged (its " + name + " chunk fails its checksum)";
    // Only IEND ends the walk well, and bytes after it are ignored; running out of chunks first
    // counts as cut short.
    if (name == "IEND") return {};
    pos += 12 + size_t(length);
  }
  return cutShort(size);
}

// These markers have no length field, so the bytes after them must not be read as one.
bool isStandaloneMarker(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

std::string jpegProblem(const uint8_t* data, size_t size) {
  size_t pos = 2;  // after SOI
  bool scanned = false;
  for (;;) {
    if (pos >= size) return cutShort(size);
    if (data[pos] != 0xFF)
      return "is damaged (its segments do not follow one another at byte " + std::to_string(pos) + ")";
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes before a marker
    if (pos >= size) return cutShort(size);
    const uint8_t marker = data[pos++];
    // Bytes after the end marker are ignored.
    if (marker == 0xD9) return scanned ? std::string() : "is damaged (it ends before any picture data)";
    if (isStandaloneMarker(marker)) continue;
    if (size - pos < 2) return cutShort(size);
    // The length counts its own two bytes, so less than 2 is impossible, and adding it to pos
    // lands on the next marker: 0x00 0x10 gives 16, two for the field and 14 of content.
    const size_t length = size_t(data[pos]) << 8 | data[pos + 1];
    if (length < 2) return "is damaged (a segment of length " + std::to_string(length) + " at byte " + std::to_string(pos) + ")";
    if (size - pos < length) return cutShort(size);
    pos += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data: a 0xFF in it is always followed by 0x00 or a restart marker, so the
    // next other marker ends the scan.
    scanned = true;
    // Leaves pos on the 0xFF of the marker that ended the scan, which the outer loop then reads as
    // usual; a picture with several scans comes through here once for each.
    for (;;) {
      const void* found = std::memchr(data + pos, 0xFF, size - pos);
      if (!found) return cutShort(size);
      pos = size_t(static_cast<const uint8_t*>(found) - data);
      if (pos + 1 >= size) return cutShort(size);
      const uint8_t next = data[pos + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        pos += 2;
        continue;
      }
      break;
    }
  }
}

// The size in a PNG's IHDR, which must come first; a JPEG's in its first frame header (SOF0 to
// SOF15, but DHT, JPG and DAC, which share the range).
bool statedSize(PictureFormat format, const uint8_t* data, size_t size, int64_t& width, int64_t& height) {
  if (format == PictureFormat::Png) {
    // 24 bytes reach the end of the height: 8 of signature, 4 of length, 4 of type, then 4 each
    // for width and height.
    if (!looksPng(data, size) || size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    width = bigEndian32(data + 16);
    height = bigEndian32(data + 20);
    return true;
  }
  if (!looksJpeg(data, size)) return false;
  size_t pos = 2;
  while (pos + 4 <= size && data[pos] == 0xFF) {
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (isStandaloneMarker(marker)) {
      pos += 2;
      continue;
    }
    const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // Marker, length and a precision byte take 5 bytes, then come height and width with two
      // each, height first.
      if (pos + 9 > size) return false;
      height = int64_t(data[pos + 5]) << 8 | data[pos + 6];
      width = int64_t(data[pos + 7]) << 8 | data[pos + 8];
      return true;
    }
    if (marker == 0xDA || length < 2) return false;
    // Here pos is still on the marker's 0xFF, so its two bytes are added to the length.
    pos += 2 + length;
  }
  return false;
}

}  // namespace

std::string pictureSizeProblem(PictureFormat format, const uint8_t* data, size_t size) {
  int64_t width = 0, height = 0;
  // A size that cannot be read is no problem here; pictureProblem goes on to examine the data
  // itself.
  if (!statedSize(format, data, size, width, height)) return {};
  // The sides are tested first, so the product is formed only for sides within the limit; two
  // 32-bit sides from a PNG could overflow int64_t.
  if (width <= MaxPictureSide && height <= MaxPictureSide && width * height <= MaxPicturePixels) return {};
  return "is too large to read (" + std::to_string(width) + " x " + std::to_string(height) + " pixels; at most " +
         std::to_string(MaxPictureSide) + " on a side and " + std::to_string(MaxPicturePixels / 1'000'000) +
         " megapixels)";
}

std::string pictureProblem(PictureFormat format, const uint8_t* data, size_t size) {
  if (size == 0) return "is empty";
  if (std::string tooLarge = pictureSizeProblem(format, data, size); !tooLarge.empty()) return tooLarge;
  if (format == PictureFormat::Png) {
    if (looksPng(data, size)) return pngProblem(data, size);
    return looksJpeg(data, size) ? "holds JPEG data, not PNG" : "is not a PNG picture";
  }
  if (looksJpeg(data, size)) return jpegProblem(data, size);
  return looksPng(data, size) ? "holds PNG data, not JPEG" : "is not a JPEG picture";
}

}  // namespace quavomat::capture
