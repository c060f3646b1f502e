#include "app/MainWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "app/AboutBox.h"
#include "app/AppIcon.h"
#include "app/CaptureDialogs.h"
#include "app/Widgets.h"
#include "layout/Chords.h"
#include "layout/Patterns.h"
#include "layout/SwitchEditing.h"
#include "capture/FrameSource.h"
#include "midi/InstrumentSlots.h"
#include "midi/outputs/Ports.h"

namespace quavomat::app {

namespace {

constexpr int ClientWidth = 558;
constexpr int ClientHeight = 349;
constexpr int TickIntervalMs = 33;
constexpr int32_t SilencedChannels[] = {0, 1, 2, 9};
constexpr int RetryIntervalMs = 2000;  // a lost source is tried again this often
constexpr int64_t ResumeGapMs = 1000;  // a longer gap starts from a fresh comparison frame

// A control with a caption, named and placed as the window lays it out.
template <class Control>
Control* placed(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& caption) {
  auto* c = new Control(caption, parent);
  c->setObjectName(name);
  c->setGeometry(x, y, w, h);
  return c;
}

QLabel* label(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& text) {
  return placed<QLabel>(parent, name, x, y, w, h, text);
}
QPushButton* button(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& text) {
  return placed<QPushButton>(parent, name, x, y, w, h, text);
}
QCheckBox* checkBox(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& text) {
  return placed<QCheckBox>(parent, name, x, y, w, h, text);
}
QGroupBox* groupBox(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& title) {
  return placed<QGroupBox>(parent, name, x, y, w, h, title);
}

QScrollBar* scrollBar(QWidget* parent, const char* name, int x, int y, int w, int h, int minimum, int maximum,
                      int position, int pageStep = 1) {
  auto* s = new QScrollBar(Qt::Horizontal, parent);
  s->setObjectName(name);
  s->setGeometry(x, y, w, h);
  s->setRange(minimum, maximum);
  s->setPageStep(pageStep);
  s->setSingleStep(1);
  s->setValue(position);
  // Scroll bars take no focus by default, so Tab would skip them and the arrow keys never
  // reach them; the threshold should be settable without a mouse.
  s->setFocusPolicy(Qt::StrongFocus);
  // A scroll bar inverts its keys for vertical use, where Up goes towards the minimum; this
  // one is horizontal, so Right and Up move towards the maximum as the thumb does.
  s->setInvertedControls(false);
  return s;
}

// Labels size themselves to their text; a right-aligned one keeps its right edge.
void setCaption(QLabel* l, const QString& text) {
  const int right = l->geometry().right();
  l->setText(text);
  const int width = std::max(l->sizeHint().width(), 1);
  if (l->alignment() & Qt::AlignRight)
    l->setGeometry(right - width + 1, l->y(), width, l->height());
  else
    l->resize(width, l->height());
}

}  // namespace

DateTime wallTimeOfDay() {
  const QTime t = QTime::currentTime();
  return t.msecsSinceStartOfDay() / MsPerDay;
}

TForm1::TForm1(FormEnvironment environment)
    : input_(std::move(environment.input)),
      sourceName_(std::move(environment.sourceName)),
      timeOfDay_(environment.timeOfDay ? std::move(environment.timeOfDay) : wallTimeOfDay),
      scheduler_(std::make_unique<QtScheduler>(this)),
      makeInput_(std::move(environment.makeInput)),
      openOutput_(std::move(environment.openOutput)) {
  for (midi::MidiSink* recorder : environment.recorders) MidiOut.addRecorder(*recorder);
  random_ = std::make_unique<RandomSource>(
      environment.seed.value_or(static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch())));
  createControls();
  // The port opens first, before any handler sends (start-up step 3).
  useOutput(std::move(environment.output));
  FormCreate();
  AboutBox = new TAboutBox(this);
}

TForm1::~TForm1() { FormClose(); }

