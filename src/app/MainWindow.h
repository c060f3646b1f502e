#pragma once
// TForm1: the main window. It owns the controls and binds them to the engine: a handler
// reads its control into the engine, and what the engine reports (its controls' values,
// captions, the status, the pictures) is shown here. UI thread only.

#include <QColor>
#include <QHash>
#include <QList>
#include <QPalette>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <QMainWindow>
#include <QRgb>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/Appearance.h"
#include "app/DeviceLists.h"
#include "app/Language.h"
#include "engine/Engine.h"

class QAction;
class QCheckBox;
class QColorDialog;
class QFont;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QStyle;
class QPushButton;
class QScrollBar;
class QTimer;
class QWidget;

namespace quavomat::engine {
class MidiRemote;
}

namespace quavomat::app {

class MidiLearnDialog;
class StatusPart;
class TAboutBox;
class ProjectorView;
class SwitchDialog;
class VelocityCurveMenu;
class ViewBox;
class FocusRing;

using engine::Control;

class TForm1 : public QMainWindow, private engine::Listener {
  Q_OBJECT

 public:
  // Builds the engine (the port opens first), the controls, then runs start-up.
  explicit TForm1(engine::Environment environment);
  ~TForm1() override;

  engine::Engine& engine() { return engine_; }
  // The cameras and ports the input and output menus list, refreshed off the UI thread.
  DeviceLists& deviceLists() { return deviceLists_; }

  void usermessage(const QString& text);
  // Stops the analysis and the capture and silences what sounds; idempotent.
  void FormClose();
  void Timer1Timer() { engine_.Timer1Timer(); }

  bool isConnected() const { return engine_.isConnected(); }
  int64_t framesBegun() const { return engine_.framesBegun(); }
  bool inputLost() const { return engine_.inputLost(); }
  // Messages about outputs and recorders, below the controls.
  void outputMessage(const QString& text);

  // Saved instruments. Opening reads the whole file first: a file that is not valid is
  // refused in a message box and nothing changes. The file's name is in the title, with a
  // mark while the instrument differs from it.
  bool openInstrument(const QString& path);
  bool saveInstrument(const QString& path);
  // Remote control: an instrument file opened as the menu opens one, but without switching the
  // input or the output it names and without a message box; the problem, or empty.
  std::string openRemoteInstrument(const std::string& path);
  // A remote control's fault or refusal: the status line and the warnings.
  void remoteMessage(const std::string& text);
  // The command line opened this file (already applied): its name goes into the title.
  void instrumentOpened(const std::string& path);
  const QString& instrumentPath() const { return instrumentPath_; }
  // A close that asks nothing: a signal, a failed recording or the frame limit ends the run.
  void closeUnasked();
  // The switch settings of the selected switch; applied when the dialog is accepted.
  void openSwitchSettings();
  SwitchDialog* switchDialog() const { return switchDialog_; }
  // The projector view, created when first shown.
  void showProjector();
  ProjectorView* projector() const { return projector_; }

  // The whole window scaled by zoom (one of Zooms): every control's place and size, the fonts,
  // the views. The menu 表示 sets it too and keeps it for the next start; 1 is the window as laid out.
  void setZoom(double zoom);
  double zoom() const { return zoom_; }
  // The window's colours; light is the style's own. Contrast also frames the focus widely and
  // shows the switch map in colours that red–green colour blindness tells apart.
  void setTheme(Theme theme);
  Theme theme() const { return theme_; }
  FocusRing* focusRing() const { return focusRing_; }

  // From now on the window keeps the instruments opened and saved (the menu 最近の楽器), the
  // source and the MIDI output chosen in its menus, for the next start (main's window runs).
  void rememberSetup();

  // Called after each analysed frame has been drawn.
  std::function<void()> onFrameAnalysed;
  // Observers of the source failing (after the window has reacted) and ending, of an output
  // problem, and of start-up settling (the capture connected or not).
  std::function<void(const QString&)> onInputFailed;
  std::function<void()> onInputEnded;
  std::function<void(const QString&)> onOutputProblem;
  std::function<void(bool connected)> onCaptureSettled;
  // Each warning the window shows (a source or output problem), once, in order; main writes
  // them to standard error as headless runs do. Those of start-up are passed on at once.
  void setWarningSink(std::function<void(const QString&)> sink);

