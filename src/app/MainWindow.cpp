#include "app/MainWindow.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QSignalBlocker>
#include <QGroupBox>
#include <QLabel>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include "app/AboutBox.h"
#include "app/AppIcon.h"
#include "app/CaptureDialogs.h"
#include "app/InstrumentStart.h"
#include "app/LastSetup.h"
#include "app/MidiLearnDialog.h"
#include "app/StatusParts.h"
#include "app/ProjectorView.h"
#include "app/SwitchDialog.h"
#include "app/VelocityCurveMenu.h"
#include "midi/InstrumentSlots.h"
#include "app/Widgets.h"
#include "app/WindowTexts.h"
#include "engine/InstrumentState.h"
#include "engine/MidiMap.h"
#include "engine/MidiRemote.h"
#include "midi/outputs/Inputs.h"
#include "instrument/Instrument.h"
#include "layout/Chords.h"
#include "midi/GeneralMidi.h"

namespace quavomat::app {

namespace {

// The controls are placed in fixed pixels within this area: the lowest group box ends at 8 + 545 =
// 553 across and 200 + 145 = 345 down.
constexpr int ClientWidth = 558;
constexpr int ClientHeight = 349;

// A control with a caption, named and placed as the window lays it out.
template <class Control>
Control* placed(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& caption) {
  // Works for any widget constructed from a text and a parent; the parent then owns it.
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

// A scroll bar; its range, value and page step come with its binding (Bindings).
QScrollBar* scrollBar(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* s = new FocusScrollBar(parent);
  s->setObjectName(name);
  s->setGeometry(x, y, w, h);
  s->setSingleStep(1);
  return s;
}

QString programTitle(int32_t program) { return QString::fromStdString(midi::programTitle(program)); }

// Labels size themselves to their text; a right-aligned one keeps its right edge.
void setCaption(QLabel* l, const QString& text) {
  // QRect's right edge is x + width - 1, hence the + 1 below. A label at 44 that is 19 wide has
  // its right edge at 62; with a text 12 wide it moves to 51 and still ends at 62.
  const int right = l->geometry().right();
  l->setText(text);
  // An empty text still leaves a label one pixel wide.
  const int width = std::max(l->sizeHint().width(), 1);
  if (l->alignment() & Qt::AlignRight)
    l->setGeometry(right - width + 1, l->y(), width, l->height());
  else
    l->resize(width, l->height());
}

// English captions that the window as laid out shortens ("Thresh.:"), in full. A larger zoom
// shows each one whose control has the room for it; the rest keep the short one, and their
// tooltips begin with the full name.
struct FullCaption {
  const char* objectName;
  const char* text;
};
constexpr FullCaption FullEnglishCaptions[] = {
    {"Label4", "Threshold:"},     {"Label10", "Processing:"},  {"Label6", "Point No.:"},
    {"Button2", "Picture settings"}, {"Button6", "Afterimage colour"}, {"Label70", "Instrument 1"},
    {"Label15", "Instrument 2"},  {"Label16", "Instrument 3"}, {"Label5", "Length"},
    {"CheckBox1", "Random"},      {"chkCode", "Random"},       {"chkVelocity", "Velocity by motion"},
    {"CheckBox2", "Small switches"},
};

// Whether a caption fits its control: a label up to the next control on its row (or the end of
// its group) less a small gap, a button or check box within its own width.
bool captionFits(QWidget* w, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    int right = w->parentWidget()->width();
    for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const bool sameRow = other->y() < w->y() + w->height() && w->y() < other->y() + other->height();
      if (other != w && sameRow && other->x() > w->x()) right = std::min(right, other->x());
    }
    return l->x() + l->fontMetrics().horizontalAdvance(text) + 3 <= right;
  }
  auto* b = qobject_cast<QAbstractButton*>(w);
  if (!b) return false;
  const QString before = b->text();
  b->setText(text);
  const bool fits = b->sizeHint().width() <= b->width();
  b->setText(before);
  return fits;
}

// How a control's caption shows its value.
enum class Caption : uint8_t {
  None,     // a check box shows its value itself
  Number,   // "30"
  Length,   // the note length in seconds, "0.5"
  Seconds,  // "4秒"
  Program,  // the program number; its tooltip and the status line name the program
  Chord,    // the chord's name
};

// A control of the engine's panel as the window shows it: the scroll bar or the check box that
// moves it, the label beside it that shows its value, and the handler its widget runs (none: the
// value goes to the engine as it is). One row per control, in the order of Control: a new
// control needs its row here and its widget in createControls, nothing else in the window.
struct Binding {
  Control control;
  QScrollBar* TForm1::*bar;
  QCheckBox* TForm1::*box;
  void (TForm1::*handler)();
  QLabel* TForm1::*label;
  Caption caption;
  int pageStep;  // a click beside the bar's slider
};

constexpr Binding Bindings[] = {
    {Control::Threshold, &TForm1::ScrollBar5, nullptr, &TForm1::ScrollBar5Change, &TForm1::Label2, Caption::Number, 1},
    {Control::Pattern, &TForm1::ScrollBar4, nullptr, &TForm1::ScrollBar4Change, nullptr, Caption::None, 1},
    {Control::Chord, &TForm1::sbCode, nullptr, &TForm1::sbCodeChange, &TForm1::lblCode, Caption::Chord, 1},
    {Control::Program1, &TForm1::ScrollBar1, nullptr, &TForm1::ScrollBar1Change, &TForm1::lblInst1, Caption::Program,
     10},
    {Control::Program2, &TForm1::ScrollBar2, nullptr, &TForm1::ScrollBar2Change, &TForm1::lblInst2, Caption::Program,
     10},
    {Control::Program3, &TForm1::ScrollBar3, nullptr, &TForm1::ScrollBar3Change, &TForm1::lblInst3, Caption::Program,
     10},
    {Control::NoteLength, &TForm1::sbSustain, nullptr, &TForm1::sbSustainChange, &TForm1::lblSustain, Caption::Length,
     1},
    {Control::SwitchTime, &TForm1::sbRand, nullptr, &TForm1::sbRandChange, &TForm1::lblRandTime, Caption::Seconds, 1},
    {Control::RandomInstruments, nullptr, &TForm1::CheckBox1, &TForm1::CheckBox1Click, nullptr, Caption::None, 0},
    {Control::RandomChord, nullptr, &TForm1::chkCode, nullptr, nullptr, Caption::None, 0},
    {Control::Velocity, nullptr, &TForm1::chkVelocity, nullptr, nullptr, Caption::None, 0},
    {Control::SmallSwitches, nullptr, &TForm1::CheckBox2, &TForm1::CheckBox2Click, nullptr, Caption::None, 0},
};

constexpr bool bindsEveryControlInOrder() {
  if (std::size(Bindings) != engine::ControlCount) return false;
  for (size_t i = 0; i < std::size(Bindings); ++i) {
    const Binding& b = Bindings[i];
    if (static_cast<size_t>(b.control) != i || (b.bar == nullptr) == (b.box == nullptr)) return false;
    if ((b.label == nullptr) != (b.caption == Caption::None)) return false;
  }
  return true;
}
static_assert(bindsEveryControlInOrder(), "one binding per control, in the order of Control, with one widget each");

const Binding& bindingOf(Control c) { return Bindings[static_cast<size_t>(c)]; }

}  // namespace

// The listener is set before FormCreate, so the reports of the start-up already fill the captions.
// The two flags come last: until then program changes show no passing message in the status bar,
// and no change marks the instrument as differing from its file.
TForm1::TForm1(engine::Environment environment) : engine_(std::move(environment)) {
  createControls();
  bindControls();
  engine_.setListener(this);
  engine_.FormCreate();
  AboutBox = new TAboutBox(this);
  retranslate();
  showInputState();
  started_ = true;
  tracking_ = true;
}