void TForm1::createControls() {
  setObjectName("Form1");
  setWindowTitle("Quavomat");
  setWindowIcon(appIcon());
  setFont(dialogFont());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

  QMenuBar* menu = menuBar();
  menu->setObjectName("MainMenu1");
  QAction* exit = menu->addAction("終了(&X)");
  exit->setObjectName("Exit1");
  connect(exit, &QAction::triggered, this, &TForm1::Exit1Click);
  QAction* about = menu->addAction("About");
  about->setObjectName("About1");
  connect(about, &QAction::triggered, this, &TForm1::About1Click);
  InputMenu = menu->addMenu("入力");
  InputMenu->setObjectName("InputMenu");
  connect(InputMenu, &QMenu::aboutToShow, this, &TForm1::fillInputMenu);
  OutputMenu = menu->addMenu("MIDI出力");
  OutputMenu->setObjectName("OutputMenu");
  connect(OutputMenu, &QMenu::aboutToShow, this, &TForm1::fillOutputMenu);
  // Outside the fixed client area, so the controls keep their places.
  OutputStatus = statusBar();
  OutputStatus->setObjectName("OutputStatus");
  OutputStatus->setSizeGripEnabled(false);

  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setFixedSize(ClientWidth, ClientHeight);
  setCentralWidget(client);

  GroupBox1 = groupBox(client, "GroupBox1", 8, 0, 177, 193, "入力画像");
  Label1 = label(GroupBox1, "Label1", 8, 141, 33, 12, "");
  Button1 = button(GroupBox1, "Button1", 8, 156, 81, 20, "ﾌｫｰﾏｯﾄ設定");
  Button2 = button(GroupBox1, "Button2", 96, 156, 73, 20, "画像調整");

  GroupBox2 = groupBox(client, "GroupBox2", 192, 0, 177, 193, "差分画像");
  PaintBox1 = new ViewBox(GroupBox2);
  PaintBox1->setObjectName("PaintBox1");
  PaintBox1->setGeometry(8, 16, 160, 120);
  Label4 = label(GroupBox2, "Label4", 14, 144, 48, 12, "しきい値：");
  Label2 = label(GroupBox2, "Label2", 64, 144, 33, 12, "");
  ScrollBar5 = scrollBar(GroupBox2, "ScrollBar5", 88, 144, 81, 16, 0, 255, 0);
  Label10 = label(GroupBox2, "Label10", 13, 165, 54, 12, "処理速度：");
  Label8 = label(GroupBox2, "Label8", 64, 165, 33, 12, "");
  Label8->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label9 = label(GroupBox2, "Label9", 101, 165, 65, 12, "ms/フレーム");

  GroupBox3 = groupBox(client, "GroupBox3", 376, 0, 177, 193, "スイッチ");
  PaintBox2 = new ViewBox(GroupBox3);
  PaintBox2->setObjectName("PaintBox2");
  PaintBox2->setGeometry(8, 16, 160, 120);
  PaintBox2->mouseDown = [this](Qt::MouseButton b, QPoint p) { PaintBox2MouseDown(b, p.x(), p.y()); };
  PaintBox2->mouseMove = [this](Qt::MouseButtons b, QPoint p) { PaintBox2MouseMove(b, p.x(), p.y()); };
  Label13 = label(GroupBox3, "Label13", 8, 144, 43, 12, "パターン");
  lblPattern = label(GroupBox3, "lblPattern", 56, 144, 49, 12, "");
  ScrollBar4 = scrollBar(GroupBox3, "ScrollBar4", 80, 144, 89, 17, 0, 10, 0);
  Label6 = label(GroupBox3, "Label6", 8, 165, 53, 12, "ﾎﾟｲﾝﾄNo.：");
  Label7 = label(GroupBox3, "Label7", 64, 165, 33, 12, "");
  Button6 = button(GroupBox3, "Button6", 104, 168, 57, 17, "残像の色");

  GroupBox4 = groupBox(client, "GroupBox4", 8, 200, 545, 145, "MIDI");
  Label70 = label(GroupBox4, "Label70", 8, 18, 30, 12, "楽器1");
  lblInst1 = label(GroupBox4, "lblInst1", 44, 18, 37, 12, "");
  ScrollBar1 = scrollBar(GroupBox4, "ScrollBar1", 64, 16, 177, 17, 0, 127, 100, 10);
  Button3 = button(GroupBox4, "Button3", 246, 16, 43, 17, "テスト");
  CheckBox1 = checkBox(GroupBox4, "CheckBox1", 296, 16, 65, 17, "ランダム");
  Label15 = label(GroupBox4, "Label15", 8, 42, 30, 12, "楽器2");
  lblInst2 = label(GroupBox4, "lblInst2", 44, 42, 33, 12, "");
  ScrollBar2 = scrollBar(GroupBox4, "ScrollBar2", 64, 40, 177, 17, 0, 127, 100, 10);
  Button4 = button(GroupBox4, "Button4", 246, 40, 43, 17, "テスト");
  Label16 = label(GroupBox4, "Label16", 8, 68, 30, 12, "楽器3");
  lblInst3 = label(GroupBox4, "lblInst3", 44, 66, 33, 12, "");
  ScrollBar3 = scrollBar(GroupBox4, "ScrollBar3", 64, 64, 177, 17, 0, 127, 100, 10);
  Button5 = button(GroupBox4, "Button5", 246, 64, 43, 17, "テスト");
  Label3 = label(GroupBox4, "Label3", 8, 90, 30, 12, "コード");
  lblCode = label(GroupBox4, "lblCode", 44, 90, 31, 12, "");
  sbCode = scrollBar(GroupBox4, "sbCode", 64, 88, 177, 17, 0, 100, 0);
  btnCode = button(GroupBox4, "btnCode", 246, 88, 44, 17, "テスト");
  chkCode = checkBox(GroupBox4, "chkCode", 296, 88, 73, 17, "ランダム");
  Label5 = label(GroupBox4, "Label5", 8, 114, 21, 12, "長さ");
  lblSustain = label(GroupBox4, "lblSustain", 44, 114, 50, 12, "");
  sbSustain = scrollBar(GroupBox4, "sbSustain", 64, 112, 177, 17, 0, 1, 0);
  chkVelocity = checkBox(GroupBox4, "chkVelocity", 376, 16, 89, 17, "強弱を付ける");
  CheckBox2 = checkBox(GroupBox4, "CheckBox2", 376, 32, 89, 17, "小さいスイッチ");
  lblFPS = label(GroupBox4, "lblFPS", 376, 56, 30, 12, "-----");
  Label11 = label(GroupBox4, "Label11", 352, 112, 48, 12, "切替時間");
  lblRandTime = label(GroupBox4, "lblRandTime", 408, 112, 18, 12, "");
  sbRand = scrollBar(GroupBox4, "sbRand", 432, 112, 73, 17, 1, 5, 1);
  // Program numbers up to 127 are wider than the gap before their bar: right-aligned, they
  // end left of it and grow towards the caption.
  for (QLabel* l : {lblInst1, lblInst2, lblInst3}) {
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setGeometry(l->x(), l->y(), ScrollBar1->x() - 1 - l->x(), l->height());
  }

  // Keyboard order within each group, as the controls are listed.
  const auto order = [](std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
      if (previous) QWidget::setTabOrder(previous, w);
      previous = w;
    }
  };
  order({Button1, Button2, ScrollBar5, ScrollBar4, Button6, Button3, ScrollBar1, CheckBox1, ScrollBar2, Button4,
         ScrollBar3, Button5, sbCode, btnCode, chkCode, sbSustain, chkVelocity, CheckBox2, sbRand});

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  RetryTimer = new QTimer(this);
  RetryTimer->setObjectName("RetryTimer");
  RetryTimer->setInterval(RetryIntervalMs);
  connect(RetryTimer, &QTimer::timeout, this, &TForm1::retryInput);
  ColorDialog1 = new QColorDialog(QColor(0, 0, 0), this);
  ColorDialog1->setObjectName("ColorDialog1");

  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  connect(ScrollBar5, &QScrollBar::valueChanged, this, &TForm1::ScrollBar5Change);
  connect(sbSustain, &QScrollBar::valueChanged, this, &TForm1::sbSustainChange);
  connect(sbRand, &QScrollBar::valueChanged, this, &TForm1::sbRandChange);
  connect(ScrollBar1, &QScrollBar::valueChanged, this, &TForm1::ScrollBar1Change);
  connect(ScrollBar2, &QScrollBar::valueChanged, this, &TForm1::ScrollBar2Change);
  connect(ScrollBar3, &QScrollBar::valueChanged, this, &TForm1::ScrollBar3Change);
  connect(ScrollBar4, &QScrollBar::valueChanged, this, &TForm1::ScrollBar4Change);
  connect(sbCode, &QScrollBar::valueChanged, this, &TForm1::sbCodeChange);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(btnCode, &QPushButton::clicked, this, &TForm1::btnCodeClick);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
  connect(CheckBox2, &QCheckBox::toggled, this, &TForm1::CheckBox2Click);

  adjustSize();
  setFixedSize(sizeHint());
}

