#pragma once
// One performance, without a window: the switch model, the analysis, the frame pair, the MIDI
// port with its output and recorders, the tick, the scheduler of the auditions, the random
// generator, the control panel's values, and the lives of the input (start, connected,
// failed, retried, ended, resumed after a gap) and of the output (opened, switched, lost).
//
// The window binds its controls to the panel here: a control the player moves calls
// setControl, and every change the engine makes to a control (start-up, random changes,
// start values) is reported through Listener::controlChanged after the control's handler has
// run, exactly as a change of the control itself runs its handler. Headless runs drive the
// same engine with no window at all.
//
// Threads: UI thread only (the thread that created the engine). Inputs and outputs report
// from their own threads by posting to it; a report of an input or output that has been
// replaced since is dropped. The output opener and the rejoin opener threads only open outputs
// (and probe the JACK server) and post what they opened; they touch nothing of the engine.
// The UI thread never waits for an output opener: each choice gets an opener of its own, joined
// when its post arrives (it has nothing left to do then) or, for one still opening at shutdown,
// by the destructor, after the window has gone.

#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/MotionAnalyser.h"
#include "analysis/Palette.h"
#include "analysis/TickTiming.h"
#include "capture/Input.h"
#include "capture/VideoRecorder.h"
#include "core/Frame.h"
#include "engine/FrameHistory.h"
#include "engine/Latency.h"
#include "engine/Outputs.h"
#include "layout/Patterns.h"
#include "layout/SwitchEditing.h"
#include "layout/SwitchModel.h"
#include "layout/SwitchTable.h"
#include "midi/MidiOut.h"
#include "midi/Scheduler.h"

class QTimer;

namespace quavomat::midi::outputs {
class PortSink;
}

namespace quavomat::capture {
struct CameraInfo;  // capture/FrameSource.h, for those who list the cameras
}

namespace quavomat::engine {

// The controls whose values the performance reads, in the order the panel lists them.
enum class Control : uint8_t {
  Threshold,          // ScrollBar5
  Pattern,            // ScrollBar4
  Chord,              // sbCode
  Program1,           // ScrollBar1
  Program2,           // ScrollBar2
  Program3,           // ScrollBar3
  NoteLength,         // sbSustain
  SwitchTime,         // sbRand
  RandomInstruments,  // CheckBox1
  RandomChord,        // chkCode
  Velocity,           // chkVelocity
  SmallSwitches,      // CheckBox2
};
inline constexpr size_t ControlCount = 12;

// A control's value and range; check boxes are 0 or 1.
struct ControlValue {
  int32_t value = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
};

// What the room's guards say when they leave the instrument silent, and when it plays again.
enum class RoomNotice : uint8_t {
  SceneHoldsEverything,  // the scene guard has held back every frame for 2 s
  SceneLetsThrough,      // ... and has let a frame through again
  CalibrationOverdue,    // the noise calibration is still learning 2 s after it should have ended
  EverySwitchMuted,      // every switch on the map lies on a muted cell
};
// The notice in English, as standard error gives it.
std::string roomNoticeText(RoomNotice notice);

// The input's state as the engine knows it; the status line's text goes with it.
enum class InputState : uint8_t {
  Connected,   // "Connected": the capture started, or a lost camera came back
  NotStarted,  // "Invalid video driver.": no capture device, or it could not start
  Lost,        // the source failed while playing, or a try to start it again failed
  Ended,       // a file or a sequence came to its end
  GrabFailed,  // "capEditCopy fail.": a frame could not be copied
};

// The room's options that the window's menu shows checked.
struct RoomOptions {
  bool sceneGuard = false;
  bool slideCatch = false;
  bool room = false;
};

// What the engine tells whoever shows it. Every call is on the UI thread.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void controlChanged(Control, int32_t /*value*/) {}
  virtual void rangeChanged(Control, int32_t /*minimum*/, int32_t /*maximum*/) {}
  virtual void patternShown(int32_t /*pattern*/) {}
  virtual void partsEnabled(const EnableParts&) {}
  virtual void pointNumberChanged(const std::string& /*text*/) {}  // "1-0"
  virtual void processingFigure(std::optional<int32_t> /*ms*/) {}  // nothing: not yet measured
  virtual void frameRates(int32_t /*analysed*/, int32_t /*delivered*/) {}
  virtual void paletteChanged() {}
  // The status line: "Connected", "Invalid video driver.", "capEditCopy fail.", a failure.
  // cause: why, when the text itself does not say it.
  virtual void status(const std::string& /*text*/, const std::string& /*cause*/) {}
  // Right after each status line: the state it says, and why the input is not delivering
  // (empty while it is, and when nothing says why).
  virtual void inputStateChanged(InputState, const std::string& /*why*/) {}
  // The afterimage colour was set (the colour dialog, an instrument, a remote control); start-up's
  // default is not reported.
  virtual void trailColourChanged(TColor) {}
  // A room option was set, changed or not.
  virtual void roomOptionsChanged(const RoomOptions&) {}
  // The capture connected (true) or could not (false); start-up has settled either way.
  virtual void captureSettled(bool /*connected*/) {}
  virtual void frameAnalysed() {}
  virtual void inputFailed(const std::string& /*message*/, bool /*retrying*/) {}
  virtual void inputEnded(const std::string& /*problem*/) {}
  virtual void outputMessage(const std::string& /*text*/) {}
  // A choice of output has been opened and is playing (true) or could not be (false).
  virtual void outputSelected(const std::string& /*choice*/, bool /*playing*/) {}
  // After each analysed frame: the strongest cell's sum as a percentage of the threshold, and
  // the frames the scene guard held back in the last second (0 with the guard off).
  virtual void activity(int32_t /*maxPercent*/, int32_t /*heldLastSecond*/) {}
  // The noise calibration has ended: raised of cells cells now have a threshold of their own.
  virtual void calibrated(int32_t /*raised*/, int32_t /*cells*/) {}
  // Said at once, each time it becomes true.
  virtual void roomNotice(RoomNotice) {}
  // A switch moved or took another note or channel (not a layout, which discards edits).
  virtual void switchesEdited() {}
  // Cells were muted or unmuted.
  virtual void mutedCellsChanged() {}
};

