#include "midi/outputs/WavRenderer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "midi/outputs/RecordFile.h"
#include "midi/outputs/Synth.h"
#include "midi/outputs/SynthEngine.h"

namespace quavomat::midi::outputs {
namespace {

constexpr int Channels = 2;
constexpr int BytesPerSample = 2;
constexpr int ChunkFrames = 1024;
constexpr long HeaderBytes = 44;

void putLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> wavHeader(uint32_t sampleRate, uint32_t dataBytes) {
  std::vector<uint8_t> h;
  const auto tag = [&h](const char* t) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("RIFF");
  putLittle(h, 36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  putLittle(h, 16, 4);
  putLittle(h, 1, 2);  // PCM
  putLittle(h, Channels, 2);
  putLittle(h, sampleRate, 4);
  putLittle(h, sampleRate * Channels * BytesPerSample, 4);
  putLittle(h, Channels * BytesPerSample, 2);
  putLittle(h, 8 * BytesPerSample, 2);
  tag("data");
  putLittle(h, dataBytes, 4);
  return h;
}

}  // namespace

struct WavRenderer::State {
  State(std::unique_ptr<SynthEngine> e, RecordFile f) : engine(std::move(e)), file(std::move(f)) {}

  std::unique_ptr<SynthEngine> engine;
  RecordFile file;
  ClockMs clockMs;
  WavOptions options;
  long long startMs = 0;
  long long frames = 0;
  bool finished = false;
  std::vector<int16_t> buffer = std::vector<int16_t>(ChunkFrames * Channels);
  std::vector<uint8_t> bytes;

  long long framesAt(long long ms) const {
    return static_cast<long long>(static_cast<double>(ms) * options.sampleRateHz / 1000.0);
  }

  void renderTo(long long targetFrames) {
    while (frames < targetFrames) {
      const int count = static_cast<int>(std::min<long long>(ChunkFrames, targetFrames - frames));
      // Interleaved stereo: left at even, right at odd positions.
      fluid_synth_write_s16(engine->synth.get(), count, buffer.data(), 0, 2, buffer.data(), 1, 2);
      bytes.resize(static_cast<size_t>(count) * Channels * BytesPerSample);
      for (size_t i = 0; i < bytes.size() / 2; ++i) {
        const auto sample = static_cast<uint16_t>(buffer[i]);
        bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
      }
      file.write(bytes);
      frames += count;
    }
  }

  void renderToNow() { renderTo(framesAt(clockMs() - startMs)); }
};

Result<std::unique_ptr<WavRenderer>> WavRenderer::open(const std::string& path, const std::string& soundfont,
                                                       ClockMs clockMs, WavOptions options) {
  if (options.sampleRateHz < 8000 || options.sampleRateHz > 96000) {
    return OutputError{"Sample rate " + std::to_string(options.sampleRateHz) + " Hz is outside 8000 .. 96000"};
  }
  Result<std::string> found = findSoundfont(soundfont);
  if (!found) return found.error();
  auto engine = SynthEngine::create(options.sampleRateHz, found.value());
  if (!engine) return engine.error();
  Result<RecordFile> file = RecordFile::create(path);
  if (!file) return file.error();
  auto state = std::make_unique<State>(std::move(engine.value()), std::move(file.value()));
  state->clockMs = std::move(clockMs);
  state->options = options;
  state->startMs = state->clockMs();
  state->file.write(wavHeader(0, 0));
  return std::unique_ptr<WavRenderer>(new WavRenderer(std::move(state)));
}

WavRenderer::WavRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {}

WavRenderer::~WavRenderer() {
  if (auto error = finish()) diagnose(error->message);
}

void WavRenderer::send(ShortMessage message) {
  if (state_->finished) return;
  state_->renderToNow();
  state_->engine->apply(message);
}

std::optional<OutputError> WavRenderer::finish() {
  State& s = *state_;
  if (s.finished) return std::nullopt;
  s.finished = true;
  s.renderToNow();
  s.renderTo(s.frames + s.framesAt(s.options.tailMs));
  const auto dataBytes = static_cast<uint32_t>(s.file.size() - HeaderBytes);
  s.file.patch(0, wavHeader(static_cast<uint32_t>(s.options.sampleRateHz), dataBytes));
  return s.file.commit();
}

long long WavRenderer::framesRendered() const { return state_->frames; }

}  // namespace quavomat::midi::outputs
