#pragma once
// What a run plays with, opened in order before it starts: the recordings' temporaries, the
// source, the MIDI outputs and OSC; then handed to the engine.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/Headless.h"
#include "app/Recordings.h"
#include "app/SourceFifo.h"
#include "app/StartPlan.h"
#include "capture/Input.h"
#include "engine/Engine.h"
#include "engine/Outputs.h"
#include "osc/OscReceiver.h"
#include "osc/OscSender.h"

namespace quavomat::app {

// What a run plays with, opened in this order. Stays where it is built: the run's clocks refer
// to its stream clock.
struct Opened {
  std::string outputChoice;
  bool pulled = false;
  StreamClock streamClock;
  std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
  std::unique_ptr<Recordings> recordings;
  SourceFifo fifo;
  std::unique_ptr<capture::FrameInput> input;
  engine::OutputSettings outputSettings;
  engine::OpenedOutput output;
  bool outputFailed = false;
  int32_t synthPeriodFrames = 0;
  std::unique_ptr<osc::OscSender> oscSender;
  std::unique_ptr<osc::OscReceiver> oscReceiver;
};

// The recordings' temporaries, then the source; an exit status when either does not open.
std::optional<int> openRecordingsAndSource(Plan& plan, Opened& run);
// The MIDI outputs, each said; an exit status when a headless run has none left.
std::optional<int> openMidiOutputs(Plan& plan, Opened& run);
// The motion as OSC, every target resolved, and remote control, its port taken now so that one in
// use is one line at the start; an exit status when either cannot be.
std::optional<int> openOsc(const Options& options, Opened& run);
// Everything opened, handed to the engine.
engine::Environment environmentFor(const Options& options, Opened& run);

}  // namespace quavomat::app