struct Environment {
  std::unique_ptr<capture::FrameInput> input;  // nullptr: no capture device
  std::string sourceName;                      // for messages
  OpenedOutput output;                         // a null sink when none is given
  // A new source by name, a new output by choice, for switching while playing. Empty: not offered.
  std::function<Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError>(const std::string&)> makeInput;
  std::function<OpenedOutput(const std::string& choice)> openOutput;
  // One more output beside the others (the output menu's check items). Empty: not offered.
  std::function<midi::outputs::Result<midi::outputs::FanOutSink::Output>(const std::string& choice,
                                                                          std::string& warning)>
      openOneOutput;
  // Whether a JACK server answers, asked on the rejoin opener's thread before a lost output is
  // opened again. Default: midi::outputs::jackServerRunning.
  std::function<bool()> jackServerRunning;
  std::vector<midi::MidiSink*> recorders;  // not owned; must outlive the engine
  std::function<DateTime()> timeOfDay;     // default: the wall clock's time of day
  std::optional<uint32_t> seed;            // default: from the clock
  std::function<std::unique_ptr<midi::Scheduler>(QObject* context)> scheduler;  // default: Qt's timers
  // The input's rate: 15, or 30 or 60 for a fast camera, whose frames are compared one 66 ms
  // step back (framesPerStep) and whose note lengths and afterimages count in such steps.
  int32_t framesPerSecond = StepFramesPerSecond;
  capture::VideoRecorder* videoRecorder = nullptr;  // not owned: gets every frame as analysed
  bool loop = false;  // files and sequences play again from their start when they end
};

// The wall clock's time of day as a date-time value.
DateTime wallTimeOfDay();

// The cameras present now, for the input menu ("camera:" + device selects one).
std::vector<capture::CameraInfo> availableCameras();