TForm1::~TForm1() {
  FormClose();
  engine_.setListener(nullptr);
  // The widgets go after this body, the style they were given before them.
  if (style_) {
    setStyle(nullptr);
    for (QWidget* w : findChildren<QWidget*>()) w->setStyle(nullptr);
  }
}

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
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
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
  // A menu shows the devices found last at once; what the refresh it asks for finds fills the
  // menu again if it is still open.
  connect(InputMenu, &QMenu::aboutToShow, this, [this] { deviceLists_.refresh(); });
  connect(OutputMenu, &QMenu::aboutToShow, this, [this] { deviceLists_.refresh(); });
  deviceLists_.arrived = [this] {
    if (InputMenu->isVisible()) fillInputMenu();
    if (OutputMenu->isVisible()) fillOutputMenu();
  };
  Panic1 = menu->addAction("全消音(&P)");
  Panic1->setObjectName("Panic1");
  // Esc: the key a performer reaches for when something hangs; it works while playing.
  Panic1->setShortcut(QKeySequence(Qt::Key_Escape));
  Panic1->setShortcutContext(Qt::WindowShortcut);
  connect(Panic1, &QAction::triggered, this, &TForm1::Panic1Click);
  LanguageMenu = menu->addMenu("言語");
  LanguageMenu->setObjectName("LanguageMenu");
  connect(LanguageMenu, &QMenu::aboutToShow, this, &TForm1::fillLanguageMenu);
  RoomMenu = menu->addMenu("ルーム");
  RoomMenu->setObjectName("RoomMenu");
  SceneGuard1 = RoomMenu->addAction("シーンガード");
  SceneGuard1->setObjectName("SceneGuard1");
  SceneGuard1->setCheckable(true);
  connect(SceneGuard1, &QAction::toggled, this, &TForm1::SceneGuard1Click);
  SlideCatch1 = RoomMenu->addAction("ゆっくりした動きも拾う");
  SlideCatch1->setObjectName("SlideCatch1");
  SlideCatch1->setCheckable(true);
  connect(SlideCatch1, &QAction::toggled, this, &TForm1::SlideCatch1Click);
  Room1 = RoomMenu->addAction("部屋に合わせる");
  Room1->setObjectName("Room1");
  Room1->setCheckable(true);
  connect(Room1, &QAction::toggled, this, &TForm1::Room1Click);
  Calibrate1 = RoomMenu->addAction("ノイズ較正…");
  Calibrate1->setObjectName("Calibrate1");
  connect(Calibrate1, &QAction::triggered, this, &TForm1::Calibrate1Click);
  RoomMenu->addSeparator();
  MuteCells1 = RoomMenu->addAction("鳴らない場所を描く");
  MuteCells1->setObjectName("MuteCells1");
  MuteCells1->setCheckable(true);
  connect(MuteCells1, &QAction::toggled, this, &TForm1::MuteCells1Click);
  UnmuteAll1 = RoomMenu->addAction("鳴らない場所をすべて消す");
  UnmuteAll1->setObjectName("UnmuteAll1");
  connect(UnmuteAll1, &QAction::triggered, this, &TForm1::UnmuteAll1Click);
  createInstrumentMenus(menu);
  // Outside the fixed client area, so the controls keep their places.
  OutputStatus = statusBar();
  OutputStatus->setObjectName("OutputStatus");
  OutputStatus->setSizeGripEnabled(false);
  RoomStatus = new QLabel(OutputStatus);
  RoomStatus->setObjectName("RoomStatus");
  fitRoomStatus();
  OutputStatus->addPermanentWidget(RoomStatus);
  // What stays: the input, the output, the recording. Passing messages take the rest.
  InputStatus = new StatusPart("InputStatus", 230, OutputStatus);
  OutputState = new StatusPart("OutputState", 170, OutputStatus);
  RecordingMark = new StatusPart("RecordingMark", 60, OutputStatus);
  RecordingMark->setStyleSheet("color: #c00000;");
  RecordingMark->hide();
  OutputStatus->addPermanentWidget(InputStatus);
  OutputStatus->addPermanentWidget(OutputState);
  OutputStatus->addPermanentWidget(RecordingMark);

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
  ScrollBar5 = scrollBar(GroupBox2, "ScrollBar5", 88, 144, 81, 16);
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
  // A double click takes the place of the second press: as a press it picks the switch on the
  // cell (which the first press may have moved there), then opens its settings.
  PaintBox2->mouseDoubleClick = [this](Qt::MouseButton b, QPoint p) {
    if (b != Qt::LeftButton || MuteCells1->isChecked()) return;
    PaintBox2MouseDown(b, p.x(), p.y());
    openSwitchSettings();
  };
  Label13 = label(GroupBox3, "Label13", 8, 144, 43, 12, "パターン");
  lblPattern = label(GroupBox3, "lblPattern", 56, 144, 49, 12, "");
  ScrollBar4 = scrollBar(GroupBox3, "ScrollBar4", 80, 144, 89, 17);
  Label6 = label(GroupBox3, "Label6", 8, 165, 53, 12, "ﾎﾟｲﾝﾄNo.：");
  Label7 = label(GroupBox3, "Label7", 64, 165, 33, 12, "");
  Button6 = button(GroupBox3, "Button6", 104, 168, 57, 17, "残像の色");

  GroupBox4 = groupBox(client, "GroupBox4", 8, 200, 545, 145, "MIDI");
  Label70 = label(GroupBox4, "Label70", 8, 18, 30, 12, "楽器1");
  lblInst1 = label(GroupBox4, "lblInst1", 44, 18, 37, 12, "");
  ScrollBar1 = scrollBar(GroupBox4, "ScrollBar1", 64, 16, 177, 17);
  Button3 = button(GroupBox4, "Button3", 246, 16, 43, 17, "テスト");
  CheckBox1 = checkBox(GroupBox4, "CheckBox1", 296, 16, 65, 17, "ランダム");
  Label15 = label(GroupBox4, "Label15", 8, 42, 30, 12, "楽器2");
  lblInst2 = label(GroupBox4, "lblInst2", 44, 42, 33, 12, "");
  ScrollBar2 = scrollBar(GroupBox4, "ScrollBar2", 64, 40, 177, 17);
  Button4 = button(GroupBox4, "Button4", 246, 40, 43, 17, "テスト");
  Label16 = label(GroupBox4, "Label16", 8, 68, 30, 12, "楽器3");
  lblInst3 = label(GroupBox4, "lblInst3", 44, 66, 33, 12, "");
  ScrollBar3 = scrollBar(GroupBox4, "ScrollBar3", 64, 64, 177, 17);
  Button5 = button(GroupBox4, "Button5", 246, 64, 43, 17, "テスト");
  Label3 = label(GroupBox4, "Label3", 8, 90, 30, 12, "コード");
  lblCode = label(GroupBox4, "lblCode", 44, 90, 31, 12, "");
  sbCode = scrollBar(GroupBox4, "sbCode", 64, 88, 177, 17);
  btnCode = button(GroupBox4, "btnCode", 246, 88, 44, 17, "テスト");
  chkCode = checkBox(GroupBox4, "chkCode", 296, 88, 73, 17, "ランダム");
  Label5 = label(GroupBox4, "Label5", 8, 114, 21, 12, "長さ");
  lblSustain = label(GroupBox4, "lblSustain", 44, 114, 50, 12, "");
  sbSustain = scrollBar(GroupBox4, "sbSustain", 64, 112, 177, 17);
  chkVelocity = checkBox(GroupBox4, "chkVelocity", 376, 16, 89, 17, "強弱を付ける");
  CheckBox2 = checkBox(GroupBox4, "CheckBox2", 376, 32, 89, 17, "小さいスイッチ");
  lblFPS = label(GroupBox4, "lblFPS", 376, 56, 30, 12, "-----");
  Label11 = label(GroupBox4, "Label11", 352, 112, 48, 12, "切替時間");
  lblRandTime = label(GroupBox4, "lblRandTime", 408, 112, 18, 12, "");
  sbRand = scrollBar(GroupBox4, "sbRand", 432, 112, 73, 17);
  // Program numbers up to 127 are wider than the gap before their bar: right-aligned, they
  // end left of it and grow towards the caption. The chord's name goes with them, which
  // leaves its caption room in other languages too.
  for (QLabel* l : {lblInst1, lblInst2, lblInst3, lblCode}) {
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

  Timer1 = engine_.tickTimer();
  RetryTimer = engine_.retryTimer();
  ColorDialog1 = new QColorDialog(QColor(0, 0, 0), this);
  ColorDialog1->setObjectName("ColorDialog1");

  adjustSize();
  setFixedSize(sizeHint());
  for (QWidget* w : client->findChildren<QWidget*>()) laidOut_.insert(w, w->geometry());
}