void TForm1::FormCreate() {
  Timer1->stop();
  // The generator was seeded on construction; the MIDI port is open (MidiOut).
  Frames = FramePair{};
  Analysis.DiffBmp.reshape(ViewWidth, ViewHeight, 0xFF);
  Model.SetGridSize(true, Analysis.MapBmp);
  CheckBox2->setChecked(true);  // does nothing yet: the capture is not connected
  InstLabels = {lblInst1, lblInst2, lblInst3};
  Frames.Cur = 0;
  ScrollBar5->setValue(30);
  Timing.SecCount = 0;
  RandInst = false;
  Model.SelSwitch = 0;
  setCaption(Label7, "1-0");
  setCaption(Label8, "--");
  // Each slot's first program change goes to its own channel, so channel 0 plays what
  // "楽器1" shows from the start.
  for (int32_t slot = 0; slot < SlotCount; ++slot)
    for (int32_t i = 0; i < SwitchesPerSlot; ++i) Model.Switches[slot * SwitchesPerSlot + i].Channel = slot;
  ScrollBar1->setValue(midi::DefaultPrograms[0]);
  ScrollBar2->setValue(midi::DefaultPrograms[1]);
  ScrollBar3->setValue(midi::DefaultPrograms[2]);
  sbCode->setMaximum(11);
  sbCode->setValue(0);
  setCaption(lblCode, Codetbl[0].Name);
  ScrollBar4->setMaximum(8);
  ScrollBar4->setValue(0);
  SetPattern(0);
  TrailColor = DefaultTrailColor;
  SetBitmapPalette();
  sbSustain->setMaximum(15);
  sbSustain->setMinimum(1);
  sbSustain->setValue(7);
  sbRand->setValue(4);
  startCapture();
  if (!Connected) return;
  Timer1->setInterval(TickIntervalMs);
  Timer1->start();
}

