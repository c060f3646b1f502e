/*
 * Feeds whole, cut, damaged, mislabelled and oversized pictures to pictureProblem, which takes the
 * bytes and the format expected of them and returns a description of the fault, or an empty string
 * for a whole picture. The samples are made at run time by the TestMedia helpers, read back into
 * memory and then altered byte by byte. One test compares the wording for each kind of fault; the
 * other cuts a picture at every length and demands some complaint each time.
 */
#include "capture/PictureCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "TestMedia.h"

namespace quavomat::capture {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error.
Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// writePng stores the pixels uncompressed in a single IDAT chunk, so byte offsets are known: 8
// bytes of signature and 25 of IHDR chunk put the IDAT chunk at 33 and its data at 41.
Bytes storedPng() {
  const auto folder = test::freshFolder("check-png");
  test::writePng(folder / "a.png", 16, 12, std::vector<test::Rgb>(16 * 12, {200, 100, 50}));
  return readBytes(folder / "a.png");
}

// Encodes one test frame. The name also names the folder, which is emptied on each call, so each
// sample needs a name of its own. A pipeline error is recorded as a test failure and the read goes
// on.
Bytes encoded(const std::string& encoder, const std::string& name) {
  const auto path = test::freshFolder("check-" + name) / name;
  EXPECT_EQ(test::runPipeline("videotestsrc num-buffers=1 pattern=ball ! video/x-raw,width=160,height=120 ! "
                              "videoconvert ! " + encoder + " ! filesink location=" + path.string()),
            "");
  return readBytes(path);
}

Bytes first(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(count)); }

// Overwrites in place, so the length stays the same; the text must fit between the offset and the
// end.
Bytes with(Bytes bytes, size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + ptrdiff_t(at));
  return bytes;
}

// The most significant byte comes first: 10000 is 0x2710, so two bytes give 0x27, 0x10.
Bytes bigEndian(uint32_t v, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

// The header's stated size changed, the pixels not: a check that reads the size finds it first.
Bytes pngStating(Bytes png, uint32_t width, uint32_t height) {
  // The width is at 16, after the signature (8), the chunk length (4) and the chunk type (4); the
  // height follows at 20. The IHDR checksum is left as it was and no longer matches.
  const Bytes w = bigEndian(width, 4), h = bigEndian(height, 4);
  std::copy(w.begin(), w.end(), png.begin() + 16);
  std::copy(h.begin(), h.end(), png.begin() + 20);
  return png;
}
Bytes jpegStating(Bytes jpeg, uint32_t width, uint32_t height) {
  // Looks for the baseline frame header, FF C0. The marker (2), segment length (2) and precision
  // (1) come before the height at +5 and the width at +7, in that order. The loop bound keeps the
  // last byte written, at +8, inside the data.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      const Bytes h = bigEndian(height, 2), w = bigEndian(width, 2);
      std::copy(h.begin(), h.end(), jpeg.begin() + ptrdiff_t(i) + 5);
      std::copy(w.begin(), w.end(), jpeg.begin() + ptrdiff_t(i) + 7);
      return jpeg;
    }
  ADD_FAILURE() << "no baseline frame header";
  return jpeg;
}

struct Row {
  const char* name;
  PictureFormat format;
  Bytes bytes;
  std::string problem;  // the start of it; empty for a whole picture
};

