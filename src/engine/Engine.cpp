#include "engine/Engine.h"

#include <QDateTime>
#include <QPointer>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <utility>

#include "capture/FrameSource.h"
#include "layout/Chords.h"
#include "midi/InstrumentSlots.h"
#include "midi/outputs/Ports.h"

namespace quavomat::engine {

namespace {

constexpr int TickIntervalMs = 33;
constexpr int32_t SilencedChannels[] = {0, 1, 2, 9};
constexpr int RetryIntervalMs = 2000;  // a lost camera, or a lost JACK server, is tried again this often
constexpr int64_t ResumeGapMs = 1000;  // a longer gap starts from a fresh comparison frame

constexpr size_t index(Control c) { return static_cast<size_t>(c); }

// Qt's event queue synchronises through a futex that ThreadSanitizer does not see, so a post from
// another thread (an opener's, the source's streaming or start thread, an output's) is made, and
// taken, under this mutex too: what it carries stays checked. The posted call takes the mutex
// before it reads anything the post carries.
std::mutex& postMutex() {
  static std::mutex mutex;
  return mutex;
}

// From a thread other than the engine's: runs f on the engine's thread.
template <class F>
void postFromThread(QObject* engine, F f) {
  const std::lock_guard lock(postMutex());
  QMetaObject::invokeMethod(
      engine,
      [f = std::move(f)]() mutable {
        { const std::lock_guard taken(postMutex()); }
        f();
      },
      Qt::QueuedConnection);
}

// The controls as the window first lays them out, before start-up sets their start values:
// start-up's changes from these are what runs the handlers.
constexpr std::pair<Control, ControlValue> InitialControlRows[] = {
    {Control::Threshold, {0, 0, 255}},
    {Control::Pattern, {0, 0, 10}},
    {Control::Chord, {0, 0, 100}},
    {Control::Program1, {100, 0, 127}},
    {Control::Program2, {100, 0, 127}},
    {Control::Program3, {100, 0, 127}},
    {Control::NoteLength, {0, 0, 1}},
    {Control::SwitchTime, {1, 1, 5}},
    {Control::RandomInstruments, {0, 0, 1}},
    {Control::RandomChord, {0, 0, 1}},
    {Control::Velocity, {0, 0, 1}},
    {Control::SmallSwitches, {0, 0, 1}},
};

constexpr bool everyControlInOrder() {
  if (std::size(InitialControlRows) != ControlCount) return false;
  for (size_t i = 0; i < ControlCount; ++i)
    if (static_cast<size_t>(InitialControlRows[i].first) != i) return false;
  return true;
}
static_assert(everyControlInOrder(), "one start value per control, in the order of Control");

constexpr std::array<ControlValue, ControlCount> initialControls() {
  std::array<ControlValue, ControlCount> values{};
  for (size_t i = 0; i < ControlCount; ++i) values[i] = InitialControlRows[i].second;
  return values;
}

}  // namespace

std::string roomNoticeText(RoomNotice notice) {
  switch (notice) {
    case RoomNotice::SceneHoldsEverything:
      return "the scene guard has held back every frame for 2 s: the picture keeps changing as a whole \u2014 a "
             "flickering lamp?";
    case RoomNotice::SceneLetsThrough:
      return "the scene guard lets frames through again";
    case RoomNotice::CalibrationOverdue:
      return "the noise calibration has not finished 2 s after it should have: too few frames have come in to "
             "learn from";
    case RoomNotice::EverySwitchMuted:
      return "every switch lies on a cell that never plays: nothing will sound";
  }
  return {};
}

DateTime wallTimeOfDay() {
  const QTime t = QTime::currentTime();
  return t.msecsSinceStartOfDay() / MsPerDay;
}

std::vector<capture::CameraInfo> availableCameras() { return capture::listCameras(); }

void QtScheduler::runAfter(int32_t delayMs, std::function<void()> task) {
  QTimer::singleShot(delayMs, context_, std::move(task));
}

Engine::Engine(Environment environment)
    : controls_(initialControls()),
      input_(std::move(environment.input)),
      sourceName_(std::move(environment.sourceName)),
      timeOfDay_(environment.timeOfDay ? std::move(environment.timeOfDay) : wallTimeOfDay),
      makeInput_(std::move(environment.makeInput)),
      openOutput_(std::move(environment.openOutput)),
      openOneOutput_(std::move(environment.openOneOutput)),
      jackServerRunning_(environment.jackServerRunning ? std::move(environment.jackServerRunning)
                                                       : midi::outputs::jackServerRunning),
      videoRecorder_(environment.videoRecorder),
      loop_(environment.loop) {
  step_ = framesPerStep(environment.framesPerSecond);
  Frames = FrameHistory(step_, slideReach());
  scheduler_ = environment.scheduler ? environment.scheduler(this) : std::make_unique<QtScheduler>(this);
  for (midi::MidiSink* recorder : environment.recorders) MidiOut.addRecorder(*recorder);
  random_ = std::make_unique<RandomSource>(
      environment.seed.value_or(static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch())));
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &Engine::Timer1Timer);
  RetryTimer = new QTimer(this);
  RetryTimer->setObjectName("RetryTimer");
  RetryTimer->setInterval(RetryIntervalMs);
  connect(RetryTimer, &QTimer::timeout, this, &Engine::retryInput);
  OutputRetryTimer = new QTimer(this);
  OutputRetryTimer->setObjectName("OutputRetryTimer");
  OutputRetryTimer->setInterval(RetryIntervalMs);
  connect(OutputRetryTimer, &QTimer::timeout, this, &Engine::retryOutputs);
  // The port opens first, before any handler sends.
  useOutput(std::move(environment.output));
}