void TForm1::startCapture() {
  if (!input_) {
    usermessage("Invalid video driver.");
    Connected = false;
    return;
  }
  Preview = new ViewBox(this);
  Preview->setObjectName("Preview");
  Preview->setGeometry(GroupBox1->x() + PaintBox1->x(), centralWidget()->y() + PaintBox1->y(), 160, 120);
  Preview->show();
  const std::string error = input_->start(inputCallbacks());
  if (!error.empty()) {
    usermessage("Invalid video driver.");
    Label1->setToolTip(QString::fromStdString(error));
    delete Preview;
    Preview = nullptr;
    input_->stop();
    input_.reset();
    Connected = false;
    startError_ = error;
    return;
  }
  Connected = true;
  usermessage("Connected");
  input_->takeFrameArrived();
}

InputCallbacks TForm1::inputCallbacks() {
  InputCallbacks callbacks;
  // The streaming thread only posts; a burst of frames is coalesced by the source.
  callbacks.frameArrived = [this] { QMetaObject::invokeMethod(this, &TForm1::onFrameNotified, Qt::QueuedConnection); };
  callbacks.failed = [this](std::string message) {
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(message)] { InputFailed(text); }, Qt::QueuedConnection);
  };
  callbacks.endOfStream = [this] { QMetaObject::invokeMethod(this, &TForm1::InputEnded, Qt::QueuedConnection); };
  return callbacks;
}

