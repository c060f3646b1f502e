#pragma once
// Checks a picture file's bytes before a decoder sees them, so that a damaged picture in an image
// sequence is named with what is wrong with it: the decoders skip an empty or mislabelled file
// without a word and print their own complaints about the rest. Pure: no GStreamer, no files.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quavomat::capture {

enum class PictureFormat { Png, Jpeg };

// Empty when the bytes are a whole picture of that format as far as its structure goes (a PNG's
// chunks and their checksums up to IEND; a JPEG's segments and scans up to EOI); otherwise the
// problem, worded to follow the file's name: "is empty", "holds JPEG data, not PNG", "is cut
// short (2000 bytes; the rest of the picture is missing)", "is damaged (its IDAT chunk fails its
// checksum)".
std::string pictureProblem(PictureFormat format, const uint8_t* data, size_t size);

}  // namespace quavomat::capture
