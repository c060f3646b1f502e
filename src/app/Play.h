#pragma once
// The two ways a run plays: the engine alone (headless) and the window. Each ends with the
// engine shut down and its outputs silent; the recordings are completed after it.

#include "app/StartOpen.h"
#include "app/StartPlan.h"
#include "engine/Engine.h"

namespace quavomat::app {

// How a run ended: its status, and whether its recordings are completed (not when it never
// began: an input of --midi-in that does not open).
struct Ended {
  int status = 0;
  bool complete = true;
};

// The engine alone, until its source ends, a frame limit, or a signal.
Ended playHeadless(Plan& plan, Opened& run, engine::Environment environment);
// The window, until it is closed, a frame limit, or a signal.
Ended playInWindow(Plan& plan, Opened& run, engine::Environment environment);

}  // namespace quavomat::app