void TForm1::silenceAll() {
  for (int32_t channel : SilencedChannels) MidiOut.AllNotesOff(channel);
}

void TForm1::InputFailed(const QString& message) {
  if (closed_ || inputLost_ || !input_) return;
  inputLost_ = true;
  usermessage(message);
  // No more frames will count the sounding notes down.
  silenceAll();
  input_->stop();
  RetryTimer->start();
  if (onInputFailed) onInputFailed(message);
}

void TForm1::retryInput() {
  if (closed_ || !inputLost_ || !input_) return;
  const std::string error = input_->start(inputCallbacks());
  if (!error.empty()) {
    usermessage(QString::fromStdString(error));
    return;  // the timer tries again
  }
  RetryTimer->stop();
  inputLost_ = false;
  resumeAfterGap_ = true;
  usermessage("Connected");
}

void TForm1::InputEnded() {
  if (closed_) return;
  const std::string problem = input_ ? input_->endOfStreamProblem() : std::string();
  usermessage(problem.empty() ? QString::fromStdString(sourceName_) + ": end of stream" : QString::fromStdString(problem));
  if (onInputEnded) onInputEnded();
}

void TForm1::outputMessage(const QString& text) { OutputStatus->showMessage(text); }

void TForm1::useOutput(OpenedOutput output) {
  port_ = output.port;
  outputLabel_ = output.label;
  if (port_) {
    port_->setLossHandler([this](const midi::outputs::OutputError& e) {
      outputMessage(QString::fromStdString(e.message));
      if (onOutputProblem) onOutputProblem(QString::fromStdString(e.message));
    });
  }
  MidiOut.setOutput(stats_ ? std::make_unique<ProbeSink>(std::move(output.sink), *stats_) : std::move(output.sink));
  const std::string& problem = output.error.empty() ? output.warning : output.error;
  if (!problem.empty()) {
    outputMessage(QString::fromStdString(problem));
    if (onOutputProblem) onOutputProblem(QString::fromStdString(problem));
  }
}

void TForm1::collectStats() {
  if (stats_) return;
  stats_ = std::make_unique<LatencyStats>();
  // From now on the live output is watched; the sink itself stays as it is.
  OpenedOutput current;
  current.sink = MidiOut.releaseOutput();
  current.port = port_;
  current.label = outputLabel_;
  useOutput(std::move(current));
}

int64_t TForm1::framesDelivered() {
  if (input_) framesDeliveredBefore_ += input_->takeFramesIn();
  return framesDeliveredBefore_;
}

void TForm1::selectOutput(const std::string& choice) {
  if (!openOutput_ || closed_) return;
  // The old output hears the silence, so nothing it plays hangs.
  silenceAll();
  port_ = nullptr;
  MidiOut.setOutput(nullptr);
  useOutput(openOutput_(choice));
}

void TForm1::selectInput(const std::string& source) {
  if (!makeInput_ || closed_) return;
  std::string error;
  std::unique_ptr<FrameInput> next = makeInput_(source, error);
  if (!next) {
    outputMessage(QString::fromStdString(error));
    return;
  }
  silenceAll();
  Timer1->stop();
  RetryTimer->stop();
  if (input_) input_->stop();
  delete Preview;
  Preview = nullptr;
  input_ = std::move(next);
  sourceName_ = source;
  inputLost_ = false;
  startError_.clear();
  startCapture();
  if (!Connected) {
    usermessage(QString("Invalid video driver. %1").arg(QString::fromStdString(startError_)));
    return;
  }
  Timer1->setInterval(TickIntervalMs);
  Timer1->start();
}

