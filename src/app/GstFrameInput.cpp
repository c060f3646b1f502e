/*
 * Adapts the GStreamer frame source to the window's FrameInput, in one of two paces fixed at
 * construction. At live pace the arrival flag, the delivered count and the frames come straight
 * from the source. When frames are pulled, pullNext decodes one into a buffer held here, and the
 * flag, the count and GrabFrame are answered from that buffer. Both ways count the frames read,
 * from which the end of an image sequence works out which file was missing. The factory at the end
 * parses the source name and picks the pace.
 */
#include "app/GstFrameInput.h"

#include <algorithm>
#include <filesystem>

#include "capture/FrameSource.h"

namespace quavomat::app {

namespace {

// Copies through each frame's own row pointers, so the two need not share a stride; a row is three
// values per pixel.
void copyFrame(const Frame& from, Frame& to) {
  to.reshape(from.width(), from.height());
  for (int32_t y = 0; y < from.height(); ++y) std::copy_n(from.row(y), from.width() * 3, to.row(y));
}

// The GStreamer frame source behind the window's frame input.
class GstFrameInput final : public FrameInput {
 public:
  GstFrameInput(capture::SourceDescription source, capture::Pace pace) : source_(std::move(source)), pace_(pace) {}

  std::string start(InputCallbacks callbacks) override {
    capture::Callbacks c;
    c.frameArrived = std::move(callbacks.frameArrived);
    c.endOfStream = std::move(callbacks.endOfStream);
    // The source hands over an error object while the window wants its text. The check is needed
    // because calling an empty std::function throws.
    c.failed = [failed = std::move(callbacks.failed)](capture::CaptureError error) {
      if (failed) failed(error.message);
    };
    const capture::CaptureError result = frames_.start(source_, pace_, std::move(c));
    return result.ok() ? std::string() : result.message;
  }
  void stop() override { frames_.stop(); }

  bool takeFrameArrived() override {
    // Reading clears the flag, so a second call before the next pull returns false.
    if (pace_ == capture::Pace::AsFastAsDecoded) return std::exchange(pulledWaiting_, false);
    // The mailbox is the flag: a waiting frame is one the tick has not taken.
    return frames_.FrameArrived();
  }
  int32_t takeFramesIn() override {
    if (pace_ == capture::Pace::AsFastAsDecoded) return std::exchange(pulledCount_, 0);
    return frames_.takeFramesIn();
  }
  bool GrabFrame(Frame& dst) override {
    if (pace_ == capture::Pace::AsFastAsDecoded) {
      // Once a frame has been pulled this stays true, and the same frame can be copied again and
      // again.
      if (!hasPulled_) return false;
      copyFrame(pulled_, dst);
      return true;
    }
    if (!frames_.GrabFrame(dst)) return false;
    // Counts successful grabs only; endOfStreamProblem takes this as the number of files read.
    ++framesRead_;
    return true;
  }

  std::string endOfStreamProblem() override {
    if (source_.type != capture::SourceDescription::Type::ImageSequence) return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    // A sequence may be numbered from 0 or from 1: when file 0 does not exist, counting starts at
    // 1. With ec given, a failed check counts as "not there" instead of throwing.
    const int first = fs::exists(capture::sequenceFileName(source_.location, 0), ec) ? 0 : 1;
    // With 5 frames read, the first missing number is 5 when counting from 0 and 6 when counting
    // from 1.
    const int missing = first + static_cast<int>(framesRead_);
    // A sequence reader stops at the first missing file; later ones would be lost unseen.
    for (int later = missing + 1; later <= missing + 100; ++later) {
      // Looks at the 100 numbers after the gap, for 6 those from 7 to 106, and reports the first
      // file found. If none is there, the sequence simply ended.
      if (!fs::exists(capture::sequenceFileName(source_.location, later), ec)) continue;
      return capture::sourceLabel(source_) + ": " + capture::sequenceFileName(source_.location, missing) +
             " is missing, so " + capture::sequenceFileName(source_.location, later) + " and later were not read";
    }
    return {};
  }

  int64_t lastFrameArrivalNs() const override { return frames_.lastFrameArrivalNs(); }

  bool canPull() const override { return pace_ == capture::Pace::AsFastAsDecoded; }
  PullStatus pullNext(int64_t& timestampNs, std::string& error) override {
    switch (frames_.pull(pulled_, timestampNs)) {
      case capture::FrameSource::Pulled::Frame:
        hasPulled_ = true;
        pulledWaiting_ = true;
        ++pulledCount_;
        ++framesRead_;
        return PullStatus::Frame;
      case capture::FrameSource::Pulled::EndOfStream:
        // A gap in a sequence turns the end of the stream into an error; a plain end leaves the
        // message empty.
        error = endOfStreamProblem();
        return error.empty() ? PullStatus::EndOfStream : PullStatus::Error;
      case capture::FrameSource::Pulled::Error:
        break;
    }
    error = frames_.lastError().message;
    return PullStatus::Error;
  }

  std::vector<CaptureModeInfo> modes() override {
    // The list is kept because currentMode and setMode count in it. Until this has run, the one
    // finds no mode and the other refuses every index.
    modes_ = frames_.listModes();
    std::vector<CaptureModeInfo> out;
    for (const capture::CameraMode& m : modes_) out.push_back({m.label()});
    return out;
  }
  int32_t currentMode() override {
    const std::optional<capture::CameraMode> current = frames_.currentMode();
    if (!current) return -1;
    const auto it = std::find(modes_.begin(), modes_.end(), *current);
    // A mode that is not in the list last given out is reported as -1, like an unknown one.
    return it == modes_.end() ? -1 : static_cast<int32_t>(it - modes_.begin());
  }
  std::string setMode(int32_t index) override {
    if (index < 0 || index >= static_cast<int32_t>(modes_.size())) return "no such capture mode";
    const capture::CaptureError e = frames_.setMode(modes_[static_cast<size_t>(index)]);
    return e.ok() ? std::string() : e.message;
  }
  std::vector<CaptureControlInfo> controls() override {
    std::vector<CaptureControlInfo> out;
    for (const capture::CameraControl& c : frames_.listControls())
      out.push_back({c.id, c.name, c.minimum, c.maximum, c.step, c.value,
                     c.type == capture::CameraControl::Type::Boolean});
    return out;
  }
  std::string setControl(uint32_t id, int32_t value) override {
    const capture::CaptureError e = frames_.setControl(id, value);
    return e.ok() ? std::string() : e.message;
  }

 private:
  capture::SourceDescription source_;
  capture::Pace pace_;
  capture::FrameSource frames_;
  std::vector<capture::CameraMode> modes_;
  Frame pulled_;
  bool hasPulled_ = false;
  bool pulledWaiting_ = false;
  int32_t pulledCount_ = 0;
  int64_t framesRead_ = 0;
};

}  // namespace

std::unique_ptr<FrameInput> makeFrameInput(const std::string& source, bool pullable, std::string& error) {
  const capture::Result<capture::SourceDescription> parsed = capture::parseSource(source);
  if (!parsed) {
    error = parsed.error().message;
    return nullptr;
  }
  using Type = capture::SourceDescription::Type;
  // Asking for pulling has an effect only on files and image sequences; every other type stays
  // live.
  const bool isFile = parsed->type == Type::File || parsed->type == Type::ImageSequence;
  return std::make_unique<GstFrameInput>(*parsed, pullable && isFile ? capture::Pace::AsFastAsDecoded
                                                                     : capture::Pace::Live);
}

}  // namespace quavomat::app