Engine::~Engine() {
  FormClose();
  // An opener still inside libjack or FluidSynth must not be left running while the process
  // unloads them: the window has gone by now, so only the exit waits for it.
  for (auto& [request, opener] : outputOpeners_) opener.join();
  outputOpeners_.clear();
  if (rejoinOpener_.joinable()) rejoinOpener_.join();
  // The auditions' pending note-offs hold the port: they must not outlive it.
  scheduler_.reset();
}

void Engine::onOwnThread(std::function<void()> f) {
  if (QThread::currentThread() == thread())
    f();
  else
    postFromThread(this, std::move(f));
}

// ---- the panel ----

void Engine::setControl(Control c, int32_t v) {
  ControlValue& cv = controls_[index(c)];
  v = std::clamp(v, cv.minimum, cv.maximum);
  if (v == cv.value) return;
  cv.value = v;
  runHandler(c);
  if (listener_) listener_->controlChanged(c, cv.value);
}

void Engine::setRange(Control c, int32_t minimum, int32_t maximum) {
  ControlValue& cv = controls_[index(c)];
  cv.minimum = minimum;
  cv.maximum = std::max(minimum, maximum);
  if (listener_) listener_->rangeChanged(c, cv.minimum, cv.maximum);
  setControl(c, cv.value);  // a value outside the new range follows it, as a scroll bar's does
}

void Engine::runHandler(Control c) {
  const int32_t v = value(c);
  switch (c) {
    case Control::Threshold:
      Threshold = v;
      break;
    case Control::Program1:
    case Control::Program2:
    case Control::Program3:
      midi::SetInstrument(static_cast<int32_t>(index(c) - index(Control::Program1)), v, Model, MidiOut);
      greetingChanged();
      break;
    case Control::RandomInstruments:
      RandInst = v != 0;
      break;
    case Control::Pattern:
    case Control::Chord:
      SetPattern(value(Control::Pattern));
      break;
    case Control::SmallSwitches:
      if (!Connected) break;
      Timer1->stop();
      Model.SetGridSize(v != 0, Analysis.MapBmp);
      Analysis.Room.reset();  // what it learned was of the other cells
      Analysis.Cover.reset();
      SetPattern(value(Control::Pattern));
      Timer1->start();
      break;
    case Control::NoteLength:
    case Control::SwitchTime:
    case Control::RandomChord:
    case Control::Velocity:
      break;  // read where they are needed
  }
}

void Engine::SetPattern(int32_t pattern) {
  // The calibrated cells are shown until the player picks a layout.
  Analysis.Guards.Calibration.hideMarks();
  if (listener_) listener_->patternShown(pattern);
  const std::optional<EnableParts> parts = quavomat::SetPattern(pattern, value(Control::Chord), Model, MidiOut);
  greetingChanged();
  if (listener_) listener_->pointNumberChanged("1-0");
  if (!parts) return;
  enabled_ = *parts;
  if (listener_) listener_->partsEnabled(enabled_);
}

void Engine::greetingChanged() {
  if (fanOut_) fanOut_->greetingChanged();
}

void Engine::setSceneGuard(bool on) {
  Analysis.Guards.Scene.On = on;
  reportRoomOptions();
}

void Engine::setSceneShare(int32_t percent) { Analysis.Guards.Scene.SharePercent = std::clamp(percent, 1, 100); }

int32_t Engine::slideReach() const { return Analysis.Guards.Slide.On ? Analysis.Guards.Slide.Steps : 1; }

void Engine::setSlideCatch(bool on) {
  if (on != slideCatch()) {
    slideCatch_ = on;
    applyRoom();
  }
  reportRoomOptions();
}

void Engine::setSlideSteps(int32_t steps) {
  slideSteps_ = std::clamp(steps, 2, MaxSlideSteps);
  applyRoom();
}

void Engine::applyRoom() {
  // The room set: a hand's presence against the room presses, whatever its speed or the light;
  // with a walkway marked, the size rule keeps passers-by from pressing.
  Analysis.Room.Settings = {.LightMatch = lightMatch_, .MotionModel = motionModel_, .Rearm = rearm_,
                            .SizeRule = sizeRule_, .SizeRuleWithWalkway = room_};
  Presence& cover = Analysis.Cover;
  const bool present = presence_ || room_;
  if (present != cover.On) cover.reset();
  cover.On = present;
  SlideCatch& slide = Analysis.Guards.Slide;
  if (slideCatch_ != slide.On) slide.Spent = {};
  slide.On = slideCatch_;
  slide.Steps = slideSteps_;
  Frames.setReach(slideReach());
}

void Engine::setLightMatch(bool on) {
  lightMatch_ = on;
  applyRoom();
}

void Engine::setMotionModel(bool on) {
  motionModel_ = on;
  applyRoom();
}

void Engine::setRearm(bool on) {
  rearm_ = on;
  applyRoom();
}

void Engine::setSizeRule(bool on) {
  sizeRule_ = on;
  applyRoom();
}

void Engine::setPresence(bool on) {
  presence_ = on;
  applyRoom();
}

void Engine::setRoom(bool on) {
  room_ = on;
  applyRoom();
  reportRoomOptions();
}

void Engine::reportRoomOptions() {
  if (listener_) listener_->roomOptionsChanged(roomOptions());
}

void Engine::startCalibration(int32_t seconds) {
  const int64_t durationMs = int64_t{std::clamp(seconds, 1, NoiseCalibration::MaxSeconds)} * 1000;
  Analysis.Guards.Calibration.start(durationMs);
  // It skips the next frame and learns from the one after: two frame intervals at the least rate.
  calibrationDueMs_ = static_cast<int64_t>(std::llround(now() * MsPerDay)) + durationMs + 2 * 1000 / StepFramesPerSecond;
  overdueSaid_ = false;
}

