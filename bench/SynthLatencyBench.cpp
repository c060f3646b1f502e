// Times the embedded synthesiser from a MIDI event to its first sample. For each JACK period a
// private JACK server with the dummy driver is started; the synthesiser opens on it exactly as the
// program opens it, and a probe client of this process listens to the synthesiser's left output.
// A note-on is stamped with jack_get_time() just before send(); the probe stamps the first sample
// above the threshold with the JACK time of that sample's frame. Between notes the note is
// released and the output must fall silent again.
//
// FluidSynth applies events between its 64-sample blocks. The offline part renders the same note
// without a driver, the event once on a block boundary (the sound's own onset) and once at every
// other position in a block (what the block adds when a render call is not a multiple of 64).
//
// Usage: synth_latency_bench [notes] [period...]   (defaults: 50 notes, periods 128 256)

#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PrivateJackd.h"
#include "core/ShortMessage.h"
#include "midi/outputs/Synth.h"
#include "midi/outputs/SynthEngine.h"

#include <fluidsynth.h>

extern char** environ;

namespace {

using namespace quavomat;
using Clock = std::chrono::steady_clock;

constexpr double SampleRateHz = 48000;
// -80 dBFS: well above what the reverb's tail leaves after the silence wait, and reached by the
// piano's attack within its first few samples.
constexpr float OnsetThreshold = 1e-4F;
constexpr float SilenceFloor = 1e-5F;

struct Probe {
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  std::atomic<bool> armed{false};
  std::atomic<bool> found{false};
  std::atomic<jack_time_t> onsetUs{0};
  std::atomic<uint32_t> onsetOffset{0};  // the onset's sample within its cycle
  std::atomic<uint32_t> quietCycles{0};  // consecutive cycles below the silence floor
  std::atomic<jack_time_t> lastCycleUs{0};
  std::atomic<jack_time_t> longestCycleGapUs{0};
};

int process(jack_nframes_t frames, void* arg) {
  auto& p = *static_cast<Probe*>(arg);
  const auto* samples = static_cast<const float*>(jack_port_get_buffer(p.in, frames));
  const jack_nframes_t cycleStart = jack_last_frame_time(p.client);
  const jack_time_t now = jack_get_time();
  const jack_time_t last = p.lastCycleUs.exchange(now);
  if (last != 0 && now - last > p.longestCycleGapUs.load()) p.longestCycleGapUs = now - last;
  float peak = 0;
  for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(samples[i]));
  p.quietCycles = peak < SilenceFloor ? p.quietCycles + 1 : 0;
  if (!p.armed || p.found) return 0;
  for (jack_nframes_t i = 0; i < frames; ++i) {
    if (std::fabs(samples[i]) >= OnsetThreshold) {
      p.onsetUs = jack_frames_to_time(p.client, cycleStart + i);
      p.onsetOffset = i;
      p.found = true;
      break;
    }
  }
  return 0;
}

using quavomat::bench::Jackd;
using quavomat::bench::waitFor;

struct Figures {
  double medianMs = 0, p99Ms = 0, maxMs = 0, minMs = 0;
};

Figures summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  return {at(0.5), at(0.99), ms.back(), ms.front()};
}

// Samples from an event at sample `at` of a 64-sample block to the first sample above the
// threshold. FluidSynth keeps its block position across calls: `rendered` tracks it.
int offlineOnset(midi::outputs::SynthEngine& engine, int at, long& rendered) {
  std::vector<float> left(4096), right(4096);
  const auto render = [&](int frames) {
    fluid_synth_write_float(engine.synth.get(), frames, left.data(), 0, 1, right.data(), 0, 1);
    rendered += frames;
  };
  engine.apply(midi::controlChange(0, midi::ControllerAllSoundOff, 0));
  for (int i = 0; i < 48; ++i) render(1024);  // the reverb's tail runs out
  render(static_cast<int>((64 - rendered % 64) % 64) + at);
  engine.apply(midi::noteOn(0, 60, 100));
  render(4096);
  for (int i = 0; i < 4096; ++i)
    if (std::fabs(left[static_cast<size_t>(i)]) >= OnsetThreshold) return i;
  return -1;
}

void quiet(const char*) {}

bool measureOffline() {
  auto soundfont = midi::outputs::findSoundfont();
  if (!soundfont) return false;
  auto engine = midi::outputs::SynthEngine::create(SampleRateHz, soundfont.value(), midi::outputs::DefaultGain);
  if (!engine) {
    std::fprintf(stderr, "synthesiser: %s\n", engine.error().message.c_str());
    return false;
  }
  long rendered = 0;
  // The first note after loading starts later than the rest; the JACK runs below start with it.
  const int first = offlineOnset(*engine.value(), 0, rendered);
  const int own = offlineOnset(*engine.value(), 0, rendered);
  int worst = 0;
  double sum = 0;
  for (int at = 1; at < 64; ++at) {
    const int added = offlineOnset(*engine.value(), at, rendered) - own;
    worst = std::max(worst, added);
    sum += added;
  }
  std::printf("offline: the sound's own onset (note-on on a block boundary) %d samples (%.2f ms), %d for the first "
              "note after loading; an event inside a 64-sample block waits %.1f samples on average, %d at most "
              "(%.2f ms)\n",
              own, own * 1000.0 / SampleRateHz, first, sum / 63, worst, worst * 1000.0 / SampleRateHz);
  return own >= 0;
}

