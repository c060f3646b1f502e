#include "capture/ContainerFacts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quavomat::capture {
namespace {

// Each byte is widened before shifting, because a byte promoted to int could overflow when shifted
// by 24.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
// Compares exactly four bytes, so the caller must have that many readable at p.
bool is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// The frame count in the header list: OpenDML's extended header counts every RIFF part of a
// large file, the main header only the first one.
void aviDeclared(const ReadAt& read, uint64_t listStart, uint32_t listSize, ContainerFacts& facts) {
  uint8_t header[4096];
  const size_t got = read(listStart, header, std::min<size_t>(sizeof header, listSize));
  uint32_t microsPerFrame = 0, mainFrames = 0, allFrames = 0;
  bool mainHeader = false;
  // Chunks inside hdrl, and one level into its lists (odml).
  for (size_t pos = 4; pos + 8 <= got;) {
    const uint32_t size = le32(header + pos + 4);
    const uint8_t* body = header + pos + 8;
    const size_t room = got - pos - 8;
    if (is(header + pos, "avih") && room >= 20) {
      microsPerFrame = le32(body);
      mainFrames = le32(body + 16);
      mainHeader = true;
    } else if (is(header + pos, "LIST") && room >= 4 && is(body, "odml")) {
      if (room >= 16 && is(body + 4, "dmlh")) allFrames = le32(body + 12);
    }
    pos += 8 + size_t(size) + (size & 1);
  }
  const uint32_t frames = allFrames ? allFrames : mainFrames;
  if (!mainHeader) return;
  facts.declaredFrames = frames;
  // A header may declare anything: a length past what 64 bits of nanoseconds hold (about 292
  // years) says nothing of the file.
  int64_t declaredNs = 0;
  if (frames && microsPerFrame && !__builtin_mul_overflow(int64_t(frames), int64_t(microsPerFrame) * 1000, &declaredNs))
    facts.declaredNs = declaredNs;
}

// The legacy index's video entries of no size: what capture programs write for a frame they
// dropped, meaning "the picture before, again".
int64_t emptyVideoEntries(const ReadAt& read, uint64_t start, uint64_t size) {
  int64_t empty = 0;
  uint8_t block[4096];
  for (uint64_t at = 0; at + 16 <= size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block, (size - at) / 16 * 16));
    const size_t got = read(start + at, block, want) / 16 * 16;
    if (got == 0) break;
    for (size_t e = 0; e < got; e += 16)
      if ((block[e + 2] == 'd' && (block[e + 3] == 'c' || block[e + 3] == 'b')) && le32(block + e + 12) == 0) ++empty;
    at += got;
  }
  return empty;
}

ContainerFacts inspectAvi(const ReadAt& read, uint64_t fileSize) {
  ContainerFacts facts;
  uint8_t chunk[12];
  uint64_t pos = 0;
  // RIFF 'AVI ' then, in large files, RIFF 'AVIX' parts, each with its own size.
  while (pos + 12 <= fileSize && read(pos, chunk, 12) == 12 && is(chunk, "RIFF")) {
    const uint64_t end = pos + 8 + le32(chunk + 4);
    if (pos == 0) {
      uint8_t list[12];
      if (read(12, list, 12) == 12 && is(list, "LIST") && is(list + 8, "hdrl"))
        aviDeclared(read, 20, le32(list + 4), facts);
      // The first part's chunks, for its index.
      uint8_t header[8];
      for (uint64_t at = 12; at + 8 <= std::min(end, fileSize) && read(at, header, 8) == 8;) {
        const uint64_t size = le32(header + 4);
        if (is(header, "idx1")) {
          facts.emptyVideoChunks = emptyVideoEntries(read, at + 8, std::min(size, fileSize - at - 8));
          break;
        }
        at += 8 + size + (size & 1);
      }
    }
    facts.declaredBytes = end;
    pos = end + (end & 1);
  }
  return facts;
}