void TForm1::fillInputMenu() {
  InputMenu->clear();
  if (!makeInput_) return;
  // One source at a time: radio items, the current one checked, an opened file among them.
  auto* group = new QActionGroup(InputMenu);
  group->setExclusive(true);
  bool listed = false;
  const auto add = [&](const QString& text, const std::string& source, bool current) {
    QAction* a = InputMenu->addAction(text);
    a->setCheckable(true);
    a->setChecked(current);
    listed = listed || current;
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, source] { selectInput(source); });
  };
  const std::vector<capture::CameraInfo> cameras = capture::listCameras();
  for (size_t i = 0; i < cameras.size(); ++i) {
    const std::string source = "camera:" + cameras[i].device;
    // "camera" is the first one.
    add(QString::fromStdString(cameras[i].name + " (" + cameras[i].device + ")"), source,
        sourceName_ == source || (i == 0 && sourceName_ == "camera"));
  }
  add("テストパターン", "test", sourceName_ == "test");
  if (!listed && sourceName_ != "camera")
    add(QFileInfo(QString::fromStdString(sourceName_)).fileName(), sourceName_, true);
  InputMenu->addSeparator();
  QAction* file = InputMenu->addAction("ファイルを開く…");
  connect(file, &QAction::triggered, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, "ファイルを開く");
    if (!path.isEmpty()) selectInput(path.toStdString());
  });
}

