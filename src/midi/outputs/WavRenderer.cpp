/*
 * Plays timed MIDI messages through a software synthesiser on a thread of its own and streams the
 * sound to a file. The sender's calls stamp each message with the milliseconds since opening and
 * queue it; the thread takes the queue in order, renders up to each stamp and then applies the
 * message. The queue and the end and abandon flags are shared under one mutex, while the engine
 * and the file belong to the thread until it is joined. Ending therefore joins first, then
 * completes the header and commits.
 */
#include "midi/outputs/WavRenderer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/RecordFile.h"
#include "midi/outputs/Limiter.h"
#include "midi/outputs/Synth.h"
#include "midi/outputs/SynthEngine.h"
#include "midi/outputs/WavHeader.h"

namespace quavomat::midi::outputs {
namespace {

constexpr int Channels = 2;
constexpr int BytesPerSample = 2;
// Also the size of the sample buffers in State, so no block asked of the engine may be larger.
constexpr int ChunkFrames = 1024;
// Messages waiting for the renderer. A live run never comes near it (rendering is far faster than
// real time); a file read faster than real time waits for the renderer instead of piling up.
constexpr size_t MaxPending = 1024;

struct Timed {
  long long ms;
  ShortMessage message;
};

}  // namespace

struct WavRenderer::State {
  State(std::unique_ptr<SynthEngine> e, RecordFile f) : engine(std::move(e)), file(std::move(f)) {}

  // Owned by the rendering thread while it runs.
  std::unique_ptr<SynthEngine> engine;
  RecordFile file;
  WavOptions options;
  long long frames = 0;
  std::vector<float> left = std::vector<float>(ChunkFrames);
  std::vector<float> right = std::vector<float>(ChunkFrames);
  S16Converter converter;
  std::vector<int16_t> buffer = std::vector<int16_t>(ChunkFrames * Channels);
  std::vector<uint8_t> bytes;

  // The sender's side.
  ClockMs clockMs;
  long long startMs = 0;
  bool finished = false;

  // Between the two.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable room;
  std::deque<Timed> pending;
  std::optional<long long> endMs;  // set by finish(): render to it, then the tail
  bool abandon = false;            // set by discard()
  std::atomic<long long> framesDone{0};
  std::thread renderer;

  // Computed from the time since opening, not from the previous message, so the fraction cut off
  // never adds up: at 44100 Hz, 1 ms is 44 frames and 10 ms is 441.
  long long framesAt(long long ms) const {
    return static_cast<long long>(static_cast<double>(ms) * options.sampleRateHz / 1000.0);
  }

  // Does nothing when the target is already reached, as for a second message at the same time.
  // From 0 to 2500 it renders blocks of 1024, 1024 and 452 frames.
  void renderTo(long long targetFrames) {
    while (frames < targetFrames) {
      if (options.beforeEachBlock) options.beforeEachBlock();
      const int count = static_cast<int>(std::min<long long>(ChunkFrames, targetFrames - frames));
      // Through the live output's limiter, then to interleaved stereo: left at even, right at odd
      // positions.
      engine->render(left.data(), right.data(), count);
      converter.convert(left.data(), right.data(), count, buffer.data());
      bytes.resize(static_cast<size_t>(count) * Channels * BytesPerSample);
      for (size_t i = 0; i < bytes.size() / 2; ++i) {
        // WAV wants the low byte first, whatever the machine's order: -2 is 0xFFFE and goes out as
        // FE, FF.
        const auto sample = static_cast<uint16_t>(buffer[i]);
        bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
      }
      file.write(bytes);
      frames += count;
      framesDone.store(frames, std::memory_order_relaxed);
    }
  }

  // The rendering thread: each message at its time, then the end and the tail.
  void run() {
    for (;;) {
      std::optional<Timed> next;
      long long end = 0;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return abandon || !pending.empty() || endMs; });
        // Abandoning wins over queued messages, and those win over the end, so finish() loses
        // nothing already sent.
        if (abandon) return;
        if (!pending.empty()) {
          next = pending.front();
          pending.pop_front();
          // The one sender can be waiting only when the queue was full, so the step from 1024 to
          // 1023 is the only one that needs a signal.
          if (pending.size() + 1 == MaxPending) room.notify_one();
        } else {
          end = *endMs;
        }
      }
      if (!next) {
        renderTo(framesAt(end));
        // The tail counts from the frames already rendered: 2000 ms at 48000 Hz adds 96000.
        renderTo(frames + framesAt(options.tailMs));
        return;
      }
      renderTo(framesAt(next->ms));
      engine->apply(next->message);
    }
  }

  void post(Timed timed) {
    {
      std::unique_lock lock(mutex);
      room.wait(lock, [this] { return pending.size() < MaxPending; });
      pending.push_back(timed);
    }
    wake.notify_one();
  }
};

Result<std::unique_ptr<WavRenderer>> WavRenderer::open(const std::string& path, const std::string& soundfont,
                                                       ClockMs clockMs, WavOptions options) {
  if (options.sampleRateHz < 8000 || options.sampleRateHz > 96000) {
    return OutputError{"Sample rate " + std::to_string(options.sampleRateHz) + " Hz is outside 8000 .. 96000"};
  }
  Result<std::string> found = findSoundfont(soundfont);
  if (!found) return found.error();
  auto engine = SynthEngine::create(options.sampleRateHz, found.value(), options.gain);
  if (!engine) return engine.error();
  auto file = RecordFile::create(path);
  if (!file) return OutputError{file.error()};
  auto state = std::make_unique<State>(std::move(engine.value()), std::move(file.value()));
  state->clockMs = std::move(clockMs);
  state->options = std::move(options);
  state->startMs = state->clockMs();
  // Holds the header's place so that the samples start after it; finish() overwrites it once the
  // size is known.
  state->file.write(wavHeader(0, Channels, 0));
  State* s = state.get();
  // The thread starts last, once everything it reads is set. Its plain pointer stays good because
  // moving the unique_ptr leaves the State where it is.
  state->renderer = std::thread([s] { s->run(); });
  return std::unique_ptr<WavRenderer>(new WavRenderer(std::move(state)));
}

WavRenderer::WavRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {}

WavRenderer::~WavRenderer() {
  if (auto error = finish()) remark(error->message);
}

void WavRenderer::send(ShortMessage message) {
  State& s = *state_;
  if (s.finished) return;
  s.post({s.clockMs() - s.startMs, message});
}

std::optional<OutputError> WavRenderer::finish() {
  State& s = *state_;
  if (s.finished) return std::nullopt;
  s.finished = true;
  {
    std::lock_guard lock(s.mutex);
    s.endMs = s.clockMs() - s.startMs;
  }
  s.wake.notify_one();
  // The file's size is final, and the file free for this thread to use, only after the join.
  s.renderer.join();
  const auto dataBytes = static_cast<uint64_t>(s.file.size() - WavHeaderBytes);
  s.file.patch(0, wavHeader(static_cast<uint32_t>(s.options.sampleRateHz), Channels, dataBytes));
  if (auto error = s.file.commit()) return OutputError{*error};
  return std::nullopt;
}

void WavRenderer::discard() {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  {
    std::lock_guard lock(s.mutex);
    s.abandon = true;
  }
  s.wake.notify_one();
  s.renderer.join();
  s.file.discard();
}

// Relaxed order is enough for a progress count that guards no other data.
long long WavRenderer::framesRendered() const { return state_->framesDone.load(std::memory_order_relaxed); }

}  // namespace quavomat::midi::outputs