TEST(PictureCheck, SaysWhatIsWrongWithAPicture) {
  const Bytes png = storedPng();
  const Bytes compressedPng = encoded("pngenc", "b.png");
  const Bytes jpeg = encoded("jpegenc", "c.jpg");
  Bytes jpegWithPadding = jpeg;
  jpegWithPadding.insert(jpegWithPadding.end(), 64, 0);
  // A start marker followed at once by an end marker.
  const Bytes bareJpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  // The edges are exact: 10000 x 5000 is 50 million pixels and passes the size check, 10000 x 5001
  // does not, and 16385 is one over the longest side. Offset 60 falls inside the IDAT data and 33
  // on the start of that chunk. The junk literal is split so that the 9 is not read as part of the
  // hex escape, and its length is given because it holds zero bytes.
  const Row rows[] = {
      {"a whole PNG", PictureFormat::Png, png, ""},
      {"a whole compressed PNG", PictureFormat::Png, compressedPng, ""},
      {"an empty file", PictureFormat::Png, {}, "is empty"},
      {"JPEG data under a PNG name", PictureFormat::Png, jpeg, "holds JPEG data, not PNG"},
      {"text under a PNG name", PictureFormat::Png, Bytes{'h', 'e', 'l', 'l', 'o'}, "is not a PNG picture"},
      {"a PNG cut in half", PictureFormat::Png, first(png, png.size() / 2), "is cut short (" + std::to_string(png.size() / 2) + " bytes"},
      {"a PNG cut inside its end chunk", PictureFormat::Png, first(png, png.size() - 3), "is cut short"},
      {"a PNG with damaged pixel data", PictureFormat::Png, with(png, 60, "damaged"), "is damaged (its IDAT chunk fails its checksum)"},
      {"a PNG with junk between chunks", PictureFormat::Png, with(png, 33, std::string("\0\0\0\x05" "9ata", 8)), "is damaged (its chunks do not follow one another at byte 33)"},
      {"a whole JPEG", PictureFormat::Jpeg, jpeg, ""},
      {"a JPEG padded after its end", PictureFormat::Jpeg, jpegWithPadding, ""},
      {"an empty JPEG", PictureFormat::Jpeg, {}, "is empty"},
      {"PNG data under a JPEG name", PictureFormat::Jpeg, png, "holds PNG data, not JPEG"},
      {"a JPEG cut in its scan", PictureFormat::Jpeg, first(jpeg, jpeg.size() / 2), "is cut short"},
      {"a JPEG without its end marker", PictureFormat::Jpeg, first(jpeg, jpeg.size() - 2), "is cut short"},
      {"a JPEG with no picture in it", PictureFormat::Jpeg, bareJpeg, "is damaged (it ends before any picture data)"},
      // Decoding such a picture took gigabytes and killed the program under a memory limit.
      {"a PNG of 20000 x 20000", PictureFormat::Png, pngStating(png, 20000, 20000),
       "is too large to read (20000 x 20000 pixels; at most 16384 on a side and 50 megapixels)"},
      {"a PNG one pixel too wide", PictureFormat::Png, pngStating(png, 16385, 1), "is too large to read (16385 x 1"},
      {"a PNG of more than 50 megapixels", PictureFormat::Png, pngStating(png, 10000, 5001), "is too large to read"},
      {"a PNG of 50 megapixels is read (its checksum is what fails)", PictureFormat::Png, pngStating(png, 10000, 5000),
       "is damaged (its IHDR chunk fails its checksum)"},
      {"a JPEG of 60000 x 60000", PictureFormat::Jpeg, jpegStating(jpeg, 60000, 60000),
       "is too large to read (60000 x 60000 pixels"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string problem = pictureProblem(row.format, row.bytes.data(), row.bytes.size());
    // An empty expectation needs a comparison of its own: as a prefix it would match any problem.
    if (row.problem.empty())
      EXPECT_EQ(problem, "");
    else
      EXPECT_EQ(problem.substr(0, row.problem.size()), row.problem) << problem;
  }
}

TEST(PictureCheck, NoCutOfAPictureReadsAsWhole) {
  // Every prefix of a whole picture is reported, and none is read past its end (ASan's part).
  for (const auto& [format, bytes] : {std::pair{PictureFormat::Png, storedPng()},
                                      std::pair{PictureFormat::Jpeg, encoded("jpegenc", "d.jpg")}}) {
    for (size_t size = 0; size < bytes.size(); ++size) {
      // The copy is exactly as long as the cut, so a read past its end leaves the allocation
      // instead of landing on the rest of the picture.
      const Bytes cut = first(bytes, size);
      ASSERT_NE(pictureProblem(format, cut.data(), cut.size()), "") << "first " << size << " of " << bytes.size();
    }
  }
}

}  // namespace
}  // namespace quavomat::capture
