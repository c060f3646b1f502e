/*
 * Passes log lines from FluidSynth and libjack to a handler or standard error, one at a time. The
 * hooks install callbacks in the libraries; these prefix each line and call diagnose(), which
 * picks the destination. FluidSynth's error lines also go to the innermost capture on the thread
 * that logs them. One mutex covers the handler and the writing, another the hook counts.
 */
#include "midi/outputs/Diagnostics.h"

#include <fluidsynth.h>
#include <jack/jack.h>

#include <iostream>
#include <mutex>
#include <string>

namespace quavomat::midi::outputs {

void appendFluidError(std::string_view line);

namespace {

std::mutex& handlerMutex() {
  static std::mutex mutex;
  return mutex;
}

DiagnosticsHandler& handler() {
  static DiagnosticsHandler instance;
  return instance;
}

thread_local FluidErrorCapture* currentCapture = nullptr;

constexpr int fluidLevels[] = {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG};

void fluidLog(int level, const char* message, void*) {
  std::string line = "fluidsynth: ";
  line += message ? message : "";
  // Lower levels are graver, so this takes panics and errors. The capture gets the text without
  // the prefix.
  if (level <= FLUID_ERR) appendFluidError(message ? message : "");
  // Debug output is for FluidSynth's own developers; keep ours readable.
  if (level != FLUID_DBG) diagnose(line);
}

void jackError(const char* message) { diagnose(std::string("jack: ") + (message ? message : "")); }
// libjack's info lines repeat what its error lines say, at length.
void jackInfo(const char*) {}

std::mutex hookMutex;
int fluidHooks = 0;
int jackHooks = 0;

}  // namespace

void setDiagnosticsHandler(DiagnosticsHandler newHandler) {
  std::lock_guard lock(handlerMutex());
  handler() = std::move(newHandler);
}

void remark(std::string_view line) {
  std::lock_guard lock(handlerMutex());
  std::cerr << "quavomat: " << line << '\n';
}

// The handler runs with the mutex held: calls from several threads never overlap, but it must not
// itself call diagnose(), remark() or setDiagnosticsHandler().
void diagnose(std::string_view line) {
  std::lock_guard lock(handlerMutex());
  if (handler()) {
    handler()(line);
  } else {
    std::cerr << "quavomat: " << line << '\n';
  }
}

void appendFluidError(std::string_view line) {
  FluidErrorCapture* capture = currentCapture;
  if (!capture) return;
  if (!capture->text_.empty()) capture->text_ += "; ";
  capture->text_ += line;
}

// Captures nest: the newest takes the lines, and its destructor hands the thread back to the one
// before. They must therefore end in reverse order, on the thread that made them.
FluidErrorCapture::FluidErrorCapture() : previous_(currentCapture) { currentCapture = this; }
FluidErrorCapture::~FluidErrorCapture() { currentCapture = previous_; }

FluidLogHook::FluidLogHook() {
  std::lock_guard lock(hookMutex);
  if (fluidHooks++ == 0) {
    for (int level : fluidLevels) fluid_set_log_function(level, fluidLog, nullptr);
  }
}

FluidLogHook::~FluidLogHook() {
  std::lock_guard lock(hookMutex);
  // With two hooks alive the count goes 2, 1, 0, and only the last step restores the default.
  if (--fluidHooks == 0) {
    for (int level : fluidLevels) fluid_set_log_function(level, fluid_default_log_function, nullptr);
  }
}

JackLogHook::JackLogHook() {
  std::lock_guard lock(hookMutex);
  if (jackHooks++ == 0) {
    jack_set_error_function(jackError);
    jack_set_info_function(jackInfo);
  }
}

JackLogHook::~JackLogHook() {
  std::lock_guard lock(hookMutex);
  if (--jackHooks == 0) {
    // libjack takes null as "back to the default printer".
    jack_set_error_function(nullptr);
    jack_set_info_function(nullptr);
  }
}

}  // namespace quavomat::midi::outputs
