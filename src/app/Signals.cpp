/*
 * Turns signals into an atomic flag and a byte on a non-blocking socket pair, so that a poll() can
 * wake for them. onSignal() writes to sockets[1]. The waiting side uses sockets[0], which stays -1
 * until installSignalHandlers() has made the pair.
 */
#include "app/Signals.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace quavomat::app {
namespace {

int sockets[2] = {-1, -1};
std::atomic<bool> stopping{false};

void onSignal(int) {
  // write() may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  stopping.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(sockets[1], &byte, 1);
  errno = saved;
}

}  // namespace

void installSignalHandlers() {
  if (sockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) != 0) {
    sockets[0] = sockets[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool stopRequested() { return stopping.load(); }
const std::atomic<bool>& stopFlag() { return stopping; }

int signalSocket() { return sockets[0]; }

void drainSignalSocket() {
  char bytes[64];
  while (::read(sockets[0], bytes, sizeof bytes) > 0) {
  }
}

bool waitUnlessStopped(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{fd, events, 0}, {sockets[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!stopRequested()) {
    // Worked out again on each turn, so an interrupted poll() does not prolong the wait. Less than
    // a millisecond left counts as 0, which still polls once without blocking.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    const int n = ::poll(fds, sockets[0] < 0 ? 1 : 2, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && fds[0].revents != 0) return true;
  }
  return false;
}

}  // namespace quavomat::app
