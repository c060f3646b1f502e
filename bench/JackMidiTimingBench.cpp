// Where within the JACK cycle the program's MIDI events land. A private JACK server with the
// dummy driver is started; a reader client of this process records each event it receives at
// its frame time (jack_last_frame_time + the event's offset in the cycle), and the program's own
// port (openPort, exactly as `--midi midi-timing` opens it) sends note-ons at a random phase
// against the cycle, each stamped with jack_frame_time() just before send(). The figure is the
// delay from that stamp to the delivered frame time: its spread is the jitter a listener hears.
//
// Usage: jack_midi_timing_bench [messages] [period]   (defaults: 500 messages, period 256)

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PrivateJackd.h"
#include "core/ShortMessage.h"
#include "midi/outputs/Ports.h"

extern char** environ;

namespace {

using namespace quavomat;
using Clock = std::chrono::steady_clock;

constexpr double SampleRateHz = 48000;
constexpr size_t MaxEvents = 1 << 16;

struct Reader {
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  std::array<jack_nframes_t, MaxEvents> frameTime{};
  std::array<uint16_t, MaxEvents> tag{};  // note and velocity: which message it was
  std::atomic<size_t> count{0};
};

// JACK's process thread: only the preallocated arrays and the count.
int process(jack_nframes_t frames, void* arg) {
  auto& r = *static_cast<Reader*>(arg);
  void* buffer = jack_port_get_buffer(r.in, frames);
  const jack_nframes_t cycleStart = jack_last_frame_time(r.client);
  size_t n = r.count.load(std::memory_order_relaxed);
  const uint32_t events = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < events && n < MaxEvents; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3) continue;
    r.frameTime[n] = cycleStart + event.time;
    r.tag[n] = static_cast<uint16_t>(event.buffer[1] | event.buffer[2] << 8);
    ++n;
  }
  r.count.store(n, std::memory_order_release);
  return 0;
}

using quavomat::bench::Jackd;
using quavomat::bench::waitFor;

void quiet(const char*) {}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 500;
  const int period = argc > 2 ? std::atoi(argv[2]) : 256;
  if (messages < 1 || messages > 128 * 127 || period < 16) {
    std::fprintf(stderr, "usage: jack_midi_timing_bench [messages 1..16256] [period]\n");
    return 2;
  }
  const std::string server = "quavomat-miditiming-" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  Jackd jackd(server, period);
  if (!jackd.started()) {
    std::fprintf(stderr, "jackd could not be started\n");
    return 1;
  }
  static Reader reader;
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  waitFor([&] {
    jack_status_t status;
    reader.client = jack_client_open("midi-timing", JackNoStartServer, &status);
    return reader.client != nullptr;
  }, std::chrono::seconds(10));
  if (!reader.client) {
    std::fprintf(stderr, "JACK server %s did not come up\n", server.c_str());
    return 1;
  }
  const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> client(reader.client, jack_client_close);
  reader.in = jack_port_register(reader.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(reader.client, process, &reader);
  if (!reader.in || jack_activate(reader.client) != 0) {
    std::fprintf(stderr, "the reader client could not start\n");
    return 1;
  }
  auto port = midi::outputs::openPort("midi-timing:in");
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().message.c_str());
    return 1;
  }
  midi::outputs::PortSink& sink = *port.value();

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pauseUs(0, 8000);
  std::vector<jack_nframes_t> sent(static_cast<size_t>(messages));
  for (int i = 0; i < messages; ++i) {
    // A random phase against the cycle, as a frame's note-on has in the program.
    std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
    sent[static_cast<size_t>(i)] = jack_frame_time(reader.client);
    sink.send(midi::noteOn(0, i % 128, 1 + i / 128));
  }
  sink.drain();
  waitFor([&] { return reader.count.load() >= static_cast<size_t>(messages); }, std::chrono::seconds(2));

  const size_t received = reader.count.load(std::memory_order_acquire);
  std::vector<int64_t> delays;
  size_t outOfOrder = 0;
  for (size_t k = 0; k < received; ++k) {
    const int note = reader.tag[k] & 0x7F, velocity = reader.tag[k] >> 8;
    const size_t i = static_cast<size_t>((velocity - 1) * 128 + note);
    if (i != k) ++outOfOrder;
    if (i < sent.size()) delays.push_back(static_cast<int32_t>(reader.frameTime[k] - sent[i]));
  }
  if (delays.empty()) {
    std::fprintf(stderr, "no event arrived\n");
    return 1;
  }
  std::sort(delays.begin(), delays.end());
  const auto at = [&](double q) {
    return delays[std::min(delays.size() - 1, static_cast<size_t>(q * static_cast<double>(delays.size())))];
  };
  const auto ms = [](int64_t frames) { return static_cast<double>(frames) * 1000.0 / SampleRateHz; };
  const int64_t lo = delays.front(), mid = at(0.5), p99 = at(0.99), hi = delays.back();
  std::printf("period %d (%.2f ms), %zu of %d events, %zu out of order; send to delivered frame time:\n", period,
              ms(period), received, messages, outOfOrder);
  std::printf("  frames: min %lld, median %lld, p99 %lld, max %lld, spread %lld\n", static_cast<long long>(lo),
              static_cast<long long>(mid), static_cast<long long>(p99), static_cast<long long>(hi),
              static_cast<long long>(hi - lo));
  std::printf("  ms:     min %.2f, median %.2f, p99 %.2f, max %.2f, spread %.2f\n", ms(lo), ms(mid), ms(p99), ms(hi),
              ms(hi - lo));
  return received == static_cast<size_t>(messages) && outOfOrder == 0 ? 0 : 1;
}