// Runs tasks on the owning thread's event loop.
class QtScheduler final : public midi::Scheduler {
 public:
  explicit QtScheduler(QObject* context) : context_(context) {}
  void runAfter(int32_t delayMs, std::function<void()> task) override;

 private:
  QObject* context_;
};

class Engine final : public QObject {
 public:
  // Opens the port (the given output) and attaches the recorders; sends nothing yet.
  explicit Engine(Environment environment);
  ~Engine() override;

  void setListener(Listener* listener) { listener_ = listener; }
  // Told of every analysed frame, its presses, the countdown's note-offs and the levels (the
  // OSC output); nullptr for none. Not owned; must outlive the engine or be taken out first.
  void setFrameObserver(FrameObserver* observer);

  // Start-up: the start values of the controls (running their handlers), pattern 0, the
  // palette, then the capture, which starts without blocking; captureSettled follows.
  void FormCreate();
  // Stops the tick and the capture and silences what sounds; idempotent. Nothing the engine
  // owns runs after it but an opener still opening, which is not waited for: what it opens is
  // closed unused, and the destructor joins it. The output is released.
  void FormClose();
  bool closed() const { return closed_; }

  // The panel.
  const ControlValue& control(Control c) const { return controls_[static_cast<size_t>(c)]; }
  int32_t value(Control c) const { return control(c).value; }
  // As a control's own change: clamps to the range; when the value changes, stores it, runs
  // the control's handler and reports it.
  void setControl(Control c, int32_t value);
  // As a control's range change; the value follows into the range as above.
  void setRange(Control c, int32_t minimum, int32_t maximum);
  const EnableParts& enabledParts() const { return enabled_; }

  // The player's other actions.
  void TestSlot(int32_t slot);
  void PlayChord();
  void setTrailColor(TColor colour);
  void mouseDown(MouseButton button, int32_t x, int32_t y);
  void mouseMove(bool leftHeld, int32_t x, int32_t y);
  // The guards against the room's light (both off until asked for). The share is a
  // percentage of the cells in use, 1..100.
  void setSceneGuard(bool on);
  void setSceneShare(int32_t percent);
  bool sceneGuard() const { return Analysis.Guards.Scene.On; }
  int32_t sceneShare() const { return Analysis.Guards.Scene.SharePercent; }
  // The slide catch and how many 66 ms steps back its slower comparison reaches (2..8).
  void setSlideCatch(bool on);
  void setSlideSteps(int32_t steps);
  bool slideCatch() const { return slideCatch_; }
  int32_t slideSteps() const { return slideSteps_; }
  // The room's measures, each off until asked for, and the room set (--room), which turns on
  // the measures the room benchmark shows best (docs/room.md) besides those on by themselves.
  void setLightMatch(bool on);
  void setMotionModel(bool on);
  void setRearm(bool on);
  void setSizeRule(bool on);
  void setPresence(bool on);
  void setRoom(bool on);
  bool lightMatch() const { return lightMatch_; }
  bool motionModel() const { return motionModel_; }
  bool rearm() const { return rearm_; }
  bool sizeRule() const { return sizeRule_; }
  bool presence() const { return presence_; }
  bool room() const { return room_; }
  RoomOptions roomOptions() const { return {sceneGuard(), slideCatch(), room()}; }
  // Learns each cell's noise over the given seconds (1..60) from the frame after next.
  void startCalibration(int32_t seconds);
  bool calibrating() const { return Analysis.Guards.Calibration.learning(); }
  // Areas that never play: the muted cells of the grid in use (SwitchModel::Muted).
  void setMutedCells(const CellMask& cells);
  // The cell under a point of the switch map (160 x 120), as the mouse paints: muted or not.
  void muteAt(int32_t x, int32_t y, bool muted);
  bool mutedAt(int32_t x, int32_t y) const;
  // The switch settings: a note-off for the old note, then the new note and channel.
  void setSwitchNote(int32_t index, int32_t note, int32_t channel);
  // The switch settings' choice of note or controller (SetSwitchSend).
  void setSwitchSend(int32_t index, const SwitchSend& send);
  void auditionNote(int32_t note, int32_t channel);
  // The curve from the strength of a press to its velocity while "強弱を付ける" is on.
  void setVelocityCurve(const VelocityCurve& curve);
  const VelocityCurve& velocityCurve() const { return velocityCurve_; }
  // A saved switch table on the current grid (see SetSwitchTable); selects switch 0.
  void setSwitchTable(const SwitchTable& table);
  // Lays the current pattern out again, as a change of the pattern does.
  void reapplyPattern() { SetPattern(value(Control::Pattern)); }