void TForm1::fillOutputMenu() {
  OutputMenu->clear();
  if (!openOutput_) return;
  auto add = [this](const QString& text, const std::string& choice, bool current) {
    QAction* a = OutputMenu->addAction(text);
    a->setCheckable(true);
    a->setChecked(current);
    connect(a, &QAction::triggered, this, [this, choice] { selectOutput(choice); });
  };
  add("内蔵シンセ", "synth", outputLabel_ == "synth");
  add("仮想ポート", "virtual", outputLabel_ == "virtual");
  add("なし", "none", outputLabel_ == "none");
  const std::vector<PortEntry> ports = systemPorts();
  if (!ports.empty()) OutputMenu->addSeparator();
  for (const PortEntry& p : ports)
    add(QString::fromStdString(p.backend + ": " + p.name), p.name, outputLabel_ == p.name);
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::FormClose() {
  if (closed_) return;
  closed_ = true;
  Timer1->stop();
  RetryTimer->stop();
  if (Connected && input_) input_->stop();
  // Whatever still sounds would hang on a synthesiser listening to us.
  silenceAll();
  MidiOut.setOutput(nullptr);
}

void TForm1::usermessage(const QString& text) { setCaption(Label1, text); }

void TForm1::Exit1Click() { close(); }

void TForm1::About1Click() { AboutBox->exec(); }

void TForm1::ScrollBar5Change() {
  Threshold = ScrollBar5->value();
  setCaption(Label2, QString::number(Threshold));
}

void TForm1::sbSustainChange() {
  setCaption(lblSustain, QString::asprintf("%.1f", sbSustain->value() / 15.0));
}

void TForm1::sbRandChange() { setCaption(lblRandTime, QString("%1秒").arg(sbRand->value())); }

void TForm1::SetInstrumentSlot(int32_t slot, QScrollBar* bar) {
  midi::SetInstrument(slot, bar->value(), Model, MidiOut);
  setCaption(InstLabels[slot], QString::number(bar->value()));
}

void TForm1::TestSlotClick(int32_t slot) { midi::TestSlot(slot, Model, MidiOut, *scheduler_); }

void TForm1::CheckBox1Click() { RandInst = CheckBox1->isChecked(); }

void TForm1::ScrollBar4Change() { SetPattern(ScrollBar4->value()); }

void TForm1::sbCodeChange() {
  setCaption(lblCode, Codetbl[sbCode->value()].Name);
  SetPattern(ScrollBar4->value());
}

void TForm1::CheckBox2Click() {
  if (!Connected) return;
  Timer1->stop();
  Model.SetGridSize(CheckBox2->isChecked(), Analysis.MapBmp);
  SetPattern(ScrollBar4->value());
  Timer1->start();
}

void TForm1::btnCodeClick() { midi::PlayChord(sbCode->value(), MidiOut, *scheduler_); }

void TForm1::SetPattern(int32_t pattern) {
  setCaption(lblPattern, QString::number(pattern));
  const std::optional<quavomat::EnableParts> parts = quavomat::SetPattern(pattern, sbCode->value(), Model, MidiOut);
  setCaption(Label7, "1-0");
  if (parts) EnableParts(parts->Slot0, parts->Slot1, parts->Slot2, parts->Chord);
}

void TForm1::EnableParts(bool slot0, bool slot1, bool slot2, bool chord) {
  for (QWidget* w : {static_cast<QWidget*>(lblInst1), static_cast<QWidget*>(ScrollBar1), static_cast<QWidget*>(Button3)})
    w->setEnabled(slot0);
  for (QWidget* w : {static_cast<QWidget*>(lblInst2), static_cast<QWidget*>(ScrollBar2), static_cast<QWidget*>(Button4)})
    w->setEnabled(slot1);
  for (QWidget* w : {static_cast<QWidget*>(lblInst3), static_cast<QWidget*>(ScrollBar3), static_cast<QWidget*>(Button5)})
    w->setEnabled(slot2);
  for (QWidget* w : {static_cast<QWidget*>(lblCode), static_cast<QWidget*>(sbCode), static_cast<QWidget*>(btnCode),
                     static_cast<QWidget*>(chkCode)})
    w->setEnabled(chord);
}

void TForm1::SetBitmapPalette() {
  const MapPalette palette = SwitchMapPalette(TrailColor);
  paletteColours_ = QList<QRgb>(palette.begin(), palette.end());
  ++paletteVersion_;  // the map takes the new colours at its next drawing
}

void TForm1::Button6Click() {
  // A cancelled choice is forgotten: the dialog opens on the colour last confirmed.
  ColorDialog1->setCurrentColor(confirmedColour_);
  if (ColorDialog1->exec() != QDialog::Accepted) return;
  const QColor c = ColorDialog1->currentColor();
  confirmedColour_ = c;
  TrailColor = rgbColor(static_cast<uint32_t>(c.red()), static_cast<uint32_t>(c.green()),
                        static_cast<uint32_t>(c.blue()));
  SetBitmapPalette();
}

void TForm1::Button1Click() { runCaptureDialog(true); }
void TForm1::Button2Click() { runCaptureDialog(false); }

void TForm1::runCaptureDialog(bool formatDialog) {
  if (!Connected) return;
  Timer1->stop();
  // No frame is analysed while the dialog is open: what sounds would hang until it closes.
  silenceAll();
  if (formatDialog)
    showFormatDialog(this, *input_);
  else
    showAdjustmentDialog(this, *input_);
  QApplication::processEvents();
  Timer1->start();
}

void TForm1::PaintBox2MouseDown(Qt::MouseButton button, int x, int y) {
  const MouseButton b = button == Qt::LeftButton    ? MouseButton::Left
                        : button == Qt::RightButton ? MouseButton::Right
                                                    : MouseButton::Middle;
  if (quavomat::PaintBox2MouseDown(b, x, y, Model, MidiOut)) setCaption(Label7, QString::fromStdString(PointNumberText(Model.SelSwitch)));
}

void TForm1::PaintBox2MouseMove(Qt::MouseButtons buttons, int x, int y) {
  if (quavomat::PaintBox2MouseMove(buttons.testFlag(Qt::LeftButton), x, y, Model, MidiOut))
    setCaption(Label7, QString::fromStdString(PointNumberText(Model.SelSwitch)));
}

void TForm1::onFrameNotified() {
  if (Timer1->isActive()) frameWork(now());
}

void TForm1::Timer1Timer() {
  const DateTime start = now();
  if (Timing.advanceClock(start)) {
    const int32_t framesIn = input_ ? input_->takeFramesIn() : 0;
    framesDeliveredBefore_ += framesIn;
    setCaption(lblFPS, QString("%1 / %2 FPS").arg(Timing.FrameCount).arg(framesIn));
    Timing.FrameCount = 0;
    if (Timing.countSecond(sbRand->value())) randomChanges();
    // A port whose peer went away while nothing was sent is noticed here.
    if (port_) port_->checkConnection();
  }
  frameWork(start);
}

void TForm1::randomChanges() {
  if (chkCode->isChecked() && sbCode->isEnabled()) sbCode->setValue(random_->random(sbCode->maximum() + 1));
  if (!RandInst) return;
  for (QScrollBar* bar : {ScrollBar1, ScrollBar2, ScrollBar3})
    if (bar->isEnabled()) bar->setValue(random_->random(128));
}

void TForm1::frameWork(DateTime start) {
  if (!input_ || !input_->takeFrameArrived()) return;
  Frames.Cur = 1 - Frames.Cur;
  if (!input_->GrabFrame(Frames.newest())) {
    Timer1->stop();
    usermessage("capEditCopy fail.");
    // The loop stands still now, so nothing would count the sounding notes down.
    silenceAll();
    return;
  }
  if (std::exchange(resumeAfterGap_, false) && millisecondsInDay(start - lastFrameStart_) >= ResumeGapMs) {
    // After a long gap the room may have changed: start from the new picture rather than
    // firing every switch at once.
    Frames.previous() = Frames.newest();
  }
  lastFrameStart_ = start;
  if (stats_) stats_->frameGrabbed(input_->lastFrameArrivalNs());
  ++FramesBegun;
  MotionAnalyser::CountDownNotes(Model, MidiOut);
  const AnalysisSettings settings{.Threshold = Threshold, .NoteLength = sbSustain->value(),
                                  .Velocity = chkVelocity->isChecked()};
  Analysis.AnalyseFrame(Frames.newest().view(), Frames.previous().view(), Model, settings, MidiOut);
  if (stats_) stats_->frameAnalysed();
  DrawViews();
  if (onFrameAnalysed) onFrameAnalysed();
  if (const std::optional<int32_t> figure = Timing.takeProcessingFigure()) setCaption(Label8, QString::number(*figure));
  Timing.addFrameTime(start, now());
}

void TForm1::DrawViews() {
  Frame& diff = Analysis.DiffBmp;
  PaintBox1->showBuffer(diff.data(), diff.width(), diff.height(), static_cast<qsizetype>(diff.stride()),
                        QImage::Format_BGR888);
  PaintBox2->showBuffer(Analysis.MapBmp.Pixels.data(), Model.GridW, Model.GridH, MapBitmap::Stride,
                        QImage::Format_Indexed8, &paletteColours_, paletteVersion_);
  Frame& newest = Frames.newest();
  if (Preview)
    Preview->showBuffer(newest.data(), newest.width(), newest.height(), static_cast<qsizetype>(newest.stride()),
                        QImage::Format_BGR888);
}

}  // namespace quavomat::app

#include "app/CommandLine.h"

namespace quavomat::app {

void applyStartValues(TForm1& form, const Options& o) {
  if (o.largeSwitches) form.CheckBox2->setChecked(false);
  if (o.chord) form.sbCode->setValue(*o.chord);
  if (o.pattern) form.ScrollBar4->setValue(*o.pattern);
  QScrollBar* const slots[] = {form.ScrollBar1, form.ScrollBar2, form.ScrollBar3};
  for (int i = 0; i < 3; ++i)
    if (o.programs[i]) slots[i]->setValue(*o.programs[i]);
  if (o.threshold) form.ScrollBar5->setValue(*o.threshold);
  if (o.length) form.sbSustain->setValue(*o.length);
  if (o.velocity) form.chkVelocity->setChecked(true);
  if (o.randomChord) form.chkCode->setChecked(true);
  if (o.randomInstruments) form.CheckBox1->setChecked(true);
  if (o.switchTime) form.sbRand->setValue(*o.switchTime);
}

}  // namespace quavomat::app
