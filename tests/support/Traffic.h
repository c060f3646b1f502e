#pragma once
// What the Qt Test suites compare MIDI traffic and pictures with: messages as hex texts, the
// layouts' silence, a uniform frame.

#include <QStringList>

#include <algorithm>
#include <cstdint>

#include "core/Frame.h"
#include "core/MessageSink.h"

namespace quavomat::test {

// The messages from `from` on, as "90 3C 60".
inline QStringList texts(const midi::RecordingSink& sink, size_t from = 0) {
  QStringList out;
  const auto all = sink.texts();
  for (size_t i = from; i < all.size(); ++i) out << QString::fromStdString(all[i]);
  return out;
}

// All Notes Off and All Sound Off on the four channels the layouts use.
inline QStringList silence() {
  return {"B0 7B 00", "B0 78 00", "B1 7B 00", "B1 78 00", "B2 7B 00", "B2 78 00", "B9 7B 00", "B9 78 00"};
}

inline Frame uniformFrame(uint8_t value) {
  Frame f(160, 120);
  for (int32_t y = 0; y < 120; ++y) std::fill_n(f.row(y), 160 * 3, value);
  return f;
}

}  // namespace quavomat::test