ContainerFacts inspectIsoMedia(const ReadAt& read, uint64_t fileSize) {
  ContainerFacts facts;
  uint8_t box[16];
  for (uint64_t pos = 0; pos + 8 <= fileSize;) {
    // A final box can be as short as 8 bytes, so a read of fewer than 16 is accepted.
    if (read(pos, box, 16) < 8) break;
    uint64_t size = be32(box);
    // A size of 1 means the real size is the 64-bit number after the box type.
    if (size == 1) size = be64(box + 8);
    if (size == 0) size = fileSize - pos;  // the last box runs to the end
    // A box cannot be smaller than its own header, and a size of 0 to 7 would stall or misplace
    // the walk.
    if (size < 8) break;
    if (size > fileSize - pos) {  // runs past the end; a size near 2^64 must not wrap around
      // In a 1000-byte file, a box of 5000 bytes at offset 32 declares 5032 bytes.
      facts.declaredBytes = size > UINT64_MAX - pos ? UINT64_MAX : pos + size;
      break;
    }
    facts.declaredBytes = pos + size;
    pos += size;
  }
  return facts;
}

// An EBML variable-length number: its first byte's leading zeros give its length.
bool ebmlNumber(const uint8_t* p, size_t room, bool keepMarker, uint64_t& value, size_t& length, bool& unknown) {
  // A zero first byte would mean a length above 8, and the search for the marker bit below would
  // never end.
  if (room == 0 || p[0] == 0) return false;
  length = 1;
  while (!(p[0] & (0x80 >> (length - 1)))) ++length;
  if (length > room) return false;
  // IDs keep the marker bit and sizes drop it: the bytes 42 86 (hex) have length 2 and read as
  // 4286 or as 0286.
  value = keepMarker ? p[0] : p[0] & (0xFF >> length);
  bool allOnes = (p[0] & (0xFF >> length)) == (0xFF >> length);
  for (size_t i = 1; i < length; ++i) {
    value = value << 8 | p[i];
    allOnes = allOnes && p[i] == 0xFF;
  }
  // A size whose value bits are all ones means "length not known"; an ID is never reported that
  // way.
  unknown = !keepMarker && allOnes;
  return true;
}

ContainerFacts inspectMatroska(const ReadAt& read, uint64_t fileSize) {
  ContainerFacts facts;
  uint8_t head[64];
  const size_t got = read(0, head, sizeof head);
  uint64_t id = 0, size = 0;
  size_t idLength = 0, sizeLength = 0;
  bool unknown = false;
  // The EBML header, then the segment.
  if (!ebmlNumber(head, got, true, id, idLength, unknown) ||
      !ebmlNumber(head + idLength, got - idLength, false, size, sizeLength, unknown) || unknown)
    return facts;
  const size_t segment = idLength + sizeLength + size_t(size);
  // The segment must begin within the bytes already read; this also keeps got - segment from
  // wrapping below zero.
  if (segment >= got) return facts;
  if (!ebmlNumber(head + segment, got - segment, true, id, idLength, unknown) || id != 0x18538067) return facts;
  if (!ebmlNumber(head + segment + idLength, got - segment - idLength, false, size, sizeLength, unknown) || unknown)
    return facts;
  // The stored size covers only the segment's content, so its start, ID and size field are added.
  // A segment at 40 with a 4-byte ID, an 8-byte size field and 1000 bytes of content ends at 1052.
  facts.declaredBytes = segment + idLength + sizeLength + size;
  (void)fileSize;
  return facts;
}

}  // namespace

ContainerFacts inspectContainer(const ReadAt& read, uint64_t fileSize) {
  uint8_t magic[12] = {};
  if (read(0, magic, sizeof magic) < sizeof magic) return {};
  if (is(magic, "RIFF") && is(magic + 8, "AVI ")) return inspectAvi(read, fileSize);
  // In ISO media the type follows the 4-byte size, hence the offset of 4.
  if (is(magic + 4, "ftyp") || is(magic + 4, "moov") || is(magic + 4, "mdat") || is(magic + 4, "wide") ||
      is(magic + 4, "free"))
    return inspectIsoMedia(read, fileSize);
  if (be32(magic) == 0x1A45DFA3) return inspectMatroska(read, fileSize);
  return {};
}

ContainerFacts inspectContainerFile(const char* path) {
  // Only regular files have a size worth comparing; folders, pipes and devices give empty facts.
  struct stat info{};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) return {};
  // Seeks on every call, so parsers may read in any order. It borrows file by reference and must
  // not outlive this function.
  const ReadAt read = [&file](uint64_t offset, uint8_t* out, size_t size) -> size_t {
    if (::fseeko(file.get(), off_t(offset), SEEK_SET) != 0) return 0;
    return std::fread(out, 1, size, file.get());
  };
  return inspectContainer(read, uint64_t(info.st_size));
}

}  // namespace quavomat::capture