namespace {
// From one time of day to another, across midnight too: within half a day either way.
int64_t msFromTo(int64_t fromMs, int64_t toMs) {
  constexpr int64_t DayMs = 86'400'000;
  const int64_t forward = ((toMs - fromMs) % DayMs + DayMs) % DayMs;
  return forward > DayMs / 2 ? forward - DayMs : forward;
}

bool everySwitchMuted(const SwitchModel& model) {
  if (!model.AnyMuted) return false;
  bool any = false;
  for (int32_t r = 0; r < model.GridH; ++r)
    for (int32_t c = 0; c < model.GridW; ++c) {
      if (model.CellMap[r][c] == 0) continue;
      if (!model.Muted[r][c]) return false;
      any = true;
    }
  return any;
}
}  // namespace

void Engine::watchRoom(int64_t nowMs, bool frameAnalysed) {
  constexpr int64_t SilentMs = 2000;
  if (frameAnalysed) {
    if (Analysis.Guards.HeldLastFrame) {
      if (!heldSinceMs_) heldSinceMs_ = nowMs;
      if (!heldSaid_ && msFromTo(*heldSinceMs_, nowMs) >= SilentMs) {
        heldSaid_ = true;
        if (listener_) listener_->roomNotice(RoomNotice::SceneHoldsEverything);
      }
    } else {
      heldSinceMs_.reset();
      if (std::exchange(heldSaid_, false) && listener_) listener_->roomNotice(RoomNotice::SceneLetsThrough);
    }
  }
  if (!Analysis.Guards.Calibration.learning()) {
    calibrationDueMs_.reset();
  } else if (calibrationDueMs_ && !overdueSaid_ && msFromTo(*calibrationDueMs_, nowMs) >= SilentMs) {
    overdueSaid_ = true;
    if (listener_) listener_->roomNotice(RoomNotice::CalibrationOverdue);
  }
  // Muting, a layout or a switch moved may leave nothing that can play.
  const bool silenced = everySwitchMuted(Model);
  if (silenced && !everySwitchMutedSaid_ && listener_) listener_->roomNotice(RoomNotice::EverySwitchMuted);
  everySwitchMutedSaid_ = silenced;
}

void Engine::SetBitmapPalette() {
  palette_ = SwitchMapPalette(TrailColor);
  if (listener_) listener_->paletteChanged();
}

void Engine::setTrailColor(TColor colour) {
  TrailColor = colour;
  SetBitmapPalette();
  if (listener_) listener_->trailColourChanged(colour);
}

void Engine::TestSlot(int32_t slot) { midi::TestSlot(slot, Model, MidiOut, *scheduler_); }

void Engine::PlayChord() { midi::PlayChord(value(Control::Chord), MidiOut, *scheduler_); }

void Engine::mouseDown(MouseButton button, int32_t x, int32_t y) {
  const TSwitch before = Model.Switches[Model.SelSwitch];
  if (quavomat::PaintBox2MouseDown(button, x, y, Model, MidiOut)) {
    if (listener_) listener_->pointNumberChanged(PointNumberText(Model.SelSwitch));
  } else if (!(Model.Switches[Model.SelSwitch] == before)) {
    greetingChanged();  // a switch moved onto a cell, or off one
    if (listener_) listener_->switchesEdited();
  }
}

void Engine::mouseMove(bool leftHeld, int32_t x, int32_t y) {
  if (leftHeld) mouseDown(MouseButton::Left, x, y);
}

void Engine::setMutedCells(const CellMask& cells) {
  const CellMask before = Model.Muted;
  Model.SetMuted(cells);
  if (Model.Muted != before && listener_) listener_->mutedCellsChanged();
}

namespace {
std::pair<int32_t, int32_t> cellAt(const SwitchModel& model, int32_t x, int32_t y) {
  // A drag past the view's edge paints its border cells.
  const int32_t size = std::max(model.CellSize, 1);
  return {std::clamp(y, 0, ViewHeight - 1) / size, std::clamp(x, 0, ViewWidth - 1) / size};
}
}  // namespace

void Engine::muteAt(int32_t x, int32_t y, bool muted) {
  if (Model.CellSize <= 0) return;
  const auto [row, col] = cellAt(Model, x, y);
  CellMask cells = Model.Muted;
  cells[row][col] = muted ? 1 : 0;
  setMutedCells(cells);
}

bool Engine::mutedAt(int32_t x, int32_t y) const {
  const auto [row, col] = cellAt(Model, x, y);
  return Model.Muted[row][col] != 0;
}

void Engine::setSwitchNote(int32_t index, int32_t note, int32_t channel) {
  const TSwitch before = Model.Switches[index];
  quavomat::SetSwitchNote(index, note, channel, Model, MidiOut);
  if (Model.Switches[index] == before) return;
  greetingChanged();
  if (listener_) listener_->switchesEdited();
}

void Engine::setSwitchSend(int32_t index, const SwitchSend& send) {
  const SwitchSend before = Model.Sends[index];
  quavomat::SetSwitchSend(index, send, Model, MidiOut);
  if (!(Model.Sends[index] == before) && listener_) listener_->switchesEdited();
}

void Engine::setVelocityCurve(const VelocityCurve& curve) {
  velocityCurve_ = curve;
  velocityCurve_.Min = std::clamp(curve.Min, 1, 127);
  velocityCurve_.Max = std::clamp(curve.Max, velocityCurve_.Min, 127);
}

