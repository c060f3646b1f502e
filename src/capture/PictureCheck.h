#pragma once
// Checks a picture file's bytes before a decoder sees them, so that a damaged picture in an image
// sequence is named with what is wrong with it: the decoders skip an empty or mislabelled file
// without a word and print their own complaints about the rest. Pure: no GStreamer, no files.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quavomat::capture {

enum class PictureFormat { Png, Jpeg };

// The largest picture read. Decoding and scaling one takes a few bytes a pixel several times
// over, so a picture of 20,000 x 20,000 would need gigabytes before it is made 160 x 120; the
// largest camera stills are about 50 megapixels.
inline constexpr int64_t MaxPictureSide = 16384;
inline constexpr int64_t MaxPicturePixels = 50'000'000;

// Empty when the size the picture's header states is within those limits, or when these bytes
// (the start of the file is enough) hold no size; otherwise the problem, worded to follow the
// file's name: "is too large to read (20000 x 20000 pixels; at most 16384 on a side and 50
// megapixels)".
std::string pictureSizeProblem(PictureFormat format, const uint8_t* data, size_t size);

// Empty when the bytes are a whole picture of that format as far as its structure goes (a PNG's
// chunks and their checksums up to IEND; a JPEG's segments and scans up to EOI); otherwise the
// problem, worded to follow the file's name: "is empty", "holds JPEG data, not PNG", "is cut
// short (2000 bytes; the rest of the picture is missing)", "is damaged (its IDAT chunk fails its
// checksum)", or the size problem above.
std::string pictureProblem(PictureFormat format, const uint8_t* data, size_t size);

}  // namespace quavomat::capture
