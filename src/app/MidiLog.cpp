#include "app/MidiLog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/Signals.h"

namespace quavomat::app {

namespace {

constexpr auto ReaderPoll = std::chrono::milliseconds(100);

}  // namespace

MidiLog::~MidiLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> MidiLog::begin(const std::function<void(const std::string&)>& onWaiting) {
  if (fd_ >= 0) return std::nullopt;
  struct stat info {};
  through_ = ::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
  if (through_) {
    // Opening a FIFO for writing blocks until it has a reader; without O_NONBLOCK a signal
    // could not end that wait.
    bool told = false;
    while ((fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
      if (!told && onWaiting) onWaiting("waiting for a program to read the MIDI log '" + path_ + "'");
      told = true;
      waitUnlessStopped(signalSocket(), POLLIN, ReaderPoll);
      if (stopRequested()) return "the MIDI log '" + path_ + "' had no reader before the stop";
    }
  } else {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd_ < 0) return "cannot create MIDI log '" + path_ + "': " + std::strerror(errno);
  std::string kept;
  kept.swap(pending_);
  writeOut(kept);
  return std::nullopt;
}

void MidiLog::fail(const std::string& cause) {
  if (!ok_) return;
  ok_ = false;
  if (onProblem_) onProblem_("writing the MIDI log '" + path_ + "' failed: " + cause + "; the log ends here");
}

void MidiLog::writeOut(const std::string& text) {
  size_t done = 0;
  while (ok_ && done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
    } else if (n < 0 && errno == EAGAIN && through_) {
      // A reader that is slow to read holds the run up, as a pipe does, but not past a signal.
      if (!waitUnlessStopped(fd_, POLLOUT, std::chrono::hours(24)))
        fail("its reader stopped reading");
    } else {
      fail(n < 0 ? std::strerror(errno) : "nothing was written");
    }
  }
}

void MidiLog::send(midi::ShortMessage message) {
  if (!ok_) return;
  const long long k = counter_ ? static_cast<long long>(counter_()) : 0;
  std::string line = std::to_string(k) + ' ' + midi::hexText(message) + '\n';
  if (fd_ < 0) {
    pending_ += line;
    return;
  }
  // One write per line: a monitor shows what went out, and a crash loses nothing written.
  writeOut(line);
}

}  // namespace quavomat::app