void Engine::auditionNote(int32_t note, int32_t channel) { midi::AuditionNote(channel, note, MidiOut, *scheduler_); }

void Engine::setSwitchTable(const SwitchTable& table) {
  quavomat::SetSwitchTable(table, Model, MidiOut);
  greetingChanged();
  if (listener_) listener_->pointNumberChanged(PointNumberText(Model.SelSwitch));
}

void Engine::panic() {
  for (const auto& [channel, note] : MidiOut.soundingNotes()) MidiOut.midiout(channel, note, false);
  for (int32_t channel = 0; channel < 16; ++channel) MidiOut.AllNotesOff(channel);
  Analysis.Controllers.releaseAll(MidiOut);
  for (TSwitch& s : Model.Switches) s.Remain = 0;
  for (int32_t slot = 0; slot < SlotCount; ++slot)
    for (int32_t channel : midi::SlotChannels(slot, Model))
      MidiOut.ProgramChange(channel, value(static_cast<Control>(index(Control::Program1) + slot)));
}

// ---- start-up and shutdown ----

void Engine::FormCreate() {
  for (const std::string& problem : std::exchange(startOutputProblems_, {})) outputMessage(problem);
  Timer1->stop();
  Frames = FrameHistory(step_, slideReach());
  Analysis.DiffBmp.reshape(ViewWidth, ViewHeight, 0xFF);
  Model.SetGridSize(true, Analysis.MapBmp);
  setControl(Control::SmallSwitches, 1);  // does nothing yet: the capture is not connected
  Frames.Cur = 0;
  setControl(Control::Threshold, 30);
  Timing.SecCount = 0;
  RandInst = false;
  Model.SelSwitch = 0;
  if (listener_) {
    listener_->pointNumberChanged("1-0");
    listener_->processingFigure(std::nullopt);
  }
  // Each slot's first program change goes to its own channel, so channel 0 plays what
  // "楽器1" shows from the start.
  for (int32_t slot = 0; slot < SlotCount; ++slot)
    for (int32_t i = 0; i < SwitchesPerSlot; ++i) Model.Switches[slot * SwitchesPerSlot + i].Channel = slot;
  setControl(Control::Program1, midi::DefaultPrograms[0]);
  setControl(Control::Program2, midi::DefaultPrograms[1]);
  setControl(Control::Program3, midi::DefaultPrograms[2]);
  setRange(Control::Chord, control(Control::Chord).minimum, 11);
  setControl(Control::Chord, 0);
  if (listener_) listener_->controlChanged(Control::Chord, value(Control::Chord));  // its caption, changed or not
  setRange(Control::Pattern, control(Control::Pattern).minimum, 8);
  setControl(Control::Pattern, 0);
  SetPattern(0);
  TrailColor = DefaultTrailColor;
  SetBitmapPalette();
  setRange(Control::NoteLength, control(Control::NoteLength).minimum, 15);
  setRange(Control::NoteLength, 1, control(Control::NoteLength).maximum);
  setControl(Control::NoteLength, 7);
  setControl(Control::SwitchTime, 4);
  startCapture();
}

void Engine::startCapture() {
  startSettled_ = false;
  failedWhileStarting_.reset();
  if (!input_) {
    usermessage(InputState::NotStarted, "Invalid video driver.");
    Connected = false;
    startSettled_ = true;
    if (listener_) listener_->captureSettled(false);
    return;
  }
  input_->setLooping(loop_);
  const uint64_t generation = ++inputGeneration_;
  capture::InputCallbacks callbacks = inputCallbacks();
  QPointer<Engine> self(this);
  callbacks.started = [this, self, generation](capture::CaptureError result) {
    // From the starting thread, or at once from an input that starts on ours.
    onOwnThread([this, self, generation, result = std::move(result)] {
      if (self) captureStarted(generation, result);
    });
  };
  input_->startAsync(std::move(callbacks));
}

void Engine::captureStarted(uint64_t generation, const capture::CaptureError& result) {
  if (closed_ || generation != inputGeneration_ || !input_) return;
  startSettled_ = true;
  if (!result.ok()) {
    startError_ = result.message;
    // At start-up the status says what the capture driver's failure always said; a source
    // the player chose later says why beside it.
    if (switchingInput_)
      usermessage(InputState::NotStarted, "Invalid video driver. " + result.message, result.message);
    else
      usermessage(InputState::NotStarted, "Invalid video driver.", result.message);
    input_->stop();
    // This may run inside the input's own start call: let it return before it goes.
    std::shared_ptr<capture::FrameInput> failed(input_.release());
    QTimer::singleShot(0, this, [failed] {});
    Connected = false;
    if (listener_) listener_->captureSettled(false);
    return;
  }
  Connected = true;
  usermessage(InputState::Connected, "Connected");
  input_->takeFrameArrived();
  Timer1->setInterval(TickIntervalMs);
  Timer1->start();
  if (listener_) listener_->captureSettled(true);
  // The stream broke while its start was still being reported: it is lost now, not connected.
  if (std::optional<capture::CaptureError> failure = std::exchange(failedWhileStarting_, std::nullopt))
    InputFailed(*failure);
}

