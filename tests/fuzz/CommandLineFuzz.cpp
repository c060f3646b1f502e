// The command-line parser on any arguments: it either runs with every value in range,
// exits with a text, or refuses with a message.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "app/CommandLine.h"

using quavomat::app::ParsedCommandLine;

namespace {

template <typename T>
void checkRange(const std::optional<T>& value, int64_t low, int64_t high, const char* name) {
  if (value) FUZZ_CHECK(*value >= low && *value <= high, "--%s %lld accepted", name, static_cast<long long>(*value));
}

}  // namespace

// Arguments are separated by NUL bytes, as they are in /proc/<pid>/cmdline.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QStringList args{"quavomat"};
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    args << QString::fromUtf8(text + start, static_cast<qsizetype>(i - start));
    start = i + 1;
  }

  const ParsedCommandLine parsed = quavomat::app::parseCommandLine(args);
  switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::Exit:
      FUZZ_CHECK(!parsed.text.empty(), "exit without help or version text");
      break;
    case ParsedCommandLine::Outcome::UsageError:
      FUZZ_CHECK(!parsed.text.empty(), "usage error without a message");
      break;
    case ParsedCommandLine::Outcome::Run: {
      const quavomat::app::Options& o = parsed.options;
      FUZZ_CHECK(!o.source.empty(), "empty source accepted");
      checkRange(o.frames, 1, INT64_MAX, "frames");
      checkRange(o.chord, 0, 11, "chord");
      checkRange(o.pattern, 0, 8, "pattern");
      for (const auto& program : o.programs) checkRange(program, 0, 127, "programN");
      checkRange(o.threshold, 0, 255, "threshold");
      checkRange(o.length, 1, 15, "length");
      checkRange(o.switchTime, 1, 5, "switch-time");
      break;
    }
  }
  return 0;
}