  // Panic: a note-off for every note the port believes sounding, then All Notes Off and All
  // Sound Off on all 16 channels, every controller switch's controller back to 0, then the three
  // slots' programs again.
  void panic();
  // A message from outside the performance (a keyboard's, say), to the output and the recorders
  // as the engine's own go; the port's ledger counts its notes, so panic() stops them.
  void sendMessage(midi::ShortMessage message) { MidiOut.send(message); }

  // The tick of Timer1, public so that headless runs and tests can drive it.
  void Timer1Timer();
  // The frame part of the tick, run at once when a frame arrives while Timer1 runs.
  void frameWork(DateTime start);

  // The capture dialogs: no frame is analysed while one is open, so what sounds is silenced;
  // the tick resumes when it closes, unless the engine has been closed meanwhile.
  bool pauseForDialog();
  void resumeAfterDialog();
  // The format dialog's choice. A mode the camera cannot start in is undone: the camera
  // goes back to the mode it had, or, failing that, is treated as lost.
  capture::CaptureError setCaptureMode(const capture::CameraMode& mode);
  // The format dialog's rate (15, 30 or 60), as --fps sets it at start: the camera restarts in
  // its default mode for that rate (its own mode when none has it), and the comparison resumes
  // from the last picture, as after a gap.
  capture::CaptureError setFramesPerSecond(int32_t framesPerSecond);
  int32_t framesPerSecond() const { return step_ * StepFramesPerSecond; }
  // The capture dialogs' view of the camera: its modes, the one it runs in, its controls, and
  // a change of one control (with no input, none of these, and the change is refused).
  std::vector<capture::CameraMode> captureModes() {
    return input_ ? input_->modes() : std::vector<capture::CameraMode>{};
  }
  std::optional<capture::CameraMode> captureMode() { return input_ ? input_->currentMode() : std::nullopt; }
  std::vector<capture::CameraControl> captureControls() {
    return input_ ? input_->controls() : std::vector<capture::CameraControl>{};
  }
  capture::CaptureError setCaptureControl(uint32_t id, int32_t value) {
    if (!input_) return {capture::CaptureError::Kind::Unsupported, "no capture device"};
    return input_->setControl(id, value);
  }

  // The input's life.
  void InputFailed(const capture::CaptureError& error);
  // RetryTimer's tick: a lost camera is started again without blocking (as at start-up); its
  // outcome arrives later, and no other try starts meanwhile.
  void retryInput();
  void InputEnded();
  bool inputLost() const { return inputLost_; }
  bool isConnected() const { return Connected; }
  capture::FrameInput* input() { return input_.get(); }
  const std::string& sourceName() const { return sourceName_; }
  // Why the capture did not connect; empty when it did (or has not settled yet).
  const std::string& startError() const { return startError_; }
  bool startSettled() const { return startSettled_; }
  // The input menu's choice: silences, tears the capture down and starts the named source.
  // False (and the reason in outputMessage) when the name is not a source.
  bool selectInput(const std::string& source);
  bool canSwitchInput() const { return static_cast<bool>(makeInput_); }