capture::InputCallbacks Engine::inputCallbacks() {
  capture::InputCallbacks callbacks;
  const uint64_t generation = inputGeneration_;
  QPointer<Engine> self(this);
  // The streaming thread only posts; a burst of frames is coalesced by the source. Each post
  // carries the generation of the start it belongs to, so a replaced source's late reports
  // fall on the floor.
  callbacks.frameArrived = [this, self, generation] {
    postFromThread(this, [this, self, generation] {
      if (self && generation == inputGeneration_) onFrameNotified();
    });
  };
  callbacks.failed = [this, self, generation](capture::CaptureError error) {
    postFromThread(this, [this, self, generation, error = std::move(error)] {
      if (self && generation == inputGeneration_) InputFailed(error);
    });
  };
  callbacks.endOfStream = [this, self, generation] {
    postFromThread(this, [this, self, generation] {
      if (self && generation == inputGeneration_) InputEnded();
    });
  };
  return callbacks;
}

void Engine::FormClose() {
  if (closed_) return;
  closed_ = true;
  Timer1->stop();
  RetryTimer->stop();
  OutputRetryTimer->stop();
  ++inputGeneration_;
  ++outputGeneration_;
  ++outputRequest_;  // an output still opening is not used; its opener is joined as it posts, or at the end
  outputSettled_ = true;  // the rejoin opener, too, is left to finish: its post is dropped
  if (input_) input_->stop();
  // Whatever still sounds would hang on a synthesiser listening to us.
  silenceAll();
  fanOut_ = nullptr;
  MidiOut.setOutput(nullptr);
}

// ---- the input's life ----

void Engine::silenceAll() {
  for (int32_t channel : SilencedChannels) MidiOut.AllNotesOff(channel);
  Analysis.Controllers.releaseAll(MidiOut);
}

void Engine::usermessage(InputState state, const std::string& text, const std::string& cause) {
  if (!listener_) return;
  listener_->status(text, cause);
  // The status line's own words say no more than the state does; a failure's words are why.
  const bool ownWords = state == InputState::Connected || state == InputState::NotStarted;
  listener_->inputStateChanged(state, cause.empty() && !ownWords ? text : cause);
}

void Engine::outputMessage(const std::string& text) {
  if (listener_) listener_->outputMessage(text);
}

void Engine::InputFailed(const capture::CaptureError& error) {
  // A pulled input tells its puller, frame by frame; the bus may run ahead of the frames.
  if (closed_ || !input_ || input_->canPull()) return;
  // A try of a lost camera is still starting: its outcome comes first.
  if (inputLost_ && retryGeneration_ == inputGeneration_) {
    failedWhileStarting_ = error;
    return;
  }
  if (inputLost_) return;
  // A failure can overtake the start's own report; it waits for it.
  if (!startSettled_) {
    failedWhileStarting_ = error;
    return;
  }
  inputLost_ = true;
  usermessage(InputState::Lost, error.message);
  // No more frames will count the sounding notes down.
  silenceAll();
  for (TSwitch& s : Model.Switches) s.Remain = 0;
  input_->stop();
  // A camera may come back (a loose cable, a driver reset); a file that fails will fail again.
  const bool retrying = input_->description().isCamera();
  if (retrying) RetryTimer->start();
  else Timer1->stop();
  if (listener_) listener_->inputFailed(error.message, retrying);
}

void Engine::retryInput() {
  if (closed_ || !inputLost_ || !input_) return;
  // A camera may take seconds to answer: it starts off the UI thread, and a try still starting
  // is not stacked on.
  if (retryGeneration_ == inputGeneration_) return;
  const uint64_t generation = ++inputGeneration_;
  retryGeneration_ = generation;
  failedWhileStarting_.reset();
  capture::InputCallbacks callbacks = inputCallbacks();
  QPointer<Engine> self(this);
  callbacks.started = [this, self, generation](capture::CaptureError result) {
    onOwnThread([this, self, generation, result = std::move(result)] {
      if (self) retried(generation, result);
    });
  };
  input_->startAsync(std::move(callbacks));
}

void Engine::retried(uint64_t generation, const capture::CaptureError& error) {
  if (closed_ || generation != inputGeneration_ || !inputLost_ || !input_) return;
  retryGeneration_.reset();
  if (!error.ok()) {
    usermessage(InputState::Lost, error.message);
    return;  // the timer tries again
  }
  RetryTimer->stop();
  inputLost_ = false;
  resumeAfterGap_ = true;
  usermessage(InputState::Connected, "Connected");
  // The stream broke again while its start was being reported.
  if (std::optional<capture::CaptureError> failure = std::exchange(failedWhileStarting_, std::nullopt))
    InputFailed(*failure);
}

void Engine::InputEnded() {
  if (closed_ || (input_ && input_->canPull())) return;
  const std::string problem = input_ ? input_->endOfStreamProblem() : std::string();
  if (input_ && input_->looping() && problem.empty()) {
    // Round again, with the same callbacks; the first frame of the round is compared with
    // itself (frameWork).
    if (const capture::CaptureError e = input_->restart(); !e.ok()) InputFailed(e);
    return;
  }
  usermessage(InputState::Ended, problem.empty() ? sourceName_ + ": end of stream" : problem);
  if (listener_) listener_->inputEnded(problem);
  if (closed_) return;  // the run ended there, and its shutdown has silenced everything
  // Nothing counts the sounding notes down any more.
  silenceAll();
  for (TSwitch& s : Model.Switches) s.Remain = 0;
}

bool Engine::selectInput(const std::string& source) {
  if (!makeInput_ || closed_) return false;
  Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError> next = makeInput_(source);
  if (!next) {
    outputMessage(next.error().message);
    return false;
  }
  silenceAll();
  Timer1->stop();
  RetryTimer->stop();
  ++inputGeneration_;
  if (input_) input_->stop();
  Connected = false;
  input_ = std::move(next.value());
  sourceName_ = source;
  Analysis.Room.reset();  // another room, or another view of it
  Analysis.Cover.reset();
  inputLost_ = false;
  startError_.clear();
  switchingInput_ = true;
  startCapture();
  return true;
}