  // Remote control by MIDI (main's, when asked for): its menu "MIDI入力" beside "MIDI出力", with
  // a check item per input and MIDI learn. nullptr takes the menu out again. Not owned.
  void setMidiRemote(engine::MidiRemote* remote);
  void openMidiLearn();
  MidiLearnDialog* midiLearnDialog() const { return learnDialog_; }
  QMenu* RemoteMenu = nullptr;

  // The recording mark while a MIDI file or a WAV file is written.
  void setRecording(const QStringList& files);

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
  QTimer* Timer1;       // the engine's
  QTimer* RetryTimer;   // the engine's
  QColorDialog* ColorDialog1;
  QMenu* InputMenu = nullptr;
  QMenu* OutputMenu = nullptr;
  QMenu* LanguageMenu = nullptr;
  QMenu* RoomMenu = nullptr;        // the guards against the room's light
  QAction* SceneGuard1 = nullptr;   // checkable
  QAction* SlideCatch1 = nullptr;   // checkable
  QAction* Room1 = nullptr;         // checkable: the room set of measures
  QAction* Calibrate1 = nullptr;
  QAction* MuteCells1 = nullptr;    // checkable: dragging on the switch map or the picture paints muted cells
  QAction* UnmuteAll1 = nullptr;
  QLabel* RoomStatus = nullptr;     // "最大 82 %", and the frames held back, in the status bar
  QMenu* InstrumentMenu = nullptr;
  VelocityCurveMenu* VelocityCurveMenu1 = nullptr;  // in InstrumentMenu
  QMenu* ViewMenu = nullptr;
  QMenu* RecentMenu = nullptr;  // in InstrumentMenu: the instruments opened or saved last
  QMenu* ZoomMenu = nullptr;   // in ViewMenu
  QMenu* ThemeMenu = nullptr;  // in ViewMenu
  QStatusBar* OutputStatus = nullptr;
  StatusPart* InputStatus = nullptr;    // the source, or what failed and that it retries
  StatusPart* OutputState = nullptr;    // the output, or 無音 when the synthesiser has no device
  StatusPart* RecordingMark = nullptr;  // while --record or --wav write
  QAction* Panic1 = nullptr;
  TAboutBox* AboutBox = nullptr;

  // Handlers, as the controls' signals run them: each reads its control into the engine.
  void ScrollBar5Change();
  void sbSustainChange();
  void sbRandChange();
  void ScrollBar1Change();
  void ScrollBar2Change();
  void ScrollBar3Change();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void CheckBox1Click();
  void ScrollBar4Change();
  void sbCodeChange();
  void CheckBox2Click();
  void btnCodeClick();
  void PaintBox2MouseDown(Qt::MouseButton button, int x, int y);
  void PaintBox2MouseMove(Qt::MouseButtons buttons, int x, int y);
  void Button6Click();
  void Button1Click();
  void Button2Click();
  void Exit1Click();
  void About1Click();
  void SceneGuard1Click(bool on);
  void SlideCatch1Click(bool on);
  void Room1Click(bool on);
  // Asks the player to keep still, then learns each cell's noise for CalibrationSeconds.
  void Calibrate1Click();
  static constexpr int32_t CalibrationSeconds = 3;
  // The mouse on the switch map (or the picture) marks the cells that never play: a press on a
  // playing cell marks the cells the drag passes, a press on a muted one unmarks them.
  void MuteCells1Click(bool on);
  void UnmuteAll1Click();
  // Panic: every note the port believes sounding off, all 16 channels reset, programs again.
  void Panic1Click();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Asks Save / Discard / Cancel when the instrument has a file and was changed since; false
  // when the window is to stay.
  bool keepInstrumentChanges();
  void changeEvent(QEvent* event) override;