void TForm1::fitRoomStatus() {
  // Its text changes with every frame: a fixed size, wide enough for either language, spares
  // the status bar a new layout each time (a third of the window's CPU on the test pattern).
  const QFontMetrics roomFont = RoomStatus->fontMetrics();
  RoomStatus->setFixedSize(std::max(roomFont.horizontalAdvance(QString::fromUtf8("最大 9999 %  保留 99/秒")),
                                    roomFont.horizontalAdvance(QStringLiteral("max 9999 %  held 99/s"))) + 4,
                           std::max(RoomStatus->sizeHint().height(), roomFont.height()));
}

int TForm1::zoomed(int length) const { return static_cast<int>(std::lround(length * zoom_)); }

void TForm1::setZoom(double zoom) {
  if (zoom == zoom_) return;
  zoom_ = zoom;
  // The labels sized to their texts (most; lblFPS keeps its laid-out width until it first counts).
  QList<QLabel*> fitted;
  for (QLabel* l : centralWidget()->findChildren<QLabel*>())
    if (l->width() == std::max(l->sizeHint().width(), 1)) fitted << l;
  // The menus and dialogs are windows of their own: they take the font only when told to.
  setAttribute(Qt::WA_WindowPropagation);
  QFont font = dialogFont();
  font.setPixelSize(zoomed(dialogFont().pixelSize()));
  setFont(font);
  centralWidget()->setFixedSize(zoomed(ClientWidth), zoomed(ClientHeight));
  for (auto it = laidOut_.cbegin(); it != laidOut_.cend(); ++it) {
    const QRect r = it.value();
    it.key()->setGeometry(zoomed(r.x()), zoomed(r.y()), zoomed(r.width()), zoomed(r.height()));
  }
  // Labels fit their texts again in the new font, right-aligned ones keeping their right edge.
  for (QLabel* l : fitted) setCaption(l, l->text());
  constexpr std::pair<StatusPart* TForm1::*, int> parts[] = {
      {&TForm1::InputStatus, 230}, {&TForm1::OutputState, 170}, {&TForm1::RecordingMark, 60}};
  for (const auto& [part, width] : parts) {
    (this->*part)->setMaximumWidth(zoomed(width));
    (this->*part)->setFullText((this->*part)->fullText(), (this->*part)->toolTip());
  }
  // Its hint grows to its fixed size: measured afresh without it.
  RoomStatus->setMinimumSize(0, 0);
  RoomStatus->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  fitRoomStatus();
  if (Preview)
    Preview->setGeometry(GroupBox1->x() + PaintBox1->x(), centralWidget()->y() + PaintBox1->y(), PaintBox1->width(),
                         PaintBox1->height());
  if (focusRing_) focusRing_->setFrameWidth(zoomed(ContrastFocusWidth));
  restyle();
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // The menu bar and the status bar measure themselves in the new font first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  adjustSize();
  setFixedSize(sizeHint());
  if (ZoomMenu)
    for (QAction* a : ZoomMenu->actions()) a->setChecked(a->data().toDouble() == zoom_);
  // The English captions in full where the new size has room, shortened again where not.
  if (currentLanguage() == Language::English) retranslate();
}

void TForm1::restyle() {
  // The application's own style, untouched, for the window as laid out.
  std::unique_ptr<QStyle> before = std::move(style_);
  if (zoom_ != 1.0 || theme_ == Theme::Contrast) style_.reset(newWindowStyle(zoom_, theme_));
  // A widget's style is its own, not its children's: every one is given it.
  setStyle(style_.get());
  for (QWidget* w : findChildren<QWidget*>()) w->setStyle(style_.get());
}

void TForm1::setTheme(Theme theme) {
  if (theme == theme_) return;
  theme_ = theme;
  setAttribute(Qt::WA_WindowPropagation);
  // A palette without roles of its own inherits them all again: the light theme is the style's.
  setPalette(theme == Theme::Light ? QPalette() : themePalette(theme));
  const std::optional<QRgb> muted =
      theme == Theme::Contrast ? std::optional<QRgb>(ContrastColours::Muted) : std::nullopt;
  for (ViewBox* view : {PaintBox1, PaintBox2, Preview})
    if (view) view->setMutedColour(muted);
  restyle();
  if (theme == Theme::Contrast && !focusRing_) {
    focusRing_ = new FocusRing(this, QColor(ContrastColours::Focus), zoomed(ContrastFocusWidth));
    connect(qApp, &QApplication::focusChanged, focusRing_, [this](QWidget*, QWidget* now) { focusRing_->follow(now); });
    focusRing_->follow(QApplication::focusWidget());
  } else if (theme != Theme::Contrast && focusRing_) {
    delete focusRing_;
    focusRing_ = nullptr;
  }
  if (projector_) projector_->setTheme(theme);
  if (ThemeMenu)
    for (QAction* a : ThemeMenu->actions()) a->setChecked(a->data().toString() == themeCode(theme_));
  // The map takes the theme's colours at its next drawing; the instrument has not changed.
  paletteColours_ = mapColours(theme_, engine_.palette());
  ++paletteVersion_;
}