bool Engine::pauseForDialog() {
  if (!Connected || closed_ || !input_) return false;
  Timer1->stop();
  dialogOpen_ = true;
  // No frame is analysed while the dialog is open: what sounds would hang until it closes.
  silenceAll();
  return true;
}

void Engine::resumeAfterDialog() {
  dialogOpen_ = false;
  if (closed_ || !Connected || inputLost_) return;
  Timer1->start();
}

capture::CaptureError Engine::setCaptureMode(const capture::CameraMode& mode) {
  if (!input_ || closed_) return {capture::CaptureError::Kind::Unsupported, "no camera"};
  const std::optional<capture::CameraMode> previous = input_->currentMode();
  capture::CaptureError result = input_->setMode(mode);
  if (result.ok()) return result;
  // The camera is stopped now; it must not stay so behind a "Connected".
  if (previous && input_->setMode(*previous).ok()) return result;
  InputFailed(result);
  return result;
}

capture::CaptureError Engine::setFramesPerSecond(int32_t fps) {
  if (!input_ || closed_) return {capture::CaptureError::Kind::Unsupported, "no camera"};
  if (fps == framesPerSecond()) return {};
  input_->setFrameRate(fps);
  const Frame last = Frames.newest();
  step_ = framesPerStep(fps);
  Frames = FrameHistory(step_, slideReach());
  Frames.newest() = last;
  Frames.restartFromNewest();
  // The mode the camera would be given at start for this rate.
  const std::optional<capture::CameraMode> mode = capture::defaultMode(input_->modes(), fps);
  if (!mode) return {};
  return setCaptureMode(*mode);
}

void Engine::onFrameNotified() {
  if (Timer1->isActive()) frameWork(now());
}

// ---- the tick ----

void Engine::Timer1Timer() {
  const DateTime start = now();
  if (Timing.advanceClock(start)) {
    const int32_t framesIn = input_ && Connected ? input_->takeFramesIn() : 0;
    framesDeliveredBefore_ += framesIn;
    if (listener_) listener_->frameRates(Timing.FrameCount, framesIn);
    Timing.FrameCount = 0;
    if (Timing.countSecond(value(Control::SwitchTime))) randomChanges();
    // A port whose peer went away, or a server that stopped, while nothing was sent is noticed here.
    if (fanOut_)
      for (const midi::outputs::FanOutSink::Output& o : fanOut_->outputs())
        if (o.watched) o.watched->checkConnection();
  }
  frameWork(start);
  if (!closed_) watchRoom(static_cast<int64_t>(std::llround(start * MsPerDay)), false);
}

void Engine::randomChanges() {
  if (value(Control::RandomChord) && enabled_.Chord)
    setControl(Control::Chord, random_->random(control(Control::Chord).maximum + 1));
  if (!RandInst) return;
  const bool slotEnabled[] = {enabled_.Slot0, enabled_.Slot1, enabled_.Slot2};
  for (int32_t slot = 0; slot < SlotCount; ++slot)
    if (slotEnabled[slot]) setControl(static_cast<Control>(index(Control::Program1) + slot), random_->random(128));
}

void Engine::frameWork(DateTime start) {
  if (!input_ || !Connected || !input_->takeFrameArrived()) return;
  Frames.advance();
  if (!input_->GrabFrame(Frames.newest())) {
    Timer1->stop();
    usermessage(InputState::GrabFailed, "capEditCopy fail.");
    // The loop stands still now, so nothing would count the sounding notes down.
    silenceAll();
    return;
  }
  // A looped file's first frame follows its last: comparing them would press every switch
  // where the two differ, so the round starts from its own picture.
  if (input_->lastFrameIsSeam()) Frames.restartFromNewest();
  if (std::exchange(resumeAfterGap_, false) && millisecondsInDay(start - lastFrameStart_) >= ResumeGapMs) {
    // After a long gap the room may have changed: start from the new picture rather than
    // firing every switch at once.
    Frames.restartFromNewest();
  }
  lastFrameStart_ = start;
  // The first frame arrives while the start is still being finished, and is compared with
  // white: its notes say nothing of the wait a performer's gesture meets.
  if (stats_)
    stats_->frameGrabbed(input_->lastFrameArrivalNs(), input_->lastFrameCaptureNs(),
                         FramesBegun == 0 ? LatencyStats::NoteOns::Ignored : LatencyStats::NoteOns::Counted);
  // A fast camera's afterimages fade once a step, on its first frame. Its notes count down
  // every frame from the length in frames, so each lasts its steps from its own press.
  const bool stepBegins = FramesBegun % step_ == 0;
  ++FramesBegun;
  if (videoRecorder_) videoRecorder_->write(Frames.newest());
  if (frameObserver_) frameObserver_->frameBegun(FramesBegun);
  MotionAnalyser::CountDownNotes(Model, MidiOut, frameObserver_);
  const int64_t frameTimeMs = static_cast<int64_t>(std::llround(start * MsPerDay));
  const AnalysisSettings settings{.Threshold = Threshold, .NoteLength = value(Control::NoteLength) * step_,
                                  .Velocity = value(Control::Velocity) != 0, .Curve = velocityCurve_,
                                  .FramesPerSecond = framesPerSecond(), .FrameTimeMs = frameTimeMs,
                                  .Fade = stepBegins,
                                  .SlideOld = Analysis.Guards.Slide.On ? Frames.stepsBack(Analysis.Guards.Slide.Steps).view()
                                                                        : FrameView{}};
  const bool calibrating = Analysis.Guards.Calibration.learning();
  Analysis.AnalyseFrame(Frames.newest().view(), Frames.previous().view(), Model, settings, MidiOut);
  if (frameObserver_) frameObserver_->levels(Analysis.Level[0].data(), Model.GridW, Model.GridH, MaxGridCols);
  if (listener_) {
    const int32_t thresholdSum = Threshold * Model.CellSize * Model.CellSize;
    listener_->activity(activityPercent(Analysis.LastMaxSum, thresholdSum),
                        Analysis.Guards.Scene.On ? Analysis.Guards.Held.inLastSecond(frameTimeMs) : 0);
    if (calibrating && !Analysis.Guards.Calibration.learning())
      listener_->calibrated(Analysis.Guards.Calibration.raisedCells(thresholdSum), Model.GridW * Model.GridH);
  }
  watchRoom(frameTimeMs, true);
  if (stats_) stats_->frameAnalysed();
  if (listener_) listener_->frameAnalysed();
  if (closed_) return;  // the listener ended the run on this frame
  if (const std::optional<int32_t> figure = Timing.takeProcessingFigure(); figure && listener_)
    listener_->processingFigure(figure);
  Timing.addFrameTime(start, now());
}