  // The output's life: the new output is opened first, on a thread of its own (a synthesiser
  // or a port may take a while to open); only when it works is the old one silenced and
  // replaced. outputSelected reports the outcome. A newer choice supersedes one still opening:
  // the older one, when it arrives, is closed unused.
  void selectOutput(const std::string& choice);
  bool outputOpening() const { return !outputSettled_; }
  bool canSwitchOutput() const { return static_cast<bool>(openOutput_); }
  // The output menu's check items: an output ("synth", "virtual", a port's full name) is added
  // beside the others, opened first on the opening thread, or taken out, silenced first; the
  // others play on. outputSelected reports the outcome (false, and why in outputMessage, when
  // it cannot be opened or cannot sound).
  void toggleOutput(const std::string& choice);
  bool hasOutput(const std::string& label) const;
  bool canToggleOutputs() const { return static_cast<bool>(openOneOutput_); }
  const std::string& outputLabel() const { return outputLabel_; }
  bool outputSilent() const { return outputSilent_; }
  // The output port went away (its peer or its server) and drops what is sent.
  bool outputLost() const;
  // Outputs whose JACK server stopped: each is opened again every two seconds (as a lost camera
  // is tried again), off the UI thread, and once it opens it takes the lost one's place and hears
  // the slots' programs; the others play on meanwhile. The loss and the return are said once.
  // Needs Environment::openOneOutput.
  const std::vector<std::string>& outputsAwaitingServer() const { return awaitingServer_; }
  // OutputRetryTimer's tick, public so that tests can drive it: one try, on the rejoin opener.
  void retryOutputs();
  bool outputsRejoining() const { return rejoinOpening_; }

  // Latency and frame counts for --stats; collected from the call on.
  void collectStats();
  const LatencyStats* stats() const { return stats_.get(); }
  int64_t framesBegun() const { return FramesBegun; }
  // Frames the source delivered since start-up.
  int64_t framesDelivered();

  const MapPalette& palette() const { return palette_; }
  DateTime now() const { return timeOfDay_(); }

  // What the window draws and shows; changed only through the engine's own calls.
  const SwitchModel& model() const { return Model; }
  const MotionAnalyser& analysis() const { return Analysis; }
  const Frame& newestFrame() const { return Frames.newest(); }
  // The frames kept for the comparison: the newest and those one 66 ms step and more before it.
  const FrameHistory& frames() const { return Frames; }
  // The tick's clock: the one-second steps, the frame count, the processing figure.
  const TickTiming& timing() const { return Timing; }
  TColor trailColor() const { return TrailColor; }
  int32_t threshold() const { return Threshold; }
  // Whether the random changes change the slots' programs (the handler of CheckBox1 sets it).
  bool randInst() const { return RandInst; }
  // The notes the port believes sounding, as panic() will stop them.
  size_t soundingNoteCount() const { return MidiOut.soundingNotes().size(); }
  // The tick, the retry of a lost camera and that of outputs whose JACK server stopped, for the
  // window to watch.
  QTimer* tickTimer() const { return Timer1; }
  QTimer* retryTimer() const { return RetryTimer; }
  QTimer* outputRetryTimer() const { return OutputRetryTimer; }

 private:
  // Engine state, named as the rest of the program names it.
  SwitchModel Model;
  MotionAnalyser Analysis;
  FrameHistory Frames;
  midi::MidiOut MidiOut;
  TickTiming Timing;
  TColor TrailColor = 0;
  int32_t Threshold = 0;
  bool RandInst = false;
  QTimer* Timer1;
  QTimer* RetryTimer;
  QTimer* OutputRetryTimer;

  void runHandler(Control c);
  void SetPattern(int32_t pattern);
  void SetBitmapPalette();
  // The slots' programs or the layout changed: the ports' greeting is built again.
  void greetingChanged();
  void randomChanges();
  void startCapture();
  void captureStarted(uint64_t generation, const capture::CaptureError& result);
  void retried(uint64_t generation, const capture::CaptureError& result);
  capture::InputCallbacks inputCallbacks();
  void onFrameNotified();
  void useOutput(OpenedOutput output);
  void outputOpened(uint64_t request, const std::string& choice, OpenedOutput next);
  void startOutputOpener(std::function<void(uint64_t request)> open);
  void joinOutputOpener(uint64_t request);
  void watchOutput(const midi::outputs::FanOutSink::Output& output);
  void awaitServer(const std::string& label);
  struct Rejoined {
    std::string label;
    midi::outputs::FanOutSink::Output output;  // no sink: it did not open, or cannot sound
  };
  void outputsRejoined(uint64_t generation, std::vector<Rejoined> rejoined);
  void oneOutputOpened(uint64_t request, const std::string& choice,
                       midi::outputs::Result<midi::outputs::FanOutSink::Output>& opened, const std::string& warning);
  void silenceAll();
  // The notices of a guard that keeps the instrument silent, from the frame's time (or the
  // tick's, when no frame comes).
  void watchRoom(int64_t nowMs, bool frameAnalysed);
  void usermessage(InputState state, const std::string& text, const std::string& cause = {});
  void reportRoomOptions();
  void outputMessage(const std::string& text);
  // Runs f on the engine's thread: at once when already there, otherwise posted.
  void onOwnThread(std::function<void()> f);

