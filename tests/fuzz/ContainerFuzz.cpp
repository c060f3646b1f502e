// The container header walkers (AVI, ISO base media, Matroska) on any bytes: they read only
// what is there, never loop for ever, and state a length only when it is one.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "capture/ContainerFacts.h"

using quavomat::capture::ContainerFacts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t reads = 0;
  const quavomat::capture::ReadAt read = [&](uint64_t offset, uint8_t* out, size_t want) -> size_t {
    ++reads;
    if (offset >= size) return 0;
    const size_t n = std::min<size_t>(want, size - static_cast<size_t>(offset));
    std::memcpy(out, data + offset, n);
    return n;
  };
  const ContainerFacts facts = quavomat::capture::inspectContainer(read, size);
  FUZZ_CHECK(facts.declaredNs >= -1, "declaredNs %lld", static_cast<long long>(facts.declaredNs));
  FUZZ_CHECK(facts.declaredFrames >= -1, "declaredFrames %lld", static_cast<long long>(facts.declaredFrames));
  FUZZ_CHECK(facts.declaredNs == -1 || facts.declaredFrames > 0, "a length without frames");
  // Each read moves on by at least a header: a walk that stood still would read for ever.
  FUZZ_CHECK(reads <= size + 16, "%zu reads of a %zu-byte file", reads, size);
  return 0;
}
