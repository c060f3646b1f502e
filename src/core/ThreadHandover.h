#pragma once
// ThreadSanitizer sees the locks and atomics of instrumented code only. Where a library built
// without it hands one of our objects from one thread to another through its own locks (GLib's
// thread pool and GStreamer's streaming threads, Qt's event queue), the hand-over is told to
// ThreadSanitizer here: handedOver where the object is passed on, takenOver where the other
// thread takes it up. In every other build these are nothing.

#if defined(__SANITIZE_THREAD__)
#define QUAVOMAT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUAVOMAT_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUAVOMAT_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace quavomat::handover {

// What this thread did to (or before) the object happens before what the thread that takes it
// over does next.
inline void handedOver([[maybe_unused]] const void* object) {
#ifdef QUAVOMAT_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(object));
#endif
}

inline void takenOver([[maybe_unused]] const void* object) {
#ifdef QUAVOMAT_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(object));
#endif
}

// A library's callback into the object on a thread of the library's: taken over on entry,
// handed back on return (to whoever stops the library's threads and then goes on with it).
class Visit {
 public:
  explicit Visit(const void* object) : object_(object) { takenOver(object_); }
  ~Visit() { handedOver(object_); }
  Visit(const Visit&) = delete;
  Visit& operator=(const Visit&) = delete;

 private:
  const void* object_;
};

}  // namespace quavomat::handover