void TForm1::bindControls() {
  for (const Binding& b : Bindings) {
    const Control c = b.control;
    // The panel as the engine holds it before start-up; start-up's changes are reported.
    const engine::ControlValue& start = engine_.control(c);
    if (b.bar) {
      QScrollBar* bar = this->*b.bar;
      bar->setRange(start.minimum, start.maximum);
      bar->setPageStep(b.pageStep);
      bar->setValue(start.value);
      if (b.handler)
        connect(bar, &QScrollBar::valueChanged, this, b.handler);
      else
        connect(bar, &QScrollBar::valueChanged, this, [this, c] { readControl(c); });
    } else {
      QCheckBox* box = this->*b.box;
      box->setChecked(start.value != 0);
      if (b.handler)
        connect(box, &QCheckBox::toggled, this, b.handler);
      else
        connect(box, &QCheckBox::toggled, this, [this, c] { readControl(c); });
    }
  }
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(btnCode, &QPushButton::clicked, this, &TForm1::btnCodeClick);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

void TForm1::readControl(Control c) {
  const Binding& b = bindingOf(c);
  engine_.setControl(c, b.bar ? (this->*b.bar)->value() : (this->*b.box)->isChecked());
}

// ---- what the engine reports ----

void TForm1::controlChanged(Control c, int32_t value) {
  instrumentChanged();
  const Binding& b = bindingOf(c);
  // The engine has run the handler already; the control only shows the value.
  if (b.bar) {
    const QSignalBlocker quiet(this->*b.bar);
    (this->*b.bar)->setValue(value);
  } else {
    const QSignalBlocker quiet(this->*b.box);
    (this->*b.box)->setChecked(value != 0);
  }
  showCaption(c, value);
}

void TForm1::rangeChanged(Control c, int32_t minimum, int32_t maximum) {
  if (QScrollBar* TForm1::*bar = bindingOf(c).bar) {
    const QSignalBlocker quiet(this->*bar);
    (this->*bar)->setRange(minimum, maximum);
  }
}

void TForm1::showCaption(Control c, int32_t value) {
  const Binding& b = bindingOf(c);
  switch (b.caption) {
    case Caption::None:
      break;
    case Caption::Number:
      setCaption(this->*b.label, QString::number(value));
      break;
    case Caption::Length:
      setCaption(this->*b.label, QString::asprintf("%.1f", value / 15.0));
      break;
    case Caption::Seconds:
      setCaption(this->*b.label, tr("%1秒").arg(value));
      break;
    case Caption::Program: {
      const int32_t slot = static_cast<int32_t>(c) - static_cast<int32_t>(Control::Program1);
      setCaption(this->*b.label, QString::number(value));
      showProgram(slot);
      if (started_) statusBar()->showMessage(tr("楽器%1：%2").arg(slot + 1).arg(programTitle(value)));
      break;
    }
    case Caption::Chord:
      setCaption(this->*b.label, Codetbl[value].Name);
      break;
  }
}

void TForm1::patternShown(int32_t pattern) { setCaption(lblPattern, QString::number(pattern)); }

void TForm1::partsEnabled(const EnableParts& parts) {
  // The casts give the list one element type; labels, bars and buttons would otherwise not fit in
  // the same braces.
  for (QWidget* w : {static_cast<QWidget*>(lblInst1), static_cast<QWidget*>(ScrollBar1), static_cast<QWidget*>(Button3)})
    w->setEnabled(parts.Slot0);
  for (QWidget* w : {static_cast<QWidget*>(lblInst2), static_cast<QWidget*>(ScrollBar2), static_cast<QWidget*>(Button4)})
    w->setEnabled(parts.Slot1);
  for (QWidget* w : {static_cast<QWidget*>(lblInst3), static_cast<QWidget*>(ScrollBar3), static_cast<QWidget*>(Button5)})
    w->setEnabled(parts.Slot2);
  for (QWidget* w : {static_cast<QWidget*>(lblCode), static_cast<QWidget*>(sbCode), static_cast<QWidget*>(btnCode),
                     static_cast<QWidget*>(chkCode)})
    w->setEnabled(parts.Chord);
}

void TForm1::pointNumberChanged(const std::string& text) { setCaption(Label7, QString::fromStdString(text)); }

void TForm1::processingFigure(std::optional<int32_t> ms) {
  // Without a measurement the figure is shown as two dashes rather than as 0.
  setCaption(Label8, ms ? QString::number(*ms) : QString("--"));
}

void TForm1::frameRates(int32_t analysed, int32_t delivered) {
  setCaption(lblFPS, QString("%1 / %2 FPS").arg(analysed).arg(delivered));
}

void TForm1::paletteChanged() {
  const MapPalette& palette = engine_.palette();
  paletteColours_ = mapColours(theme_, palette);
  ++paletteVersion_;  // the map takes the new colours at its next drawing
  instrumentChanged();
}

void TForm1::switchesEdited() { instrumentChanged(); }

void TForm1::mutedCellsChanged() {
  instrumentChanged();  // saved with the instrument
  DrawViews();          // dimmed at once, also while no frame comes
}

void TForm1::inputStateChanged(engine::InputState state, const std::string& why) {
  // Label1 keeps the status line's own words; what failed goes beside the source's name.
  const char* line = nullptr;
  switch (state) {
    case engine::InputState::Connected:
      line = "Connected";
      break;
    case engine::InputState::NotStarted:
    case engine::InputState::Lost:  // while the source is lost, the driver is as good as gone
      line = "Invalid video driver.";
      break;
    case engine::InputState::GrabFailed:
      line = "capEditCopy fail.";
      break;
    case engine::InputState::Ended:  // an ended file is no failure: the line stays
      break;
  }
  inputCause_ = QString::fromStdString(why);
  if (line) {
    usermessage(QString::fromUtf8(line));
    showStatusTip();
  }
  showInputState();
  warn(inputCause_);
}

void TForm1::trailColourChanged(TColor colour) {
  trailColour_ = QColor(static_cast<int>(colour & 0xff), static_cast<int>((colour >> 8) & 0xff),
                        static_cast<int>((colour >> 16) & 0xff));
}

void TForm1::roomOptionsChanged(const engine::RoomOptions& options) {
  // The menu shows what the engine does, whoever set it (the command line, an instrument, a
  // remote control); its own handlers are not run again.
  const std::pair<QAction*, bool> shown[] = {
      {SceneGuard1, options.sceneGuard}, {SlideCatch1, options.slideCatch}, {Room1, options.room}};
  for (const auto& [action, on] : shown) {
    const QSignalBlocker quiet(action);
    action->setChecked(on);
  }
}

void TForm1::showStatusTip() {
  Label1->setToolTip(inputCause_.isEmpty() ? tr("入力の状態 (the input's state)") : inputCause_);
}

void TForm1::showInputState() {
  const QString name = sourceDisplayName(engine_.sourceName());
  QString text = name;
  if (!inputCause_.isEmpty()) {
    // A cause that names the source already is not prefixed with it again.
    text = inputCause_.contains(name) ? inputCause_ : name + ": " + inputCause_;
    // The note about retrying is added only when there is a cause to show and the engine still
    // counts the input as lost.
    if (engine_.inputLost()) text = tr("%1 — 2秒ごとに再試行").arg(text);
  }
  InputStatus->setFullText(text);
  updateTitle();
}

void TForm1::showOutputState() {
  const QString name = outputDisplayName(engine_.outputLabel());
  QString text = name;
  QString tip = name;
  const std::string label = engine_.outputLabel();
  if (label == "none" || label.empty()) {
    // Nothing was chosen: there is no device to miss.
    tip = tr("%1：MIDI出力を選んでいません").arg(name);
  } else if (engine_.outputSilent()) {
    text = tr("無音");
    tip = tr("%1：音声デバイスがないため音が出ません").arg(name);
  } else if (engine_.outputLost()) {
    text = tr("%1：切断").arg(name);
  }
  if (!outputProblem_.isEmpty()) tip += "\n" + outputProblem_;
  OutputState->setFullText(text, tip);
  updateTitle();
}

void TForm1::updateTitle() {
  // The instrument's file first, with the mark Qt shows while it differs from the file.
  const QString file = instrumentPath_.isEmpty() ? QString() : QFileInfo(instrumentPath_).fileName() + "[*] — ";
  setWindowTitle(QString("Quavomat — %1%2 → %3")
                     .arg(file, sourceDisplayName(engine_.sourceName()), outputDisplayName(engine_.outputLabel())));
  // Without a file the title has no "[*]" to mark, and Qt would warn of the missing
  // placeholder: the state is kept all the same.
  if (file.isEmpty())
    setAttribute(Qt::WA_WindowModified, instrumentChanged_);
  else
    setWindowModified(instrumentChanged_);
}

void TForm1::warn(const QString& text) {
  // Once each: a source retried every two seconds fails the same way every time.
  if (text.isEmpty() || warned_.contains(text)) return;
  // Remembered by its exact text; a message that differs in any character is reported as a new
  // one.
  warned_.insert(text);
  // Kept in order, even when a sink is set, for setWarningSink to hand to a later one.
  warnings_ << text;
  if (warningSink_) warningSink_(text);
}

// Replays the warnings so far, because those of the start-up come up inside the constructor,
// before a caller can set a sink. An empty function turns the reports off while warnings go on
// being collected.
void TForm1::setWarningSink(std::function<void(const QString&)> sink) {
  warningSink_ = std::move(sink);
  if (warningSink_)
    for (const QString& text : warnings_) warningSink_(text);
}

void TForm1::setRecording(const QStringList& files) {
  // Kept so that retranslate can build the mark and its tip again in the new language.
  recordingFiles_ = files;
  RecordingMark->setVisible(!files.isEmpty());
  RecordingMark->setFullText(tr("● 録音"), tr("録音中：%1").arg(files.join(", ")));
}

void TForm1::captureSettled(bool connected) {
  if (connected && !Preview) {
    Preview = new ViewBox(this);
    Preview->setObjectName("Preview");
    Preview->setGeometry(GroupBox1->x() + PaintBox1->x(), centralWidget()->y() + PaintBox1->y(), PaintBox1->width(),
                         PaintBox1->height());
    if (theme_ == Theme::Contrast) Preview->setMutedColour(ContrastColours::Muted);
    // The picture is the switch map mirrored: in the muting mode it paints the same cells.
    Preview->mouseDown = [this](Qt::MouseButton b, QPoint p) {
      if (MuteCells1->isChecked()) PaintBox2MouseDown(b, ViewWidth - 1 - p.x(), p.y());
    };
    Preview->mouseMove = [this](Qt::MouseButtons b, QPoint p) {
      if (MuteCells1->isChecked()) PaintBox2MouseMove(b, ViewWidth - 1 - p.x(), p.y());
    };
    Preview->show();
  } else if (!connected) {
    delete Preview;
    Preview = nullptr;
  }
  showInputState();
  if (onCaptureSettled) onCaptureSettled(connected);
}

void TForm1::frameAnalysed() {
  DrawViews();
  if (projector_ && projector_->isVisible())
    projector_->showFrame(engine_.newestFrame().view(), engine_.model(), engine_.analysis().Level, engine_.trailColor());
  if (onFrameAnalysed) onFrameAnalysed();
}

void TForm1::inputFailed(const std::string& message, bool) {
  if (onInputFailed) onInputFailed(QString::fromStdString(message));
}

void TForm1::inputEnded(const std::string& problem) {
  // A plain end was said in the status already; a problem (a gap in a sequence) is the cause.
  if (!problem.empty()) inputCause_ = QString::fromStdString(problem);
  showInputState();
  if (onInputEnded) onInputEnded();
}

void TForm1::outputSelected(const std::string&, bool playing) {
  if (!playing) return;  // the old output plays on, and its state stays shown
  if (remembering_) saveLastOutput(engine_.outputLabel());
  outputProblem_.clear();
  showOutputState();
}

void TForm1::outputMessage(const std::string& text) {
  const QString message = QString::fromStdString(text);
  // Why the output is silent or lost stays with the output, which says so; other reports pass.
  if (engine_.outputSilent() || engine_.outputLost())
    outputProblem_ = message;
  else
    outputMessage(message);
  showOutputState();
  warn(message);
  if (onOutputProblem) onOutputProblem(QString::fromStdString(text));
}

void TForm1::outputMessage(const QString& text) { OutputStatus->showMessage(text); }

void TForm1::activity(int32_t maxPercent, int32_t heldLastSecond) {
  QString text = tr("最大 %1 %").arg(maxPercent);
  // The number of held notes is shown only while the guard is on.
  if (engine_.sceneGuard()) text += "  " + tr("保留 %1/秒").arg(heldLastSecond);
  RoomStatus->setText(text);
}

void TForm1::calibrated(int32_t raised, int32_t cells) {
  outputMessage(tr("ノイズ較正: %1 / %2 マスのしきい値を上げました").arg(raised).arg(cells));
}

void TForm1::roomNotice(engine::RoomNotice notice) {
  QString text;
  switch (notice) {
    case engine::RoomNotice::SceneHoldsEverything:
      text = tr("シーンガードが2秒間すべてのフレームを止めています：画面全体が変わり続けています — ちらつく照明では？");
      break;
    case engine::RoomNotice::SceneLetsThrough:
      text = tr("シーンガードがまたフレームを通しています");
      break;
    case engine::RoomNotice::CalibrationOverdue:
      text = tr("ノイズ較正が終わるはずの時から2秒たっても終わりません：学習するフレームが足りません");
      break;
    case engine::RoomNotice::EverySwitchMuted:
      text = tr("すべてのスイッチが鳴らない場所にあります：何も鳴りません");
      break;
  }
  outputMessage(text);
  warn(QString::fromStdString(engine::roomNoticeText(notice)));
}

void TForm1::SceneGuard1Click(bool on) {
  if (on == engine_.sceneGuard()) return;  // the menu catching up with the engine
  engine_.setSceneGuard(on);
  instrumentChanged();  // the guard is saved with the instrument
}

void TForm1::SlideCatch1Click(bool on) {
  if (on == engine_.slideCatch()) return;
  engine_.setSlideCatch(on);
  instrumentChanged();
}

void TForm1::Room1Click(bool on) {
  if (on == engine_.room()) return;
  engine_.setRoom(on);
  instrumentChanged();
}

void TForm1::Calibrate1Click() {
  const QMessageBox::StandardButton answer = QMessageBox::information(
      this, tr("ノイズ較正"),
      tr("%1 秒間、カメラの前で動かずにいてください。").arg(CalibrationSeconds),
      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
  // Closing the box or pressing Esc counts as Cancel. The measuring starts only after OK, so the
  // player has time to get out of the picture or stand still.
  if (answer != QMessageBox::Ok) return;
  engine_.startCalibration(CalibrationSeconds);
  outputMessage(tr("ノイズ較正中…"));
}

void TForm1::MuteCells1Click(bool on) {
  if (on) outputMessage(tr("スイッチの図か入力画像をドラッグして、鳴らない場所を描きます"));
}

void TForm1::UnmuteAll1Click() { engine_.setMutedCells({}); }

void TForm1::Panic1Click() {
  const size_t sounding = engine_.soundingNoteCount();
  engine_.panic();
  OutputStatus->showMessage(tr("全消音：%1音を止め、16チャンネルをリセットしました").arg(sounding));
}

// ---- menus ----

void TForm1::selectInput(const std::string& source) {
  delete Preview;
  Preview = nullptr;
  engine_.selectInput(source);
  if (remembering_) saveLastSource(source);
}

void TForm1::fillInputMenu() {
  InputMenu->clear();
  if (!engine_.canSwitchInput()) return;
  const std::string& current = engine_.sourceName();
  // One source at a time: radio items, the current one checked, an opened file among them.
  auto* group = new QActionGroup(InputMenu);
  group->setExclusive(true);
  bool listed = false;
  const auto add = [&](const QString& text, const std::string& source, bool checked) {
    QAction* a = InputMenu->addAction(text);
    a->setCheckable(true);
    a->setChecked(checked);
    listed = listed || checked;
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, source] { selectInput(source); });
  };
  const std::vector<capture::CameraInfo>& cameras = deviceLists_.devices().cameras;
  for (size_t i = 0; i < cameras.size(); ++i) {
    const std::string source = "camera:" + cameras[i].device;
    // "camera" is the first one.
    add(QString::fromStdString(cameras[i].name + " (" + cameras[i].device + ")"), source,
        current == source || (i == 0 && current == "camera"));
  }
  add(tr("テストパターン"), "test", current == "test");
  if (!listed && current != "camera") add(QFileInfo(QFile::decodeName(current.c_str())).fileName(), current, true);
  InputMenu->addSeparator();
  QAction* file = InputMenu->addAction(tr("ファイルを開く…"));
  connect(file, &QAction::triggered, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, tr("ファイルを開く"));
    if (!path.isEmpty()) selectInput(QFile::encodeName(path).toStdString());
  });
}

