/*
 * Makes the media files the capture tests read, and the folders they live in. PNG and AVI files
 * are put together byte by byte where a test needs a known layout or empty frames; other files
 * come from GStreamer pipelines run to their end by runPipeline. cutFile and zeroFill then damage
 * a finished file in place. The writers that depend on a pipeline throw when it fails, so a test
 * does not go on with a missing file.
 */
#include "TestMedia.h"

#include <gst/gst.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace quavomat::capture::test {
namespace {

// The checksum PNG uses, with a table built on the first call. The value is inverted on the way in
// and out, so an earlier result can be passed as crc to carry on from it.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, as PNG wants it. The overload for strings further down writes the
// opposite order.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The length counts the body alone, while the checksum covers the type and the body.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  put32(out, uint32_t(body.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put32(out, crc32(typed.data(), typed.size()));
}

}  // namespace

// The pixels are read row by row from the top, and there must be at least width times height of
// them.
void writePng(const std::filesystem::path& path, int width, int height, const std::vector<Rgb>& pixels) {
  std::vector<uint8_t> raw;  // filter byte 0 before every row
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      const Rgb p = pixels[size_t(y * width + x)];
      raw.insert(raw.end(), {p.r, p.g, p.b});
    }
  }
  // zlib stream of stored (uncompressed) deflate blocks
  std::vector<uint8_t> z{0x78, 0x01};
  // A stored block holds at most 65535 bytes, so longer data is split and the last block is
  // flagged. The test for empty data lets the body run once, since the stream needs a final block
  // even then.
  for (size_t pos = 0; pos < raw.size() || raw.empty();) {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    // The block's length, low byte first, then its complement. A 16 x 12 picture has 12 * (1 + 48)
    // = 588 bytes, 0x024C, written as 4C 02 B3 FD.
    z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    z.insert(z.end(), raw.begin() + ptrdiff_t(pos), raw.begin() + ptrdiff_t(pos + n));
    pos += n;
    if (last) break;
  }
  // The Adler-32 checksum that closes a zlib stream, taken over the raw bytes and not over the
  // blocks.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);

  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put32(header, uint32_t(width));
  put32(header, uint32_t(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit, RGB, deflate, no filter, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// Runs a pipeline to its end and returns an empty string, or the error's text. It blocks the
// caller for up to 30 seconds.
std::string runPipeline(const std::string& description) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error) {
    std::string text = error->message;
    g_error_free(error);
    // A pipeline can come back together with an error and then has to be released as well.
    if (pipeline) gst_object_unref(pipeline);
    return text;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string result;
  if (!message) {
    result = "pipeline did not finish";
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(message, &e, nullptr);
    result = e->message;
    g_error_free(e);
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  // An element must be back in the NULL state before its last reference goes; this also makes
  // filesink close its file.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return result;
}

// The frames are 1/15 s apart, so 30 of them make two seconds. The path goes into the description
// unquoted and must not contain spaces.
void writeVideo(const std::filesystem::path& path, int frames, const std::string& muxer) {
  const std::string error =
      runPipeline("videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
                  " ! video/x-raw,width=160,height=120,framerate=15/1 ! jpegenc ! " + muxer + " ! filesink location=" +
                  path.string());
  if (!error.empty()) throw std::runtime_error("cannot write " + path.string() + ": " + error);
}

void cutFile(const std::filesystem::path& path, double fraction) {
  std::filesystem::resize_file(path, uintmax_t(double(std::filesystem::file_size(path)) * fraction));
}

// Both ends are fractions of the file size: with 1000 bytes, 0.25 to 0.5 clears bytes 250 to 499.
// Opening for reading and writing keeps the rest of the file, and its length does not change.
void zeroFill(const std::filesystem::path& path, double from, double to) {
  const auto size = double(std::filesystem::file_size(path));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(std::streamoff(size * from));
  const std::string zeros(size_t(size * (to - from)), '\0');
  file.write(zeros.data(), std::streamsize(zeros.size()));
}

namespace {

// Least significant byte first, as RIFF wants it. The type of out alone chooses between this and
// the PNG overload.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(v >> (8 * i) & 0xFF);
}
void put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
// Odd data gets a padding byte that the stated size leaves out: 5 bytes are stated as 5 but take
// up 6.
std::string riffChunk(const char* tag, const std::string& data) {
  std::string out(tag, 4);
  put32(out, uint32_t(data.size()));
  out += data;
  if (data.size() & 1) out += '\0';
  return out;
}
// Unlike a plain chunk's, the size here includes four bytes for the kind.
std::string riffList(const char* kind, const std::string& data) {
  std::string out = "LIST";
  put32(out, uint32_t(data.size() + 4));
  return out + std::string(kind, 4) + data;
}

}  // namespace

// Writes one AVI frame per entry of dropped, with a chunk of no bytes where the entry is true. The
// other frames take the encoded pictures in turn, starting over when they run out, so pictures
// must be at least 1.
void writeAviWithEmptyChunks(const std::filesystem::path& path, int pictures, const std::vector<bool>& dropped) {
  const auto folder = path.parent_path() / (path.filename().string() + "-jpegs");
  std::filesystem::create_directories(folder);
  const std::string error = runPipeline("videotestsrc pattern=ball background-color=0xffffffff foreground-color=0xff000000 num-buffers=" +
                                        std::to_string(pictures) + " ! video/x-raw,width=160,height=120,framerate=15/1 ! "
                                        "jpegenc ! multifilesink location=" + (folder / "%03d.jpg").string());
  if (!error.empty()) throw std::runtime_error("cannot write " + path.string() + ": " + error);
  const uint32_t frames = uint32_t(dropped.size());
  std::string avih, strh, strf, movi, index;
  for (uint32_t v : {66666u, 0u, 0u, 0x10u, frames, 0u, 1u, 0u, 160u, 120u, 0u, 0u, 0u, 0u}) put32(avih, v);
  strh = "vidsMJPG";
  for (uint32_t v : {0u, 0u, 0u, 1u, 15u, 0u, frames, 0u, 0xFFFFFFFFu, 0u}) put32(strh, v);
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, uint16_t{160}, uint16_t{120}}) put16(strh, v);
  for (uint32_t v : {40u, 160u, 120u}) put32(strf, v);
  put16(strf, 1), put16(strf, 24);
  strf += "MJPG";
  for (uint32_t v : {160u * 120u * 3u, 0u, 0u, 0u, 0u}) put32(strf, v);
  int picture = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    std::string data;
    if (!dropped[i]) {
      char name[16];
      // The picture number moves on only for frames that are kept. With two pictures and the
      // second of four frames dropped, the frames are 000, empty, 001, 000.
      std::snprintf(name, sizeof name, "%03d.jpg", picture++ % pictures);
      std::ifstream in(folder / name, std::ios::binary);
      data.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Taken before the chunk is added and counted from the list's kind, whose four bytes come
    // first: the first chunk is at 4.
    const uint32_t offset = uint32_t(4 + movi.size());
    movi += riffChunk("00dc", data);
    index += "00dc";
    for (uint32_t v : {data.empty() ? 0u : 0x10u, offset, uint32_t(data.size())}) put32(index, v);
  }
  const std::string hdrl = riffList("hdrl", riffChunk("avih", avih) + riffList("strl", riffChunk("strh", strh) + riffChunk("strf", strf)));
  const std::string body = "AVI " + hdrl + riffList("movi", movi) + riffChunk("idx1", index);
  std::string file = "RIFF";
  // The size covers all that follows it, including the "AVI " tag.
  put32(file, uint32_t(body.size()));
  std::ofstream(path, std::ios::binary) << file << body;
  std::filesystem::remove_all(folder);
}

// Calling again with the same name empties that folder, so files from the earlier call are gone.
// The process id in the root keeps test processes running side by side apart.
std::filesystem::path freshFolder(const std::string& name) {
  // One root per test process, removed with everything in it when the process ends.
  struct Root {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("quavomat-capture-" + std::to_string(::getpid()));
    ~Root() {
      // Takes the error of a failed removal, which would otherwise be thrown out of a destructor.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Root root;
  const auto folder = root.path / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace quavomat::capture::test
