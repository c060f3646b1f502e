#pragma once
// The motion as OSC over UDP, for visuals that follow the player: per analysed frame
// /quavomat/frame, then each countdown note-off (/quavomat/release) and each switch press
// (/quavomat/press) in the order they happen, then the afterimage levels (/quavomat/cells).
// docs/osc.md is the address space. UI thread only.
//
// A send that fails is reported once per target (and again only after one has worked); the
// music never waits for it or stops because of it.
//
// By default each message is a datagram of its own and the levels are a blob. Asked for, a
// frame's messages go out as one bundle (one datagram) with the frame's time tag, and the
// levels as one float 0..1 per cell, which controllers' software reads without unpacking.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FrameObserver.h"
#include "core/Result.h"

namespace quavomat::osc {

struct OscError {
  std::string message;
};

template <class T>
using Result = quavomat::Result<T, OscError>;

struct OscTarget {
  std::string host;  // a name or a numeric address; [::1] for IPv6 is given without brackets
  int port = 0;      // 1 .. 65535
};

// How the messages go out.
enum class CellsFormat : uint8_t {
  Blob,    // /quavomat/cells iib: width, height, a byte 0..15 per cell
  Floats,  // /quavomat/cells ii f...: width, height, then level / 15 per cell
};

struct SenderOptions {
  bool bundles = false;  // a frame's messages in one bundle with the frame's time tag
  CellsFormat cells = CellsFormat::Blob;
};

// "blob" or "floats"; nothing for anything else.
std::optional<CellsFormat> parseCellsFormat(const std::string& text);

// "127.0.0.1:9000", "visuals.local:9000", "[::1]:9000". Refuses a missing or bad port or host,
// naming the text.
Result<OscTarget> parseOscTarget(const std::string& text);

class OscSender final : public FrameObserver {
 public:
  using ProblemHandler = std::function<void(const std::string& line)>;

  // Resolves each target now; a host that does not resolve is refused, naming it.
  static Result<std::unique_ptr<OscSender>> open(const std::vector<OscTarget>& targets,
                                                 SenderOptions options = {});
  ~OscSender() override;

  // Where a failing send is told, one line; standard error by default.
  void setProblemHandler(ProblemHandler handler);

  void frameBegun(int64_t frame) override;
  void pressed(int32_t switchIndex, int32_t note, int32_t velocity, int32_t channel) override;
  void released(int32_t switchIndex, int32_t note, int32_t channel) override;
  void levels(const uint8_t* first, int32_t width, int32_t height, int32_t rowStride) override;

 private:
  struct State;
  explicit OscSender(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quavomat::osc