void TForm1::fillOutputMenu() {
  OutputMenu->clear();
  if (!engine_.canSwitchOutput()) return;
  const std::string& current = engine_.outputLabel();
  // With outputs side by side each is a check item of its own; なし unchecks them all.
  const bool several = engine_.canToggleOutputs();
  auto add = [this, several, &current](const QString& text, const std::string& choice) {
    QAction* a = OutputMenu->addAction(text);
    a->setCheckable(true);
    if (several && choice != "none") {
      a->setChecked(engine_.hasOutput(choice));
      connect(a, &QAction::triggered, this, [this, choice] { engine_.toggleOutput(choice); });
    } else {
      a->setChecked(current == choice);
      connect(a, &QAction::triggered, this, [this, choice] { engine_.selectOutput(choice); });
    }
  };
  add(tr("内蔵シンセ"), "synth");
  add(tr("仮想ポート"), "virtual");
  add(tr("なし"), "none");
  const std::vector<engine::PortEntry>& ports = deviceLists_.devices().ports;
  if (!ports.empty()) OutputMenu->addSeparator();
  for (const engine::PortEntry& p : ports) add(QString::fromStdString(p.backend + ": " + p.name), p.name);
}

void TForm1::setMidiRemote(engine::MidiRemote* remote) {
  delete learnDialog_;
  learnDialog_ = nullptr;
  inputLists_.reset();
  delete RemoteMenu;
  RemoteMenu = nullptr;
  remote_ = remote;
  if (!remote_) return;
  RemoteMenu = new QMenu(tr("MIDI入力"), this);
  RemoteMenu->setObjectName("RemoteMenu");
  menuBar()->insertMenu(Panic1, RemoteMenu);
  // As the other menus: the ports are asked for off the UI thread, and the menu follows.
  inputLists_ = std::make_unique<DeviceLists>([name = remote_->clientName()] {
    Devices found;
    for (const midi::outputs::PortInfo& p : midi::outputs::listInputs({.clientName = name}))
      found.ports.push_back({p.backend, p.name});
    return found;
  });
  inputLists_->arrived = [this] {
    if (RemoteMenu && RemoteMenu->isVisible()) fillRemoteMenu();
  };
  connect(RemoteMenu, &QMenu::aboutToShow, this, &TForm1::fillRemoteMenu);
  connect(RemoteMenu, &QMenu::aboutToShow, this, [this] { inputLists_->refresh(); });
  remote_->setMessageHandler([this](const std::string& text) { outputMessage(QString::fromStdString(text)); });
}

