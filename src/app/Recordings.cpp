/*
 * Opens the files a run was asked to write, lends them out as sinks, and completes or discards
 * them at the end. open() creates only what the options name, so any member pointer may be null
 * and each use tests it first. begun_ decides the ending: until begin() succeeds, finish() and the
 * destructor both discard; afterwards only finish() completes the recordings.
 */
#include "app/Recordings.h"

#include <cstdio>

#include "app/Signals.h"
#include "midi/outputs/SmfRecorder.h"
#include "midi/outputs/WavRenderer.h"

namespace quavomat::app {
namespace {

void report(const std::string& message) {
  std::fprintf(stderr, "quavomat: %s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace

std::unique_ptr<Recordings> Recordings::open(const Options& options, midi::outputs::ClockMs sessionMs,
                                             capture::RecordingPace videoPace, std::string& error) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<Recordings> r(new Recordings);
  if (!options.midiLog.empty()) {
    r->log_ = std::make_unique<MidiLog>(options.midiLog);
    r->log_->setProblemHandler(report);
  }
  if (!options.record.empty()) {
    auto opened = midi::outputs::SmfRecorder::open(options.record, sessionMs);
    if (!opened) {
      error = opened.error().message;
      return nullptr;
    }
    r->smf_ = std::move(opened.value());
  }
  if (!options.wav.empty()) {
    auto opened = midi::outputs::WavRenderer::open(options.wav, options.soundfont, sessionMs,
                                                   midi::outputs::WavOptions{.gain = options.gain});
    if (!opened) {
      error = opened.error().message;
      return nullptr;  // the destructor discards the MIDI file
    }
    r->wav_ = std::move(opened.value());
  }
  if (!options.recordVideo.empty()) {
    auto opened = capture::VideoRecorder::open(options.recordVideo, videoPace);
    if (!opened) {
      error = opened.error().message;
      return nullptr;  // the destructor discards the others
    }
    r->video_ = std::move(opened.value());
  }
  return r;
}

Recordings::~Recordings() {
  // After finish() without a successful begin() this discards a second time, so each recorder's
  // discard() must bear being repeated.
  if (!begun_) discard();
}

void Recordings::discard() {
  if (smf_) smf_->discard();
  if (wav_) wav_->discard();
  if (video_) video_->discard();
}

// The pointers are borrowed: they hold only as long as this object lives.
std::vector<midi::MidiSink*> Recordings::sinks() const {
  std::vector<midi::MidiSink*> out;
  if (log_) out.push_back(log_.get());
  if (smf_) out.push_back(smf_.get());
  if (wav_) out.push_back(wav_.get());
  return out;
}

std::optional<std::string> Recordings::begin() {
  if (log_) {
    if (auto error = log_->begin(report)) {
      // A stop while waiting for a FIFO's reader is an interruption, not a failure.
      beginFailed_ = !stopRequested();
      // begun_ stays false here, so a log that does not open also costs the MIDI file, the WAV and
      // the video.
      return error;
    }
  }
  begun_ = true;
  return std::nullopt;
}

bool Recordings::finish() {
  // From here ok only ever turns false, and one failure does not stop the rest: if the video
  // fails, the MIDI file and the WAV are still completed.
  bool ok = !beginFailed_;
  if (!begun_) {
    discard();
    // True if begin() was never called or was interrupted, as no file failed then.
    return ok;
  }
  // The recordings are completed after the shutdown's silence, also after a signal.
  if (video_)
    if (const capture::CaptureError error = video_->finish(); !error.ok()) report(error.message), ok = false;
  if (smf_)
    if (const auto error = smf_->finish()) report(error->message), ok = false;
  if (wav_)
    if (const auto error = wav_->finish()) report(error->message), ok = false;
  // A failed log write was reported when it happened.
  if (log_ && !log_->ok()) ok = false;
  return ok;
}

}  // namespace quavomat::app
