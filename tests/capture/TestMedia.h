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

// A fresh, empty folder for one test.
std::filesystem::path freshFolder(const std::string& name);

}  // namespace quavomat::capture::test
