// The picture checks on any bytes, as both formats: a verdict for every input, and the same
// verdict for the same bytes.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "capture/PictureCheck.h"

using quavomat::capture::PictureFormat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const PictureFormat format : {PictureFormat::Png, PictureFormat::Jpeg}) {
    const std::string problem = quavomat::capture::pictureProblem(format, data, size);
    if (size == 0) FUZZ_CHECK(problem == "is empty", "an empty file: '%s'", problem.c_str());
    FUZZ_CHECK(problem == quavomat::capture::pictureProblem(format, data, size), "two verdicts");
  }
  return 0;
}
