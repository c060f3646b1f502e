#pragma once
// Real peers for the output tests: child processes (jackd, jack_midi_dump, fluidsynth, Python),
// a private JACK server with the dummy driver, and a WAV reader.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "midi/outputs/Synth.h"

extern char** environ;

namespace quavomat::midi::outputs::test {

// As the program's main() does, before any thread starts: no test starts a JACK server by
// probing for one.
inline const bool JackNeverStartedByProbing = (keepJackFromStartingServers(), true);

// A child process, optionally with its standard output on a pipe that we read line by line.
class Process {
 public:
  enum class Output { Inherit, Pipe, Discard };

  Process(std::vector<std::string> argv, Output output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (output == Output::Pipe) {
      if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
      // These actions run in the child in this order: the write end first becomes its standard
      // output, then both original descriptors are closed. Standard error stays as inherited.
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      posix_spawn_file_actions_addclose(&actions, fds[0]);
      posix_spawn_file_actions_addclose(&actions, fds[1]);
    } else if (output == Output::Discard) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    // The pointers refer into argv's own strings, so argv must stay unchanged until the spawn
    // returns.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (output == Output::Pipe) {
      // While the parent holds a copy of the write end, read cannot report end of file after the
      // child exits.
      close(fds[1]);
      readFd_ = fds[0];
    }
  }
  ~Process() {
    stop();
    if (readFd_ >= 0) close(readFd_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of output; none once the guard runs out or the pipe closes.
  std::optional<std::string> readLine(std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
      // Buffered lines are served before the pipe is touched: one read can bring several, and what
      // follows the newline stays in pending_ for the next call. Text without a final newline is
      // not returned.
      const auto end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      // Recomputed on every round, so that output arriving in small pieces cannot stretch the wait
      // beyond guard.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{readFd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = read(readFd_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Reaps the child once and keeps the result for later calls. A child killed by a signal gives
  // 128 plus the signal number, as in a shell: SIGTERM, 15, gives 143.
  int wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    // The system may reuse the id of a reaped process; clearing it keeps stop from signalling a
    // stranger.
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    wait();
  }

 private:
  pid_t pid_ = -1;
  int readFd_ = -1;
  int status_ = -1;
  std::string pending_;
};

inline int run(std::vector<std::string> argv) { return Process(std::move(argv), Process::Output::Discard).wait(); }

// Reads before waiting: a child with more output than the pipe holds would otherwise block in its
// write and never exit.
inline std::string runForOutput(std::vector<std::string> argv) {
  Process p(std::move(argv), Process::Output::Pipe);
  std::string all;
  while (auto line = p.readLine()) all += *line + "\n";
  p.wait();
  return all;
}

// Polls a condition that another process makes true; a bounded wait, not a timing check.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A JACK server of our own with the dummy driver, under a name no other test uses. Every JACK
// client of this process and of its children finds it through JACK_DEFAULT_SERVER.
class JackServer {
 public:
  JackServer() : name_("quavomat-test-" + std::to_string(getpid()) + "-" + std::to_string(counter()++)) {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    start();
  }
  bool ready() const { return ready_; }
  void stop() { jackd_->stop(); }
  // The same server again after stop(): under its name, which frees the entry the stopped one
  // left in /dev/shm.
  bool restart() {
    jackd_->stop();
    start();
    return ready_;
  }
  bool hasPort(const std::string& port) const {
    const std::string ports = runForOutput({"jack_lsp"});
    return ports.find(port + "\n") != std::string::npos;
  }

 private:
  void start() {
    jackd_ = std::make_unique<Process>(
        // Synchronous: without real-time threads a late reader would otherwise miss a cycle's buffer.
        std::vector<std::string>{"jackd", "-S", "-n", name_, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"},
        Process::Output::Discard);
    ready_ = eventually([] { return run({"jack_lsp"}) == 0; });
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string name_;
  std::unique_ptr<Process> jackd_;
  bool ready_ = false;
};

struct Wav {
  int sampleRate = 0;
  int channels = 0;
  std::vector<int16_t> left;   // the first channel
  std::vector<int16_t> right;  // the second, if there is one

  double seconds() const { return sampleRate ? static_cast<double>(left.size()) / sampleRate : 0; }
  double peak(double fromS, double toS) const {
    double p = 0;
    for (size_t i = index(fromS); i < index(toS); ++i) p = std::max(p, std::abs(static_cast<double>(left[i])));
    return p;
  }
  double rightPeak(double fromS, double toS) const {
    double p = 0;
    // right is empty for a mono file; the bound then becomes 0 and so does the peak.
    for (size_t i = index(fromS); i < std::min(index(toS), right.size()); ++i)
      p = std::max(p, std::abs(static_cast<double>(right[i])));
    return p;
  }
  // The strongest frequency between loHz and hiHz in the window, scanned in 0.5 Hz steps.
  double strongestHz(double fromS, double toS, double loHz, double hiHz) const {
    double best = 0, bestPower = -1;
    const size_t a = index(fromS), b = index(toS);
    for (double f = loHz; f <= hiHz; f += 0.5) {
      // Correlates the samples with a cosine and a sine at f; the sum of both squares does not
      // depend on the tone's phase. At 48000 Hz, f = 440 gives w of about 0.0576 radians a sample.
      const double w = 2 * M_PI * f / sampleRate;
      double re = 0, im = 0;
      for (size_t i = a; i < b; ++i) {
        re += left[i] * std::cos(w * static_cast<double>(i));
        im += left[i] * std::sin(w * static_cast<double>(i));
      }
      const double power = re * re + im * im;
      if (power > bestPower) bestPower = power, best = f;
    }
    return best;
  }
  // Keeps the index between 0 and left.size(): at 48000 Hz, 0.5 s gives 24000, a negative time 0,
  // and a time past the end the length.
  size_t index(double s) const {
    return std::min(left.size(), static_cast<size_t>(std::max(0.0, s) * sampleRate));
  }
};

// Reads a 16-bit PCM WAV, walking its chunks; throws on anything else.
inline Wav readWav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u32 = [&b](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
  const auto u16 = [&b](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") throw std::runtime_error("not a WAV: " + path.string());
  Wav wav;
  int bits = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      // Offsets count from the chunk's id, 8 bytes before its contents, so the channel count sits
      // at 2 within them, the rate at 4 and the bits at 14.
      wav.channels = u16(at + 10);
      wav.sampleRate = static_cast<int>(u32(at + 12));
      bits = u16(at + 22);
    } else if (id == "data") {
      // bits is still 0 if data comes before fmt, so that order is refused too.
      if (bits != 16 || wav.channels < 1) throw std::runtime_error("not 16-bit PCM: " + path.string());
      const size_t frameBytes = 2u * static_cast<size_t>(wav.channels);
      // A size reaching past the file is cut to what is there, and an incomplete last frame is
      // dropped.
      const size_t end = std::min(b.size(), at + 8 + size);
      for (size_t i = at + 8; i + frameBytes <= end; i += frameBytes) {
        wav.left.push_back(static_cast<int16_t>(u16(i)));
        if (wav.channels > 1) wav.right.push_back(static_cast<int16_t>(u16(i + 2)));
      }
    }
    // Chunks are padded to an even length that size does not count: size 5 moves on by 8 + 5 + 1 =
    // 14 bytes.
    at += 8 + size + (size & 1);
  }
  return wav;
}

// Removed with everything in it when the test process ends.
inline std::filesystem::path freshDirectory(const std::string& name) {
  struct Made {
    std::vector<std::filesystem::path> dirs;
    ~Made() {
      std::error_code ignored;
      for (const auto& dir : dirs) std::filesystem::remove_all(dir, ignored);
    }
  };
  static Made made;
  const auto dir = std::filesystem::temp_directory_path() / ("quavomat-" + name + "-" + std::to_string(getpid()));
  made.dirs.push_back(dir);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline const std::string TestSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

}  // namespace quavomat::midi::outputs::test