void TForm1::fillRemoteMenu() {
  RemoteMenu->clear();
  if (!remote_) return;
  // Inputs side by side: each a check item of its own, as the outputs are.
  const auto add = [this](const QString& text, const std::string& choice) {
    QAction* a = RemoteMenu->addAction(text);
    a->setCheckable(true);
    a->setChecked(remote_->hasInput(choice));
    connect(a, &QAction::triggered, this, [this, choice](bool on) {
      if (!on) {
        remote_->removeInput(choice);
      } else if (const auto problem = remote_->addInput(choice)) {
        outputMessage(QString::fromStdString(*problem));
      }
    });
  };
  add(tr("仮想ポート"), "virtual");
  const std::vector<engine::PortEntry>& ports = inputLists_->devices().ports;
  if (!ports.empty()) RemoteMenu->addSeparator();
  for (const engine::PortEntry& p : ports) add(QString::fromStdString(p.backend + ": " + p.name), p.name);
  // Inputs opened by part of a name (--midi-in) that the list spells in full.
  for (const auto& input : remote_->inputs())
    if (input->label() != "virtual" &&
        std::none_of(ports.begin(), ports.end(), [&](const auto& p) { return p.name == input->label(); }))
      add(QString::fromStdString(input->backend() + ": " + input->portName()), input->label());
  RemoteMenu->addSeparator();
  QAction* learn = RemoteMenu->addAction(tr("MIDI学習…"));
  learn->setObjectName("MidiLearn1");
  connect(learn, &QAction::triggered, this, &TForm1::openMidiLearn);
}

void TForm1::openMidiLearn() {
  if (!remote_) return;
  if (!learnDialog_) {
    learnDialog_ = new MidiLearnDialog(this, *remote_);
    learnDialog_->onSaved = [this] { instrumentChanged(); };
  }
  learnDialog_->showMap();
  learnDialog_->show();
  learnDialog_->raise();
}

void TForm1::fillLanguageMenu() {
  LanguageMenu->clear();
  auto* group = new QActionGroup(LanguageMenu);
  // Each language by its own name, so that it can be found without reading the other.
  for (const auto& [language, name] : {std::pair{Language::Japanese, "日本語"}, std::pair{Language::English, "English"}}) {
    QAction* a = LanguageMenu->addAction(QString::fromUtf8(name));
    a->setCheckable(true);
    a->setChecked(currentLanguage() == language);
    group->addAction(a);
    // Captured by a copy of its own: clang before 16 cannot capture a structured binding.
    connect(a, &QAction::triggered, this, [this, chosen = language] { chooseLanguage(chosen); });
  }
}

void TForm1::chooseLanguage(Language language) {
  // On success Qt sends the window a LanguageChange event, and changeEvent redraws the texts;
  // nothing needs to be redrawn here.
  const std::string problem = useLanguage(language);
  if (!problem.empty()) {
    // The saved choice stays as it was, so a language that could not be loaded is not tried at the
    // next start.
    statusBar()->showMessage(QString::fromStdString(problem));
    return;
  }
  saveLanguage(language);
}

// ---- texts ----

void TForm1::showProgram(int32_t slot) {
  constexpr Control programs[] = {Control::Program1, Control::Program2, Control::Program3};
  // The number fills both places marked %1, the second arg call then the program's title. The tip
  // is set on the label and on its bar alike.
  const QString tip = tr("楽器%1の音色：%2 (instrument %1's program)")
                          .arg(slot + 1)
                          .arg(programTitle(engine_.value(programs[slot])));
  std::array{lblInst1, lblInst2, lblInst3}[static_cast<size_t>(slot)]->setToolTip(tip);
  std::array{ScrollBar1, ScrollBar2, ScrollBar3}[static_cast<size_t>(slot)]->setToolTip(tip);
}

