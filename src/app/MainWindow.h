#pragma once
// TForm1: the main window. It owns the engine (switch model, analysis, MIDI port, frame
// bitmaps) and the controls, and its handlers read the controls and call the engine.
// UI thread only, except where a comment says otherwise.

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QRgb>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "analysis/Frame.h"
#include "analysis/MotionAnalyser.h"
#include "analysis/Palette.h"
#include "analysis/TickTiming.h"
#include "app/FrameInput.h"
#include "app/Latency.h"
#include "app/Outputs.h"
#include "layout/SwitchModel.h"
#include "midi/MidiOut.h"

class QCheckBox;
class QColorDialog;
class QGroupBox;
class QLabel;
class QMenu;
class QStatusBar;
class QPushButton;
class QScrollBar;
class QTimer;

namespace quavomat::midi {
class Scheduler;
}
namespace quavomat::midi::outputs {
class PortSink;
}

namespace quavomat::app {

class TAboutBox;
class ViewBox;

// What start-up needs from outside: the frame source, the live MIDI output, recorders
// (attached before the first message), the clock and the random seed.
struct FormEnvironment {
  std::unique_ptr<FrameInput> input;  // nullptr: no capture device
  std::string sourceName;             // for messages
  OpenedOutput output;                // a null sink when none is given
  // For the input and output menus: a new source by name, a new output by choice. Empty:
  // the menus are not offered.
  std::function<std::unique_ptr<FrameInput>(const std::string& source, std::string& error)> makeInput;
  std::function<OpenedOutput(const std::string& choice)> openOutput;
  std::vector<midi::MidiSink*> recorders;  // not owned; must outlive the window
  std::function<DateTime()> timeOfDay;     // default: the wall clock's time of day
  std::optional<uint32_t> seed;            // default: from the clock
};

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(FormEnvironment environment);
  ~TForm1() override;

  void usermessage(const QString& text);
  void midiout(int32_t channel, int32_t note, bool on) { MidiOut.midiout(channel, note, on); }
  void SetBitmapPalette();

  // The tick of Timer1, public so that headless runs and tests can drive it.
  void Timer1Timer();
  // The frame part of the tick, run at once when a frame arrives while Timer1 runs.
  void frameWork(DateTime start);
  // Stops the analysis and the capture and silences what sounds; idempotent.
  void FormClose();

  bool isConnected() const { return Connected; }
  FrameInput* input() { return input_.get(); }
  int64_t framesBegun() const { return FramesBegun; }
  // Why the capture did not connect; empty when it did.
  const std::string& startError() const { return startError_; }
  // Called after each analysed frame (headless runs count frames with it).
  std::function<void()> onFrameAnalysed;
  // Observers of the source failing (after the window has reacted) and ending.
  std::function<void(const QString&)> onInputFailed;
  std::function<void()> onInputEnded;
  std::function<void(const QString&)> onOutputProblem;

  // The source broke mid-run: say so, silence what sounds and retry every two seconds.
  void InputFailed(const QString& message);
  // One retry of a lost source (RetryTimer runs it).
  void retryInput();
  // A file or sequence has no more frames: the last pictures stay drawn.
  void InputEnded();
  bool inputLost() const { return inputLost_; }

  // The input menu's choice: tears the capture down and starts the named source as
  // start-up does, after silencing what sounds.
  void selectInput(const std::string& source);
  // The output menu's choice: silences the old output, then switches to the new one.
  void selectOutput(const std::string& choice);
  const std::string& outputLabel() const { return outputLabel_; }

  // Latency and frame counts for --stats; collected from the call on.
  void collectStats();
  const LatencyStats* stats() const { return stats_.get(); }
  // Frames the source delivered since start-up.
  int64_t framesDelivered();
  // Messages about outputs and recorders, below the controls.
  void outputMessage(const QString& text);

  // Engine state, named as the rest of the program names it.
  SwitchModel Model;
  MotionAnalyser Analysis;
  FramePair Frames;
  midi::MidiOut MidiOut;
  TickTiming Timing;
  TColor TrailColor = 0;
  int32_t Threshold = 0;
  bool RandInst = false;
  bool Connected = false;
  int64_t FramesBegun = 0;