 private:
  // engine::Listener
  void controlChanged(Control c, int32_t value) override;
  void rangeChanged(Control c, int32_t minimum, int32_t maximum) override;
  void patternShown(int32_t pattern) override;
  void partsEnabled(const EnableParts& parts) override;
  void pointNumberChanged(const std::string& text) override;
  void processingFigure(std::optional<int32_t> ms) override;
  void frameRates(int32_t analysed, int32_t delivered) override;
  void paletteChanged() override;
  void inputStateChanged(engine::InputState state, const std::string& why) override;
  void trailColourChanged(TColor colour) override;
  void roomOptionsChanged(const engine::RoomOptions& options) override;
  void captureSettled(bool connected) override;
  void frameAnalysed() override;
  void inputFailed(const std::string& message, bool retrying) override;
  void inputEnded(const std::string& problem) override;
  void outputMessage(const std::string& text) override;
  void outputSelected(const std::string& choice, bool playing) override;
  void activity(int32_t maxPercent, int32_t heldLastSecond) override;
  void calibrated(int32_t raised, int32_t cells) override;
  void roomNotice(engine::RoomNotice notice) override;
  void switchesEdited() override;
  void mutedCellsChanged() override;

  void createControls();
  void bindControls();
  void showCaption(Control c, int32_t value);
  void DrawViews();
  void runCaptureDialog(bool formatDialog);
  void fillInputMenu();
  void fillOutputMenu();
  void fillLanguageMenu();
  void fillRemoteMenu();
  void chooseLanguage(Language language);
  // The texts in the current language, and the programs' names in the instrument rows.
  void retranslate();
  void showFullCaptions();
  void showProgram(int32_t slot);
  void showInputState();
  void showStatusTip();
  void showOutputState();
  void updateTitle();
  void warn(const QString& text);
  void selectInput(const std::string& source);
  // A control's widget into the engine, as its handler does.
  void readControl(Control c);
  void createInstrumentMenus(QMenuBar* menu);
  void createAppearanceMenus();
  void fitRoomStatus();
  int zoomed(int length) const;
  void restyle();
  void instrumentChanged();
  void showInstrumentTitle();
  void refuse(const QString& message);
  void InstrumentOpenClick();
  void fillRecentMenu();
  void InstrumentSaveClick();
  void InstrumentSaveAsClick();

  engine::Engine engine_;
  engine::MidiRemote* remote_ = nullptr;
  MidiLearnDialog* learnDialog_ = nullptr;
  std::unique_ptr<DeviceLists> inputLists_;  // the ports that send MIDI, for the MIDI input menu
  DeviceLists deviceLists_;
  QList<QRgb> paletteColours_;
  uint64_t paletteVersion_ = 0;
  QColor trailColour_{0, 0, 0};  // the afterimage colour as last set; the colour dialog opens on it
  bool started_ = false;             // start-up's own changes are not announced
  QString inputCause_;               // why the input is not delivering; empty while it is
  QString outputProblem_;            // what the output reported last
  QSet<QString> warned_;
  QStringList warnings_;  // in the order they came
  std::function<void(const QString&)> warningSink_;
  QStringList recordingFiles_;
  QString instrumentPath_;            // the instrument file opened or saved last
  bool instrumentChanged_ = false;
  bool closeUnasked_ = false;
  bool tracking_ = false;             // start-up's own changes are not the player's
  ProjectorView* projector_ = nullptr;
  SwitchDialog* switchDialog_ = nullptr;
  bool paintMuted_ = true;  // what a drag in the muting mode paints
  bool remembering_ = false;
  double zoom_ = 1.0;
  Theme theme_ = Theme::Light;
  QHash<QWidget*, QRect> laidOut_;  // every control's geometry at zoom 1
  FocusRing* focusRing_ = nullptr;  // only in the contrast theme
  std::unique_ptr<QStyle> style_;  // for a zoom or the contrast theme; none: the application's
};

}  // namespace quavomat::app

namespace quavomat::app {
struct Options;
// The command line's start values, each applied as if the player changed that control.
void applyStartValues(engine::Engine& engine, const Options& options);
}  // namespace quavomat::app