void TForm1::showFullCaptions() {
  if (zoom_ <= 1 || currentLanguage() != Language::English) return;
  // Controls of the same caption change together ("Random" on both rows or on neither).
  QSet<QString> tooNarrow;
  for (const auto& [name, full] : FullEnglishCaptions) {
    QWidget* w = centralWidget()->findChild<QWidget*>(name);
    if (!w || !captionFits(w, QString::fromUtf8(full))) tooNarrow << QString::fromUtf8(full);
  }
  for (const auto& [name, full] : FullEnglishCaptions) {
    QWidget* w = centralWidget()->findChild<QWidget*>(name);
    const QString text = QString::fromUtf8(full);
    if (!w || tooNarrow.contains(text)) continue;
    if (auto* l = qobject_cast<QLabel*>(w))
      setCaption(l, text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
      b->setText(text);
  }
}

void TForm1::retranslate() {
  applyWindowTexts(*this);
  showFullCaptions();
  // Only there with remote control, so not among the window's fixed texts.
  if (RemoteMenu) RemoteMenu->setTitle(tr("MIDI入力"));
  showStatusTip();
  showOutputState();
  setRecording(recordingFiles_);
  showCaption(Control::SwitchTime, engine_.value(Control::SwitchTime));
  for (int32_t slot = 0; slot < 3; ++slot) showProgram(slot);
}

void TForm1::changeEvent(QEvent* event) {
  // Installing a translator tells every window; the texts follow it.
  if (event->type() == QEvent::LanguageChange && AboutBox) retranslate();
  QMainWindow::changeEvent(event);
}

// ---- instruments, switch settings, projector ----

void TForm1::createInstrumentMenus(QMenuBar* menu) {
  InstrumentMenu = menu->addMenu("楽器");
  InstrumentMenu->setObjectName("InstrumentMenu");
  QAction* open = InstrumentMenu->addAction("楽器を開く…");
  open->setObjectName("InstrumentOpen");
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(open, &QAction::triggered, this, &TForm1::InstrumentOpenClick);
  QAction* save = InstrumentMenu->addAction("楽器を保存");
  save->setObjectName("InstrumentSave");
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(save, &QAction::triggered, this, &TForm1::InstrumentSaveClick);
  QAction* saveAs = InstrumentMenu->addAction("名前を付けて保存…");
  saveAs->setObjectName("InstrumentSaveAs");
  saveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  connect(saveAs, &QAction::triggered, this, &TForm1::InstrumentSaveAsClick);
  RecentMenu = InstrumentMenu->addMenu("最近の楽器");
  RecentMenu->setObjectName("RecentInstruments");
  connect(RecentMenu, &QMenu::aboutToShow, this, &TForm1::fillRecentMenu);
  InstrumentMenu->addSeparator();
  QAction* settings = InstrumentMenu->addAction("スイッチの設定…");
  settings->setObjectName("SwitchSettings");
  connect(settings, &QAction::triggered, this, &TForm1::openSwitchSettings);
  VelocityCurveMenu1 = new VelocityCurveMenu(
      this, [this] { return engine_.velocityCurve(); },
      [this](const VelocityCurve& curve) {
        if (curve == engine_.velocityCurve()) return;
        engine_.setVelocityCurve(curve);
        instrumentChanged();
      });
  VelocityCurveMenu1->setTitle("強弱のカーブ");
  InstrumentMenu->addMenu(VelocityCurveMenu1);
  ViewMenu = menu->addMenu("表示");
  ViewMenu->setObjectName("ViewMenu");
  QAction* projector = ViewMenu->addAction("プロジェクター");
  projector->setObjectName("ProjectorShow");
  connect(projector, &QAction::triggered, this, &TForm1::showProjector);
  createAppearanceMenus();
}

void TForm1::createAppearanceMenus() {
  ViewMenu->addSeparator();
  ZoomMenu = ViewMenu->addMenu("拡大");
  ZoomMenu->setObjectName("ZoomMenu");
  auto* zooms = new QActionGroup(ZoomMenu);
  for (const double zoom : Zooms) {
    QAction* a = ZoomMenu->addAction(zoomText(zoom));
    a->setObjectName(QString("Zoom%1").arg(qRound(zoom * 100)));
    a->setCheckable(true);
    a->setChecked(zoom == zoom_);
    a->setData(zoom);
    zooms->addAction(a);
    connect(a, &QAction::triggered, this, [this, zoom] {
      setZoom(zoom);
      saveZoom(zoom);
    });
  }
  ThemeMenu = ViewMenu->addMenu("配色");
  ThemeMenu->setObjectName("ThemeMenu");
  auto* themes = new QActionGroup(ThemeMenu);
  constexpr std::pair<Theme, const char*> names[] = {
      {Theme::Light, "ThemeLight"}, {Theme::Dark, "ThemeDark"}, {Theme::Contrast, "ThemeContrast"}};
  for (const auto& [theme, name] : names) {
    QAction* a = ThemeMenu->addAction(name);  // its text comes with the window's texts
    a->setObjectName(name);
    a->setCheckable(true);
    a->setChecked(theme == theme_);
    a->setData(QString(themeCode(theme)));
    themes->addAction(a);
    connect(a, &QAction::triggered, this, [this, chosen = theme] {
      setTheme(chosen);
      saveTheme(chosen);
    });
  }
}

void TForm1::instrumentChanged() {
  // Only the first change since opening or saving redraws the title; later ones return here, which
  // matters because many reports lead to this method.
  if (!tracking_ || instrumentChanged_) return;
  instrumentChanged_ = true;
  showInstrumentTitle();
}

void TForm1::showInstrumentTitle() { updateTitle(); }

void TForm1::refuse(const QString& message) {
  // Not modal to the program: the performance goes on behind it.
  auto* box = new QMessageBox(QMessageBox::Warning, "Quavomat", message, QMessageBox::Ok, this);
  box->setObjectName("InstrumentMessage");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

bool TForm1::openInstrument(const QString& path) {
  const instrument::ReadResult read = instrument::readInstrument(QFile::encodeName(path).toStdString());
  if (!read) {
    refuse(QString::fromStdString(read.error().message));
    return false;
  }
  const instrument::Instrument& d = read.value();
  if (d.input && *d.input != engine_.sourceName() && engine_.canSwitchInput()) selectInput(*d.input);
  if (d.output && *d.output != engine_.outputLabel() && engine_.canSwitchOutput()) engine_.selectOutput(*d.output);
  // The instrument's MIDI map, read whole before it replaces the one in use.
  if (d.midiMap && remote_) {
    const std::string mapPath = engine::mapPathFrom(QFile::encodeName(path).toStdString(), *d.midiMap);
    auto map = engine::readMidiMap(mapPath);
    if (!map) {
      refuse(QString::fromStdString(map.error().message));
      return false;
    }
    remote_->setMap(std::move(map.value()), mapPath);
    if (learnDialog_) learnDialog_->showMap();
  }
  tracking_ = false;
  engine::applyInstrument(engine_, d);
  tracking_ = true;
  instrumentOpened(QFile::encodeName(path).toStdString());
  return true;
}

std::string TForm1::openRemoteInstrument(const std::string& path) {
  const instrument::ReadResult read = instrument::readInstrument(path);
  if (!read) return read.error().message;
  tracking_ = false;
  engine::applyInstrument(engine_, read.value());
  tracking_ = true;
  instrumentOpened(path);
  return {};
}

void TForm1::remoteMessage(const std::string& text) {
  const QString message = QString::fromStdString(text);
  outputMessage(message);
  warn(message);
}
void TForm1::fillRecentMenu() {
  RecentMenu->clear();
  const QStringList recent = recentInstruments();
  if (recent.isEmpty()) RecentMenu->addAction(tr("なし"))->setEnabled(false);
  for (qsizetype i = 0; i < recent.size(); ++i) {
    const QString path = recent[i];
    QAction* a = RecentMenu->addAction(QString("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
    a->setToolTip(path);
    a->setStatusTip(path);
    connect(a, &QAction::triggered, this, [this, path] {
      // One that is gone or no longer reads is not offered again.
      if (!openInstrument(path) && !QFileInfo::exists(path)) forgetRecentInstrument(path);
    });
  }
}

void TForm1::rememberSetup() { remembering_ = true; }

void TForm1::instrumentOpened(const std::string& path) {
  instrumentPath_ = QFile::decodeName(path.c_str());
  if (remembering_) addRecentInstrument(QFileInfo(instrumentPath_).absoluteFilePath());
  instrumentChanged_ = false;
  showInstrumentTitle();
}

bool TForm1::saveInstrument(const QString& path) {
  instrument::Instrument document = engine::currentInstrument(engine_);
  if (remote_ && !remote_->mapFile().empty())
    document.midiMap = engine::mapPathFor(QFile::encodeName(path).toStdString(), remote_->mapFile());
  if (const auto error = instrument::writeInstrument(QFile::encodeName(path).toStdString(), document)) {
    refuse(QString::fromStdString(error->message));
    return false;
  }
  instrumentOpened(QFile::encodeName(path).toStdString());
  return true;
}

void TForm1::InstrumentOpenClick() {
  // Until one is opened, among the examples that came with the program.
  const QString folder =
      instrumentPath_.isEmpty() ? exampleInstrumentsFolder(QCoreApplication::applicationDirPath()) : QString();
  const QString path = QFileDialog::getOpenFileName(this, tr("楽器を開く"), folder, tr("楽器 (*.json);;すべて (*)"));
  if (!path.isEmpty()) openInstrument(path);
}

void TForm1::InstrumentSaveClick() {
  if (instrumentPath_.isEmpty())
    InstrumentSaveAsClick();
  else
    saveInstrument(instrumentPath_);
}

void TForm1::InstrumentSaveAsClick() {
  QString path = QFileDialog::getSaveFileName(this, tr("名前を付けて保存"), instrumentPath_, tr("楽器 (*.json)"));
  if (path.isEmpty()) return;
  // "lead" becomes "lead.json", while "lead.txt" keeps the ending the player typed.
  if (QFileInfo(path).suffix().isEmpty()) path += ".json";
  saveInstrument(path);
}

void TForm1::openSwitchSettings() {
  if (switchDialog_) return;  // one at a time
  const int32_t index = engine_.model().SelSwitch;
  const TSwitch& s = engine_.model().Switches[index];
  switchDialog_ = new SwitchDialog(this, index, s.Note, s.Channel);
  switchDialog_->setAttribute(Qt::WA_DeleteOnClose);
  switchDialog_->audition = [this](int32_t note, int32_t channel) { engine_.auditionNote(note, channel); };
  switchDialog_->channelProgram = [this, index](int32_t channel) {
    SwitchModel moved = engine_.model();
    moved.Switches[index].Channel = channel;
    return midi::ChannelProgram(channel, moved);
  };
  switchDialog_->setSend(engine_.model().Sends[index]);
  switchDialog_->showChannelProgram();
  connect(switchDialog_, &QDialog::finished, this, [this, index](int result) {
    if (result == QDialog::Accepted) {
      engine_.setSwitchNote(index, switchDialog_->note(), switchDialog_->channel());
      engine_.setSwitchSend(index, switchDialog_->send());
    }
    switchDialog_ = nullptr;
  });
  switchDialog_->open();
}

void TForm1::showProjector() {
  if (!projector_) {
    projector_ = new ProjectorView(this);
    projector_->setWindowIcon(appIcon());
    // The panic is one key wherever the performer looks; in the projector it takes Escape from
    // leaving full screen, which F11 still does.
    projector_->addAction(Panic1);
    projector_->setTheme(theme_);
  }
  projector_->show();
  projector_->raise();
  projector_->showFrame(engine_.newestFrame().view(), engine_.model(), engine_.analysis().Level, engine_.trailColor());
}

// ---- shutdown ----

void TForm1::closeEvent(QCloseEvent* event) {
  if (!closeUnasked_ && !keepInstrumentChanges()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TForm1::closeUnasked() {
  closeUnasked_ = true;
  close();
}

bool TForm1::keepInstrumentChanges() {
  // Without a file there is nothing the changes would be lost from; no question then.
  if (!instrumentChanged_ || instrumentPath_.isEmpty()) return true;
  QMessageBox box(QMessageBox::Question, "Quavomat",
                  tr("楽器 %1 の変更を保存しますか?").arg(QFileInfo(instrumentPath_).fileName()),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setObjectName("UnsavedInstrument");
  box.button(QMessageBox::Save)->setText(tr("保存"));
  box.button(QMessageBox::Discard)->setText(tr("保存しない"));
  box.button(QMessageBox::Cancel)->setText(tr("キャンセル"));
  box.setDefaultButton(QMessageBox::Save);
  switch (box.exec()) {
    case QMessageBox::Save:
      return saveInstrument(instrumentPath_);  // a failed save is said and the window stays
    case QMessageBox::Discard:
      return true;
    default:
      return false;
  }
}

void TForm1::FormClose() { engine_.FormClose(); }

void TForm1::usermessage(const QString& text) { setCaption(Label1, text); }

// ---- handlers ----

void TForm1::Exit1Click() { close(); }

void TForm1::About1Click() { AboutBox->exec(); }

void TForm1::ScrollBar5Change() { readControl(Control::Threshold); }
void TForm1::sbSustainChange() { readControl(Control::NoteLength); }
void TForm1::sbRandChange() { readControl(Control::SwitchTime); }
void TForm1::ScrollBar1Change() { readControl(Control::Program1); }
void TForm1::ScrollBar2Change() { readControl(Control::Program2); }
void TForm1::ScrollBar3Change() { readControl(Control::Program3); }
void TForm1::ScrollBar4Change() { readControl(Control::Pattern); }
void TForm1::sbCodeChange() { readControl(Control::Chord); }
void TForm1::CheckBox1Click() { readControl(Control::RandomInstruments); }
void TForm1::CheckBox2Click() { readControl(Control::SmallSwitches); }
void TForm1::Button3Click() { engine_.TestSlot(0); }
void TForm1::Button4Click() { engine_.TestSlot(1); }
void TForm1::Button5Click() { engine_.TestSlot(2); }
void TForm1::btnCodeClick() { engine_.PlayChord(); }

void TForm1::Button6Click() {
  // A cancelled choice is forgotten: the dialog opens on the colour last set (an instrument's,
  // or the one confirmed here), black before any.
  ColorDialog1->setCurrentColor(trailColour_);
  if (ColorDialog1->exec() != QDialog::Accepted) return;
  const QColor c = ColorDialog1->currentColor();
  engine_.setTrailColor(rgbColor(static_cast<uint32_t>(c.red()), static_cast<uint32_t>(c.green()),
                                 static_cast<uint32_t>(c.blue())));
}

void TForm1::Button1Click() { runCaptureDialog(true); }
void TForm1::Button2Click() { runCaptureDialog(false); }

void TForm1::runCaptureDialog(bool formatDialog) {
  // When the engine refuses to pause, no dialog opens and there is nothing to resume.
  if (!engine_.pauseForDialog()) return;
  if (formatDialog)
    showFormatDialog(this, engine_);
  else
    showAdjustmentDialog(this, engine_);
  // Lets waiting events, such as repaints after the dialog has closed, run before the engine takes
  // up its work again.
  QApplication::processEvents();
  engine_.resumeAfterDialog();
}

void TForm1::PaintBox2MouseDown(Qt::MouseButton button, int x, int y) {
  const MouseButton b = button == Qt::LeftButton    ? MouseButton::Left
                        : button == Qt::RightButton ? MouseButton::Right
                                                    : MouseButton::Middle;
  if (MuteCells1->isChecked()) {
    if (b != MouseButton::Left) return;
    paintMuted_ = !engine_.mutedAt(x, y);
    engine_.muteAt(x, y, paintMuted_);
    return;
  }
  engine_.mouseDown(b, x, y);
}

void TForm1::PaintBox2MouseMove(Qt::MouseButtons buttons, int x, int y) {
  if (MuteCells1->isChecked()) {
    if (buttons.testFlag(Qt::LeftButton)) engine_.muteAt(x, y, paintMuted_);
    return;
  }
  engine_.mouseMove(buttons.testFlag(Qt::LeftButton), x, y);
}

void TForm1::DrawViews() {
  const SwitchModel& model = engine_.model();
  const CellMask* muted = model.AnyMuted ? &model.Muted : nullptr;
  PaintBox1->setDimmedCells(muted, model.CellSize, model.GridW, false);
  PaintBox2->setDimmedCells(muted, 1, model.GridW, false);
  if (Preview) Preview->setDimmedCells(muted, model.CellSize, model.GridW, true);
  const Frame& diff = engine_.analysis().DiffBmp;
  PaintBox1->showBuffer(diff.data(), diff.width(), diff.height(), static_cast<qsizetype>(diff.stride()),
                        QImage::Format_BGR888);
  PaintBox2->showBuffer(engine_.analysis().MapBmp.Pixels.data(), engine_.model().GridW, engine_.model().GridH,
                        MapBitmap::Stride, QImage::Format_Indexed8, &paletteColours_, paletteVersion_);
  const Frame& newest = engine_.newestFrame();
  if (Preview)
    Preview->showBuffer(newest.data(), newest.width(), newest.height(), static_cast<qsizetype>(newest.stride()),
                        QImage::Format_BGR888);
}

}  // namespace quavomat::app

#include "app/CommandLine.h"

namespace quavomat::app {

void applyStartValues(engine::Engine& e, const Options& o) {
  if (o.largeSwitches) e.setControl(Control::SmallSwitches, 0);
  if (o.chord) e.setControl(Control::Chord, *o.chord);
  if (o.pattern) e.setControl(Control::Pattern, *o.pattern);
  constexpr Control slots[] = {Control::Program1, Control::Program2, Control::Program3};
  for (int i = 0; i < 3; ++i)
    if (o.programs[i]) e.setControl(slots[i], *o.programs[i]);
  if (o.threshold) e.setControl(Control::Threshold, *o.threshold);
  if (o.length) e.setControl(Control::NoteLength, *o.length);
  if (o.velocity) e.setControl(Control::Velocity, 1);
  if (o.randomChord) e.setControl(Control::RandomChord, 1);
  if (o.randomInstruments) e.setControl(Control::RandomInstruments, 1);
  if (o.switchTime) e.setControl(Control::SwitchTime, *o.switchTime);
  if (o.sceneGuard) e.setSceneGuard(true);
  if (o.sceneShare) e.setSceneShare(*o.sceneShare);
  if (o.slideCatch) e.setSlideCatch(true);
  if (o.slideSteps) e.setSlideSteps(*o.slideSteps);
  if (o.mutedCells) e.setMutedCells(mutedCellsOf(*o.mutedCells));
  if (o.lightMatch) e.setLightMatch(true);
  if (o.motionModel) e.setMotionModel(true);
  if (o.rearm) e.setRearm(true);
  if (o.sizeRule) e.setSizeRule(true);
  if (o.presence) e.setPresence(true);
  if (o.room) e.setRoom(true);
  if (o.calibrateSeconds) e.startCalibration(*o.calibrateSeconds);
}

}  // namespace quavomat::app