  // Controls, named as the tests and the rest of the program find them.
  QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4;
  QLabel *Label1, *Label2, *Label4, *Label8, *Label9, *Label10;
  QPushButton *Button1, *Button2;
  ViewBox *PaintBox1, *PaintBox2;
  ViewBox* Preview = nullptr;  // the live picture; only while the capture is connected
  QScrollBar *ScrollBar5, *ScrollBar4, *ScrollBar1, *ScrollBar2, *ScrollBar3, *sbCode, *sbSustain, *sbRand;
  QLabel *Label13, *lblPattern, *Label6, *Label7;
  QPushButton* Button6;
  QLabel *Label70, *lblInst1, *Label15, *lblInst2, *Label16, *lblInst3, *Label3, *lblCode, *Label5, *lblSustain;
  QPushButton *Button3, *Button4, *Button5, *btnCode;
  QCheckBox *CheckBox1, *chkCode, *chkVelocity, *CheckBox2;
  QLabel *lblFPS, *Label11, *lblRandTime;
  QTimer* Timer1;
  QTimer* RetryTimer;
  QColorDialog* ColorDialog1;
  QMenu* InputMenu = nullptr;
  QMenu* OutputMenu = nullptr;
  QStatusBar* OutputStatus = nullptr;
  TAboutBox* AboutBox;
  std::array<QLabel*, 3> InstLabels{};

  // Handlers, as the controls' signals run them.
  void ScrollBar5Change();
  void sbSustainChange();
  void sbRandChange();
  void ScrollBar1Change() { SetInstrumentSlot(0, ScrollBar1); }
  void ScrollBar2Change() { SetInstrumentSlot(1, ScrollBar2); }
  void ScrollBar3Change() { SetInstrumentSlot(2, ScrollBar3); }
  void Button3Click() { TestSlotClick(0); }
  void Button4Click() { TestSlotClick(1); }
  void Button5Click() { TestSlotClick(2); }
  void CheckBox1Click();
  void ScrollBar4Change();
  void sbCodeChange();
  void CheckBox2Click();
  void btnCodeClick();
  void Button6Click();
  void Button1Click();
  void Button2Click();
  void Exit1Click();
  void About1Click();
  void PaintBox2MouseDown(Qt::MouseButton button, int x, int y);
  void PaintBox2MouseMove(Qt::MouseButtons buttons, int x, int y);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void createControls();
  void FormCreate();
  void startCapture();
  void SetPattern(int32_t pattern);
  void EnableParts(bool slot0, bool slot1, bool slot2, bool chord);
  void SetInstrumentSlot(int32_t slot, QScrollBar* bar);
  void TestSlotClick(int32_t slot);
  void DrawViews();
  void randomChanges();
  void runCaptureDialog(bool formatDialog);
  void onFrameNotified();
  void fillInputMenu();
  void fillOutputMenu();
  void useOutput(OpenedOutput output);
  InputCallbacks inputCallbacks();
  void silenceAll();
  DateTime now() const { return timeOfDay_(); }

  std::unique_ptr<FrameInput> input_;
  std::string sourceName_;
  std::function<DateTime()> timeOfDay_;
  std::unique_ptr<RandomSource> random_;
  std::unique_ptr<midi::Scheduler> scheduler_;
  QList<QRgb> paletteColours_;
  uint64_t paletteVersion_ = 0;
  std::string startError_;
  std::function<std::unique_ptr<FrameInput>(const std::string&, std::string&)> makeInput_;
  std::function<OpenedOutput(const std::string&)> openOutput_;
  midi::outputs::PortSink* port_ = nullptr;
  std::string outputLabel_;
  std::unique_ptr<LatencyStats> stats_;
  int64_t framesDeliveredBefore_ = 0;  // counted at each one-second step
  bool inputLost_ = false;
  bool resumeAfterGap_ = false;
  DateTime lastFrameStart_ = 0;
  bool closed_ = false;
  QColor confirmedColour_{0, 0, 0};  // the colour dialog's initial colour until one is confirmed
};

// The wall clock's time of day as a date-time value.
DateTime wallTimeOfDay();

}  // namespace quavomat::app

namespace quavomat::app {
struct Options;
// The command line's start values, each applied as if the player changed that control.
void applyStartValues(TForm1& form, const Options& options);
}  // namespace quavomat::app