// ---- the output's life ----

void Engine::watchOutput(const midi::outputs::FanOutSink::Output& output) {
  if (!output.watched) return;
  QPointer<Engine> self(this);
  output.watched->setLossHandler(
      [this, self, generation = outputGeneration_, label = output.label](const midi::outputs::OutputError& e) {
        // Called in the middle of a send to the fan-out: nothing here changes it.
        onOwnThread([this, self, generation, label, message = e.message, kind = e.kind] {
          if (!self || generation != outputGeneration_) return;
          outputMessage(message);
          if (kind == midi::outputs::OutputError::Kind::ServerStopped) awaitServer(label);
        });
      });
}

void Engine::awaitServer(const std::string& label) {
  if (!openOneOutput_ || closed_) return;
  if (std::find(awaitingServer_.begin(), awaitingServer_.end(), label) != awaitingServer_.end()) return;
  awaitingServer_.push_back(label);
  if (!OutputRetryTimer->isActive()) OutputRetryTimer->start();
  // libjack mixes up a client of the stopped server with one of the server that replaced it:
  // closed once the new one runs, the old one takes the new one with it. So the lost output
  // closes now, while the server is away, and a silent stand-in keeps its place. Posted: this
  // runs in the middle of a send to the fan-out.
  QPointer<Engine> self(this);
  QMetaObject::invokeMethod(
      this,
      [this, self, label, generation = outputGeneration_] {
        if (!self || closed_ || generation != outputGeneration_ || !fanOut_) return;
        const midi::outputs::FanOutSink::Output* lost = fanOut_->find(label);
        if (lost && lost->watched && lost->watched->lost())
          fanOut_->replace(label, {label, std::make_unique<midi::NullSink>()});
      },
      Qt::QueuedConnection);
}

void Engine::retryOutputs() {
  if (closed_ || awaitingServer_.empty()) {
    OutputRetryTimer->stop();
    return;
  }
  if (rejoinOpening_) return;  // a slow open is not stacked on
  if (rejoinOpener_.joinable()) rejoinOpener_.join();  // it has posted: done
  rejoinOpening_ = true;
  // The thread is joined before the engine goes, so the post always finds it.
  rejoinOpener_ = std::thread([this, labels = awaitingServer_, open = openOneOutput_, running = jackServerRunning_,
                                generation = outputGeneration_] {
    auto rejoined = std::make_shared<std::vector<Rejoined>>();
    // While the server is away only a probe runs, not a synthesiser loading its soundfont.
    if (running()) {
      for (const std::string& label : labels) {
        Rejoined r{label, {}};
        std::string warning;
        midi::outputs::Result<midi::outputs::FanOutSink::Output> opened = open(label, warning);
        if (opened && warning.empty()) r.output = std::move(opened.value());
        rejoined->push_back(std::move(r));
      }
    }
    postFromThread(this, [this, generation, rejoined] { outputsRejoined(generation, std::move(*rejoined)); });
  });
}

void Engine::outputsRejoined(uint64_t generation, std::vector<Rejoined> rejoined) {
  rejoinOpening_ = false;
  // Outputs chosen since replaced the lost ones: what opened closes as it goes out of scope.
  if (closed_ || generation != outputGeneration_ || !fanOut_) return;
  for (Rejoined& r : rejoined) {
    const auto awaited = std::find(awaitingServer_.begin(), awaitingServer_.end(), r.label);
    if (!r.output.sink || awaited == awaitingServer_.end()) continue;  // tried again in 2 s
    awaitingServer_.erase(awaited);
    if (!fanOut_->find(r.label)) continue;
    r.output.label = r.label;
    watchOutput(r.output);
    midi::MidiSink& back = *r.output.sink;
    const std::string said = r.label == "synth" ? "the synthesiser plays through it again"
                                                : "MIDI output to " + (r.output.port ? r.output.port->portName() : r.label) +
                                                      " plays again";
    fanOut_->replace(r.label, std::move(r.output));
    // Delivery, as a late listener's greeting is: the recorders do not hear it.
    for (midi::ShortMessage m : midi::SlotPrograms(Model)) back.send(m);
    outputMessage("The JACK server is back; " + said);
    if (listener_) listener_->outputSelected(r.label, true);
  }
  if (awaitingServer_.empty()) OutputRetryTimer->stop();
}

