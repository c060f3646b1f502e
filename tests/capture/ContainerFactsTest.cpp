#include "capture/ContainerFacts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "TestMedia.h"

namespace quavomat::capture {
namespace {

namespace fs = std::filesystem;

// Reads from bytes held in memory, as a file of exactly that size.
template <size_t N>
ReadAt readerOf(const uint8_t (&bytes)[N]) {
  return [&bytes](uint64_t offset, uint8_t* out, size_t size) -> size_t {
    if (offset >= N) return 0;
    const size_t n = std::min<size_t>(size, N - size_t(offset));
    std::memcpy(out, bytes + offset, n);
    return n;
  };
}

struct Row {
  const char* name;
  const char* file;
  const char* muxer;
  bool declaresLength;  // the header states the length in time (AVI)
};

TEST(ContainerFacts, ACutFileDeclaresMoreThanItHolds) {
  const Row rows[] = {
      {"AVI", "clip.avi", "avimux", true},
      {"QuickTime, index first", "clip.mov", "qtmux faststart=true", false},
      {"QuickTime, index last", "last.mov", "qtmux", false},
      {"Matroska", "clip.mkv", "matroskamux", false},
  };
  const auto folder = test::freshFolder("container");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = folder / row.file;
    test::writeVideo(path, 30, row.muxer);
    const ContainerFacts whole = inspectContainerFile(path.c_str());
    EXPECT_GT(whole.declaredBytes, 0u);
    EXPECT_LE(whole.declaredBytes, fs::file_size(path)) << "a whole file holds all it declares";
    if (row.declaresLength) {
      // 30 x 66,666 us is 1.99998 s, 20 us short of 2 s and well inside the 1 ms tolerance.
      EXPECT_NEAR(double(whole.declaredNs), 2e9, 1e6);  // 30 frames of 66,666 us
      EXPECT_EQ(whole.declaredFrames, 30);
    } else {
      EXPECT_EQ(whole.declaredNs, -1);
      EXPECT_EQ(whole.declaredFrames, -1);
    }
    // The cut is made in place, so the facts of the whole file have to be taken first.
    test::cutFile(path, 0.6);
    const ContainerFacts cut = inspectContainerFile(path.c_str());
    EXPECT_GT(cut.declaredBytes, fs::file_size(path));
    EXPECT_EQ(cut.declaredNs, whole.declaredNs) << "the header still states the whole length";
  }
}

TEST(ContainerFacts, OtherFilesAndNonsenseSizesGiveNoFacts) {
  const auto folder = test::freshFolder("container-other");
  test::writePng(folder / "a.png", 4, 3, std::vector<test::Rgb>(12, {1, 2, 3}));
  const ContainerFacts png = inspectContainerFile((folder / "a.png").c_str());
  EXPECT_EQ(png.declaredBytes, 0u);
  EXPECT_EQ(png.declaredNs, -1);
  EXPECT_EQ(inspectContainerFile((folder / "missing.avi").c_str()).declaredBytes, 0u);

  // A header list that claims to be larger than the file, and an avih chunk with no room.
  uint8_t riff[32] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T',
                      0xFF, 0xFF, 0xFF, 0x7F, 'h', 'd', 'r', 'l', 'a', 'v', 'i', 'h', 0xFF, 0xFF, 0xFF, 0xFF};
  const ReadAt read = readerOf(riff);
  const ContainerFacts facts = inspectContainer(read, sizeof riff);
  EXPECT_GT(facts.declaredBytes, sizeof riff);
  EXPECT_EQ(facts.declaredNs, -1);

  // A box whose 64-bit size is near 2^64: the walk must neither wrap around nor go on for ever.
  uint8_t box[24] = {0, 0, 0, 1, 'f', 't', 'y', 'p', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8};
  const ReadAt readBox = readerOf(box);
  EXPECT_GT(inspectContainer(readBox, sizeof box).declaredBytes, sizeof box);
}

// 2^32 - 1 frames of 2^32 - 1 microseconds overflowed 64 bits (undefined behaviour, caught by
// the sanitizer build): such a length is not stated at all.
TEST(ContainerFacts, ALengthBeyondSixtyFourBitsIsNotDeclared) {
  uint8_t avi[58] = {'R', 'I', 'F', 'F', 50, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T', 38, 0, 0, 0,
                     'h', 'd', 'r', 'l', 'a', 'v', 'i', 'h', 30, 0, 0, 0};
  for (int i = 0; i < 4; ++i) avi[32 + i] = avi[32 + 16 + i] = 0xFF;  // microseconds a frame; frames
  const ReadAt read = readerOf(avi);
  const ContainerFacts facts = inspectContainer(read, sizeof avi);
  EXPECT_EQ(facts.declaredFrames, int64_t{0xFFFFFFFF});
  EXPECT_EQ(facts.declaredNs, -1);
  // The same header with a sane frame length states it.
  avi[32] = 0x0A, avi[33] = 0x04, avi[34] = avi[35] = 0;  // 1,034 us
  avi[48] = 30, avi[49] = avi[50] = avi[51] = 0;
  EXPECT_EQ(inspectContainer(read, sizeof avi).declaredNs, int64_t{30} * 0x040A * 1000);
}

}  // namespace
}  // namespace quavomat::capture
