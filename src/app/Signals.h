#pragma once
// How the program stops on a signal. SIGINT, SIGTERM and SIGHUP (a closed terminal, a dropped
// ssh session) all ask for the normal shutdown, which silences the outputs and completes the
// recordings; SIGPIPE is ignored, so a reader of the log that goes away is a failed write, not
// the end of the program. The handler only sets a flag and writes a byte to a socket that the
// main thread watches, so every wait of the main thread can include it.

#include <atomic>
#include <chrono>

namespace quavomat::app {

void installSignalHandlers();

// Any thread.
bool stopRequested();
const std::atomic<bool>& stopFlag();

// The socket a byte arrives on for each signal: for a QSocketNotifier or poll(). Read it with
// drainSignalSocket().
int signalSocket();
void drainSignalSocket();

// The main thread waits for fd to be ready (POLLIN or POLLOUT, as events says), for up to
// timeout, and returns early when a stop is asked for. True when fd is ready.
bool waitUnlessStopped(int fd, short events, std::chrono::milliseconds timeout);

}  // namespace quavomat::app