bool measure(int period, int notes) {
  const std::string server = "quavomat-synthlat-" + std::to_string(getpid()) + "-" + std::to_string(period);
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  Jackd jackd(server, period);
  if (!jackd.started()) {
    std::fprintf(stderr, "jackd could not be started\n");
    return false;
  }
  Probe probe;
  // Polling for the server to come up makes the JACK library complain on every try. (openSynth
  // puts the default printer back when it returns.)
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  waitFor([&] {
    jack_status_t status;
    probe.client = jack_client_open("synthlat-probe", JackNoStartServer, &status);
    return probe.client != nullptr;
  }, std::chrono::seconds(10));
  if (!probe.client) {
    std::fprintf(stderr, "JACK server %s did not come up\n", server.c_str());
    return false;
  }
  const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> client(probe.client, jack_client_close);
  probe.in = jack_port_register(probe.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(probe.client, process, &probe);
  if (!probe.in || jack_activate(probe.client) != 0) {
    std::fprintf(stderr, "the probe client could not start\n");
    return false;
  }

  auto synth = midi::outputs::openSynth({.audioPeriodFrames = period, .driver = "jack"});
  if (!synth) {
    std::fprintf(stderr, "synthesiser: %s\n", synth.error().message.c_str());
    return false;
  }
  if (jack_connect(probe.client, "Quavomat-synth:left", "synthlat-probe:in") != 0) {
    std::fprintf(stderr, "Quavomat-synth:left could not be connected to the probe\n");
    return false;
  }
  midi::MidiSink& sink = *synth.value();
  sink.send(midi::programChange(0, 0));

  std::vector<double> latencyMs;
  std::vector<uint32_t> offsets;
  offsets.reserve(static_cast<size_t>(notes));
  int missed = 0, noisy = 0;
  for (int n = 0; n < notes; ++n) {
    // Silence first, for 50 ms worth of cycles, so that the onset is this note's.
    const uint32_t quiet = static_cast<uint32_t>(std::ceil(0.05 * SampleRateHz / period));
    if (!waitFor([&] { return probe.quietCycles >= quiet; }, std::chrono::seconds(5))) ++noisy;
    // A random phase against the cycle, as a frame's note-on has in the program.
    std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 10000));
    probe.found = false;
    probe.armed = true;
    const jack_time_t sentUs = jack_get_time();
    sink.send(midi::noteOn(0, 60, 100));
    if (waitFor([&] { return probe.found.load(); }, std::chrono::seconds(1))) {
      latencyMs.push_back(static_cast<double>(static_cast<int64_t>(probe.onsetUs - sentUs)) / 1000.0);
      offsets.push_back(probe.onsetOffset);
    } else {
      ++missed;
    }
    probe.armed = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    sink.send(midi::noteOff(0, 60));
    sink.send(midi::controlChange(0, midi::ControllerAllSoundOff, 0));
  }
  // Read last: JACK recomputes latencies some time after a connection.
  jack_latency_range_t device{};
  if (jack_port_t* out = jack_port_by_name(probe.client, "Quavomat-synth:left")) {
    jack_port_get_latency_range(out, JackPlaybackLatency, &device);
  }
  if (latencyMs.empty()) {
    std::fprintf(stderr, "period %d: no onset seen in %d notes\n", period, notes);
    return false;
  }
  const Figures f = summarise(latencyMs);
  const auto [minOffset, maxOffset] = std::minmax_element(offsets.begin(), offsets.end());
  const double periodMs = period * 1000.0 / SampleRateHz;
  std::printf("period %4d (%.2f ms): event to first sample, %zu notes: median %.2f ms, p99 %.2f ms, max %.2f ms, "
              "min %.2f ms; onset at sample %u..%u of its cycle\n",
              period, periodMs, latencyMs.size(), f.medianMs, f.p99Ms, f.maxMs, f.minMs, *minOffset, *maxOffset);
  std::printf("             output latency JACK reports for Quavomat-synth:left %u..%u frames (%.2f ms); "
              "event to sound at the device: median %.2f ms, max %.2f ms; longest cycle gap %.2f ms\n",
              device.min, device.max, device.max * 1000.0 / SampleRateHz, f.medianMs + device.max * 1000.0 / SampleRateHz,
              f.maxMs + device.max * 1000.0 / SampleRateHz, static_cast<double>(probe.longestCycleGapUs.load()) / 1000.0);
  if (missed || noisy) std::printf("             %d notes without an onset, %d not preceded by silence\n", missed, noisy);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 50;
  std::vector<int> periods;
  for (int i = 2; i < argc; ++i) periods.push_back(std::atoi(argv[i]));
  if (periods.empty()) periods = {128, 256};
  if (notes < 1) {
    std::fprintf(stderr, "usage: synth_latency_bench [notes] [period...]\n");
    return 2;
  }
  bool ok = measureOffline();
  for (int period : periods) ok = measure(period, notes) && ok;
  return ok ? 0 : 1;
}
