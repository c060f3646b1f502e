/*
 * Waits for the first data in a FIFO, then keeps a writer on it until another descriptor in the
 * process reads it. wait() opens both ends and starts a thread that scans for that other read end
 * by device and inode. released_ is never cleared, so an object serves one wait() and its
 * release().
 */
#include "app/SourceFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>

#include "app/Signals.h"

namespace quavomat::app {

SourceFifo::Outcome SourceFifo::wait(const std::string& path, const std::function<void()>& onWaiting) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return Outcome::NotAFifo;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  readEnd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (readEnd_ < 0) return Outcome::NotAFifo;  // the source reports why it cannot be read
  // A FIFO that never had a writer polls as neither readable nor hung up.
  pollfd p{readEnd_, POLLIN, 0};
  if (::poll(&p, 1, 0) == 0) {
    if (onWaiting) onWaiting();
    // False means a timeout or a stop, so the flag tells them apart. A day is 86,400,000 ms, which
    // fits the int that poll() takes.
    while (!waitUnlessStopped(readEnd_, POLLIN, std::chrono::hours(24)))
      if (stopRequested()) return Outcome::Interrupted;
  }
  int available = 0;
  // A hang-up without data also ends the wait above; no bytes to read then means Empty.
  if (::ioctl(readEnd_, FIONREAD, &available) != 0 || available == 0) return Outcome::Empty;
  // With O_NONBLOCK this open fails unless the FIFO has a reader, which readEnd_ already is.
  writeEnd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writeEnd_ >= 0) watcher_ = std::thread([this] { watchForTheDecoder(); });
  return Outcome::Ready;
}

// Every few milliseconds, looks through the process's open files for a read end that is not ours.
void SourceFifo::watchForTheDecoder() {
  while (!released_.load()) {
    if (DIR* fds = ::opendir("/proc/self/fd")) {
      bool opened = false;
      while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        struct stat info {};
        if (fd <= 2 || fd == readEnd_ || fd == writeEnd_.load() || fd == ::dirfd(fds)) continue;
        if (::fstat(fd, &info) != 0 || info.st_dev != device_ || info.st_ino != inode_) continue;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) opened = true;
      }
      ::closedir(fds);
      if (opened) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // exchange() leaves -1 behind, so this thread and release() cannot both close the same
  // descriptor.
  const int fd = writeEnd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void SourceFifo::release() {
  released_.store(true);
  if (watcher_.joinable()) watcher_.join();
  const int fd = writeEnd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (readEnd_ >= 0) ::close(readEnd_);
  readEnd_ = -1;
}

}  // namespace quavomat::app
