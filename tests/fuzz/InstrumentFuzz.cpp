// The instrument reader on any text: it refuses with a message or reads an instrument, and
// what it read is written back as a document that reads as the same instrument.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "instrument/Instrument.h"

using namespace quavomat::instrument;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ReadResult read = parseInstrument(text, "fuzz.json");
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty(), "a refusal without a message");
    return 0;
  }
  const std::string written = formatInstrument(read.value());
  const ReadResult again = parseInstrument(written, "fuzz.json");
  FUZZ_CHECK(static_cast<bool>(again), "its own document refused: %s\n%s", again.error().message.c_str(), written.c_str());
  FUZZ_CHECK(formatInstrument(again.value()) == written, "the round trip changed the document:\n%s", written.c_str());
  return 0;
}
