#pragma once
// Small media fixtures written by the tests themselves.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quavomat::capture::test {

struct Rgb {
  uint8_t r, g, b;
};

// An 8-bit RGB PNG (rows from the top, width x height pixels).
void writePng(const std::filesystem::path& path, int width, int height, const std::vector<Rgb>& pixels);

// Runs a gst-launch style pipeline to its end; returns the error text, empty on success.
std::string runPipeline(const std::string& description);

// A video of the moving-ball pattern, `frames` frames of 160 x 120 at 15 per second, as MJPEG
// in the container the muxer makes ("avimux", "qtmux faststart=true", "matroskamux").
void writeVideo(const std::filesystem::path& path, int frames, const std::string& muxer);

// An MJPEG AVI written chunk by chunk, as a capture program writes one: `pictures` JPEG frames
// of the moving ball, 160 x 120 at 15 per second, where each frame whose index `dropped` says
// is an empty 00dc chunk (listed in the index with no data: "the picture before, again").
void writeAviWithEmptyChunks(const std::filesystem::path& path, int pictures, const std::vector<bool>& dropped);

// Keeps the first `fraction` of a file's bytes, as a copy that stopped would.
void cutFile(const std::filesystem::path& path, double fraction);

// Overwrites the bytes between two fractions of a file's length with zeros.
void zeroFill(const std::filesystem::path& path, double from, double to);

// A fresh, empty folder for one test.
std::filesystem::path freshFolder(const std::string& name);

}  // namespace quavomat::capture::test
