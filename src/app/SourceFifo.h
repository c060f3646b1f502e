#pragma once
// A FIFO named as the source. Opening one for reading blocks until a program opens it for
// writing, inside GStreamer, where a signal cannot end the wait; so the program waits first, here,
// where a signal can. Then it holds a write end of its own until the decoder has opened the FIFO
// (a writer that wrote a little and left would otherwise leave that open blocked), and lets go
// of it at once after, so that the decoder sees the end of the writer's data. Main thread.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <sys/types.h>

namespace quavomat::app {

class SourceFifo {
 public:
  enum class Outcome { NotAFifo, Ready, Interrupted, Empty };

  SourceFifo() = default;
  ~SourceFifo() { release(); }
  SourceFifo(const SourceFifo&) = delete;
  SourceFifo& operator=(const SourceFifo&) = delete;

  // For a path that is a FIFO: waits until a program has written into it (Ready), the stop
  // signal (Interrupted) or the writer closing it without writing (Empty). onWaiting is called
  // once if there is no writer yet.
  Outcome wait(const std::string& path, const std::function<void()>& onWaiting);
  // Once the source has started (or failed to): the end of the writer's data is seen again.
  void release();

 private:
  void watchForTheDecoder();

  int readEnd_ = -1;
  std::atomic<int> writeEnd_{-1};
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::atomic<bool> released_{false};
  std::thread watcher_;
};

}  // namespace quavomat::app
