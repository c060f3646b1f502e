#pragma once
// What a video file's own header says about its length, read without GStreamer: a file cut short
// (a copy that stopped, a recording that was killed) keeps the header written for the whole file.
// The AVI demuxer reports the length it found rather than the one declared, and a demuxer that
// cannot find its index says only that the file has no streams; both need this to say "truncated".

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quavomat::capture {

struct ContainerFacts {
  int64_t declaredNs = -1;     // the length the header states; -1 when it says none
  int64_t declaredFrames = -1;  // the frame count the header states (AVI); -1 when it says none
  uint64_t declaredBytes = 0;  // how long the file's top-level structure says it is; 0 unknown
  // Video frames the index (AVI) lists with no data: each repeats the picture before it.
  int64_t emptyVideoChunks = 0;
};

// Reads up to `size` bytes at `offset` into `out`; returns how many it read.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* out, size_t size)>;

// Knows RIFF AVI (its frame count and RIFF sizes), ISO base media / QuickTime (top-level box
// sizes) and Matroska / WebM (the segment's size); other files give empty facts.
ContainerFacts inspectContainer(const ReadAt& read, uint64_t fileSize);

// The facts of a local file, empty when it cannot be read.
ContainerFacts inspectContainerFile(const char* path);

}  // namespace quavomat::capture