  bool Connected = false;
  int64_t FramesBegun = 0;
  std::array<ControlValue, ControlCount> controls_{};
  EnableParts enabled_{true, true, true, true};
  Listener* listener_ = nullptr;
  FrameObserver* frameObserver_ = nullptr;
  std::unique_ptr<capture::FrameInput> input_;
  uint64_t inputGeneration_ = 0;  // counts the starts of an input; stale reports are dropped
  uint64_t outputGeneration_ = 0;
  std::string sourceName_;
  std::function<DateTime()> timeOfDay_;
  std::unique_ptr<RandomSource> random_;
  std::unique_ptr<midi::Scheduler> scheduler_;
  MapPalette palette_{};
  std::string startError_;
  bool startSettled_ = false;
  std::optional<capture::CaptureError> failedWhileStarting_;  // reported before the start was
  std::optional<uint64_t> retryGeneration_;  // the try of a lost camera still starting, if any
  std::function<Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError>(const std::string&)> makeInput_;
  std::function<OpenedOutput(const std::string&)> openOutput_;
  std::function<midi::outputs::Result<midi::outputs::FanOutSink::Output>(const std::string&, std::string&)>
      openOneOutput_;
  midi::outputs::FanOutSink* fanOut_ = nullptr;  // inside MidiOut's output
  std::string outputLabel_;
  bool outputSilent_ = false;
  // The openers not yet joined, by request: an older one may still be opening beside the newest.
  std::map<uint64_t, std::thread> outputOpeners_;
  uint64_t outputRequest_ = 0;  // the newest choice; an older one that finishes later is dropped
  bool outputSettled_ = true;
  std::vector<std::string> startOutputProblems_;  // said at start-up, once someone listens
  std::vector<std::string> awaitingServer_;       // labels in the fan-out, lost with their JACK server
  std::thread rejoinOpener_;
  bool rejoinOpening_ = false;  // the rejoin opener has not posted yet
  std::function<bool()> jackServerRunning_;
  std::unique_ptr<LatencyStats> stats_;
  int64_t framesDeliveredBefore_ = 0;  // counted at each one-second step
  bool inputLost_ = false;
  bool resumeAfterGap_ = false;
  bool dialogOpen_ = false;
  bool switchingInput_ = false;  // the input now starting was chosen after start-up
  DateTime lastFrameStart_ = 0;
  int32_t step_ = 1;  // frames per 66 ms step
  int32_t slideReach() const;  // steps of frames the history keeps
  void applyRoom();            // the measures the analysis runs: the player's and the room set's
  bool slideCatch_ = false;
  int32_t slideSteps_ = DefaultSlideSteps;
  bool lightMatch_ = false;
  bool motionModel_ = false;
  bool rearm_ = false;
  bool sizeRule_ = false;
  bool presence_ = false;
  bool room_ = false;
  VelocityCurve velocityCurve_{};
  bool closed_ = false;
  capture::VideoRecorder* videoRecorder_ = nullptr;
  bool loop_ = false;
  std::optional<int64_t> heldSinceMs_;  // the first of the frames held back one after another
  bool heldSaid_ = false;
  std::optional<int64_t> calibrationDueMs_;  // while learning: when it should end
  bool overdueSaid_ = false;
  bool everySwitchMutedSaid_ = false;
};

}  // namespace quavomat::engine