void Engine::useOutput(OpenedOutput output) {
  fanOut_ = output.fanOut;
  outputLabel_ = output.label;
  outputSilent_ = output.silent;
  ++outputGeneration_;
  awaitingServer_.clear();  // the lost outputs, if any, went with the old fan-out
  if (fanOut_) {
    for (const midi::outputs::FanOutSink::Output& o : fanOut_->outputs())
      watchOutput(o);
    // A listener that joins a port late hears the slots' instruments first; the greeting is
    // built again whenever they or the layout change (greetingChanged).
    fanOut_->setGreetingSource([this] { return slotGreeting(Model); });
  }
  MidiOut.setOutput(stats_ ? std::make_unique<ProbeSink>(std::move(output.sink), *stats_) : std::move(output.sink));
  for (const std::vector<std::string>* problems : {&output.errors, &output.warnings}) {
    for (const std::string& problem : *problems) {
      // Before start-up nobody listens yet; start-up tells it then.
      if (listener_) outputMessage(problem);
      else startOutputProblems_.push_back(problem);
    }
  }
}

void Engine::selectOutput(const std::string& choice) {
  if (!openOutput_ || closed_) return;
  startOutputOpener([this, choice, open = openOutput_](uint64_t request) {
    auto next = std::make_shared<OpenedOutput>(open(choice));
    postFromThread(this, [this, request, choice, next] { outputOpened(request, choice, std::move(*next)); });
  });
}

void Engine::startOutputOpener(std::function<void(uint64_t request)> open) {
  const uint64_t request = ++outputRequest_;
  outputSettled_ = false;
  // Every opener is joined before the engine goes, so its post always finds it. One that is
  // still opening is not waited for: the newer choice supersedes it.
  outputOpeners_.emplace(request, std::thread([request, open = std::move(open)] { open(request); }));
}

void Engine::joinOutputOpener(uint64_t request) {
  // It has posted, which is the last thing it does.
  if (const auto opener = outputOpeners_.find(request); opener != outputOpeners_.end()) {
    opener->second.join();
    outputOpeners_.erase(opener);
  }
}

void Engine::outputOpened(uint64_t request, const std::string& choice, OpenedOutput next) {
  joinOutputOpener(request);
  if (closed_ || request != outputRequest_) return;  // the sink closes as it goes out of scope
  outputSettled_ = true;
  if (!next.errors.empty() || (next.silent && choice != "none")) {
    // The old output plays on: a choice that cannot sound must not leave the player silent.
    for (const std::string& problem : next.errors.empty() ? next.warnings : next.errors) outputMessage(problem);
    if (listener_) listener_->outputSelected(choice, false);
    return;
  }
  // The old output hears the silence, so nothing it plays hangs.
  silenceAll();
  fanOut_ = nullptr;
  MidiOut.setOutput(nullptr);
  useOutput(std::move(next));
  if (listener_) listener_->outputSelected(choice, true);
}

bool Engine::outputLost() const {
  if (!fanOut_) return false;
  if (!awaitingServer_.empty()) return true;
  for (const midi::outputs::FanOutSink::Output& o : fanOut_->outputs())
    if (o.watched && o.watched->lost()) return true;
  return false;
}

void Engine::setFrameObserver(FrameObserver* observer) {
  frameObserver_ = observer;
  Analysis.Observer = observer;
}

bool Engine::hasOutput(const std::string& label) const { return fanOut_ && fanOut_->has(label); }

void Engine::toggleOutput(const std::string& choice) {
  if (!openOneOutput_ || closed_ || !fanOut_) return;
  if (fanOut_->has(choice)) {
    midi::outputs::FanOutSink::Output leaving = fanOut_->remove(choice);
    std::erase(awaitingServer_, choice);
    // What it plays stops with it; the others play on untouched.
    for (int32_t channel : SilencedChannels) leaving.sink->AllNotesOff(channel);
    outputLabel_ = labelOf(*fanOut_);
    if (listener_) listener_->outputSelected(choice, true);
    return;
  }
  using Opened = midi::outputs::Result<midi::outputs::FanOutSink::Output>;
  startOutputOpener([this, choice, open = openOneOutput_](uint64_t request) {
    auto warning = std::make_shared<std::string>();
    auto opened = std::make_shared<Opened>(open(choice, *warning));
    postFromThread(this, [this, request, choice, opened, warning] { oneOutputOpened(request, choice, *opened, *warning); });
  });
}

void Engine::oneOutputOpened(uint64_t request, const std::string& choice,
                             midi::outputs::Result<midi::outputs::FanOutSink::Output>& opened,
                             const std::string& warning) {
  joinOutputOpener(request);
  if (closed_ || request != outputRequest_ || !fanOut_) return;
  outputSettled_ = true;
  if (!opened || !warning.empty()) {
    // One that cannot sound is not added: the others play on.
    outputMessage(opened ? warning : opened.error().message);
    if (listener_) listener_->outputSelected(choice, false);
    return;
  }
  watchOutput(opened.value());
  fanOut_->add(std::move(opened.value()));
  outputLabel_ = labelOf(*fanOut_);
  outputSilent_ = false;
  if (listener_) listener_->outputSelected(choice, true);
}

void Engine::collectStats() {
  if (stats_) return;
  stats_ = std::make_unique<LatencyStats>();
  // From now on the live output is watched; the sink itself stays as it is.
  OpenedOutput current;
  current.sink = MidiOut.releaseOutput();
  current.fanOut = fanOut_;
  current.label = outputLabel_;
  current.silent = outputSilent_;
  useOutput(std::move(current));
}

int64_t Engine::framesDelivered() {
  if (input_ && Connected) framesDeliveredBefore_ += input_->takeFramesIn();
  return framesDeliveredBefore_;
}

}  // namespace quavomat::engine
