// What a performer meets in the window beyond its layout: the keyboard, texts that fit in
// the real font, the dialogs' small manners and the menus. Qt's offscreen platform.
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QColorDialog>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <cmath>
#include <memory>

#include "app/AboutBox.h"
#include "app/AppIcon.h"
#include "app/Language.h"
#include "app/MainWindow.h"
#include "app/ProjectorView.h"
#include "app/Widgets.h"
#include "app/StatusParts.h"
#include "app/WindowTexts.h"
#include "midi/MidiOut.h"
#include "capture/ScriptedInput.h"

using namespace quavomat;
using namespace quavomat::app;
using quavomat::capture::ScriptedInput;

namespace {

// Runs the whole main window as a performer meets it, with scripted frames, a recording MIDI sink
// and a clock the test moves. Tests build a Window, if need be with a failing source, a silent
// synthesiser or no output. They work it by keys, menus, dialogs or frames and read back the
// widget texts, the warnings and the bytes sent. Language and settings are shared by the whole
// process, so cleanup() returns to Japanese and clears the settings after each test. Modal dialogs
// are answered from a zero timer queued before the click that opens them.
constexpr const char* NoAudioDevice =
    "No audio device (pipewire: not built into this FluidSynth; pulseaudio: Failed to create PulseAudio connection, "
    "because pa_simple_new() failed with error: Connection refused; alsa: Failed to open the \"default\" audio device; "
    "jack: Failed to connect to Jack server.); playing without sound";

struct Window {
  // startError: the source fails to start with it; silentSynth: the synthesiser has no device;
  // noOutput: none was chosen.
  explicit Window(std::string source = "camera", bool menus = false, std::string startError = {},
                  bool silentSynth = false, bool noOutput = false) {
    auto scripted = std::make_unique<ScriptedInput>();
    scripted->startError = std::move(startError);
    // Taken before the move below gives the source to the window, which then owns it; tests use
    // this pointer to deliver frames, fail the source or change its next start.
    input = scripted.get();
    engine::Environment env;
    env.input = std::move(scripted);
    env.sourceName = std::move(source);
    env.recorders = {&sent};
    // A null sink stands for a synthesiser without a device; the reason goes along as a warning,
    // which the tests find in the tooltip and in warnings.
    if (silentSynth) env.output = engine::OpenedOutput{std::make_unique<midi::NullSink>(), nullptr, "synth", {NoAudioDevice}, {}, true};
    if (noOutput) env.output = engine::OpenedOutput{std::make_unique<midi::NullSink>(), nullptr, "none", {}, {}, true};
    // The window reads clock through this object, and it also holds the addresses of sent and
    // warnings, so a Window has to stay where it was built and must not be moved.
    env.timeOfDay = [this] { return clock; };
    env.seed = 1;
    if (menus) {
      env.makeInput = [](const std::string&) -> Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError> {
        return std::unique_ptr<capture::FrameInput>(std::make_unique<ScriptedInput>());
      };
    }
    form = std::make_unique<TForm1>(std::move(env));
    // Set only after the constructor has started the source and the output, and still the warnings
    // from that start must arrive here, in the order they came.
    form->setWarningSink([this](const QString& text) { warnings << text; });
  }
  QStringList warnings;
  midi::RecordingSink sent;
  ScriptedInput* input = nullptr;
  double clock = 0.5;  // the time of day
  // Declared last and so destroyed first, while the sink, clock and warning list it refers to
  // still exist.
  std::unique_ptr<TForm1> form;
};

// The translations as the repository keeps them: source text to English.
QMap<QString, QString> tsEntries() {
  QFile file(QUAVOMAT_EN_TS);
  // An unreadable file gives an empty map; the caller checks the size so that this cannot pass as
  // a success.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QXmlStreamReader xml(&file);
  QMap<QString, QString> out;
  QString source;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    // In a message the source comes before its translation, so the text is held until the
    // translation arrives. A source that occurs twice keeps its last translation.
    if (xml.name() == u"source") source = xml.readElementText();
    if (xml.name() == u"translation") out.insert(source, xml.readElementText());
  }
  return out;
}

// As the menu does: the translators change, and the window hears of it.
void switchTo(Language language) {
  // An empty string means success. A failed check here marks the test as failed but returns only
  // from this helper.
  QCOMPARE(useLanguage(language), std::string());
  // The windows get their LanguageChange as posted events; they are sent now so that the caller
  // can read the new texts at once.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

bool hasJapanese(const QString& text) {
  // Works on UTF-16 units. Signs the English texts keep, such as the dash, the arrow and the
  // record dot, lie below the limit and pass.
  for (const QChar c : text)
    if (c.unicode() >= 0x3000) return true;  // kana, kanji, full-width and half-width forms
  return false;
}

// What a control's text needs and has: a label the room up to the next control on its row
// (or the end of its group) less a gap, a button or check box its own width.
constexpr int MinimumGap = 3;
struct Room {
  int needed;
  int available;
};
// For a label, the siblings decide: starting from the parent's right end, each sibling on the same
// row that starts further right can pull the limit in to its own left edge.
Room roomOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    int right = w->parentWidget()->width();
    for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Two controls share a row when their vertical spans overlap. A label at y 10 with height 12
      // and a bar at y 20 with height 16 do, as 20 < 22 and 10 < 36.
      const bool sameRow = other->y() < w->y() + w->height() && w->y() < other->y() + other->height();
      if (other != w && sameRow && other->x() > w->x()) right = std::min(right, other->x());
    }
    const int needed = l->fontMetrics().horizontalAdvance(l->text());
    // A right-aligned label's text ends at its right edge.
    const int start = l->alignment() & Qt::AlignRight ? l->geometry().right() + 1 - needed : w->x();
    return {needed, right - start - MinimumGap};  // with a gap before the next control
  }
  return {w->sizeHint().width(), w->width()};
}

QString textOf(QObject* o) {
  if (auto* l = qobject_cast<QLabel*>(o)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(o)) return g->title();
  if (auto* a = qobject_cast<QAction*>(o)) return a->text();
  // A menu is itself a window, so it has to be asked before the line for windows, which would
  // return its window title instead of its menu title.
  if (auto* m = qobject_cast<QMenu*>(o)) return m->title();
  if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow()) return w->windowTitle();
  return {};
}

}  // namespace

class WindowUxTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanup();
  void statusPartsShowAFailingSourceAndASilentSynthesiser();
  void aMenuErasesNoStatusPart();
  void aLostSourceIsWarnedOnceAndItsRetryShown();
  void recordingMark();
  void panicSilencesWhatTheLedgerHolds_data();
  void panicSilencesWhatTheLedgerHolds();
  void escapeInTheProjectorViewIsThePanic();
  void noOutputChosenIsNotAMissingDeviceAndAChangeWarnsOfNothing();
  void everyControlHasATooltipInJapaneseWithAnEnglishGloss();
  void instrumentRowsNameTheGeneralMidiProgram();
  void theEnglishWindowShowsTheTsTextsInTheSameGeometry();
  void theLanguageMenuSwitchesAndIsRemembered();
  void tabReachesEveryControlInTheListedOrder_data();
  void tabReachesEveryControlInTheListedOrder();
  void aFocusedScrollBarShowsItsFocus();
  void arrowKeysMoveAFocusedScrollBar_data();
  void arrowKeysMoveAFocusedScrollBar();
  void programNumbersStayWholeAndLeftOfTheirBar();
  void colourDialogReopensOnTheConfirmedColourAfterACancel();
  void aboutBoxKeepsNameAndVersionApart();
  void formatDialogWithoutModesShowsOnlyItsMessage();
  void formatDialogChoosesTheFastCameraRate();
  void inputMenuIsOneOfManyAndChecksAnOpenedFile();
  void aGuardThatHoldsBackEveryFrameSaysSoInTheWindowsLanguage_data();
  void aGuardThatHoldsBackEveryFrameSaysSoInTheWindowsLanguage();
};

void WindowUxTest::tabReachesEveryControlInTheListedOrder_data() {
  QTest::addColumn<int>("pattern");
  QTest::addColumn<QStringList>("order");
  const QStringList head{"Button1", "Button2", "ScrollBar5", "ScrollBar4", "Button6", "Button3", "ScrollBar1",
                         "CheckBox1"};
  const QStringList tail{"sbCode", "btnCode", "chkCode", "sbSustain", "chkVelocity", "CheckBox2", "sbRand"};
  // The arc leaves rows 2 and 3 disabled, and Tab passes over them; three rows enable all.
  QTest::newRow("arc") << 0 << head + tail;
  QTest::newRow("three rows") << 4 << head + QStringList{"ScrollBar2", "Button4", "ScrollBar3", "Button5"} + tail;
}

void WindowUxTest::tabReachesEveryControlInTheListedOrder() {
  QFETCH(int, pattern);
  QFETCH(QStringList, order);
  Window w;
  TForm1& f = *w.form;
  // Set before the window is shown and focus starts to move, because the pattern decides which
  // rows are enabled.
  f.ScrollBar4->setValue(pattern);
  f.show();
  // Until the window is active there is no focus widget, and focusWidget() below would be null.
  QVERIFY(QTest::qWaitForWindowActive(&f));
  f.Button1->setFocus(Qt::TabFocusReason);
  QStringList reached;
  for (int i = 0; i < order.size(); ++i) {
    reached << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(reached, order);
  QCOMPARE(QApplication::focusWidget()->objectName(), QString("Button1"));  // round again
}

void WindowUxTest::aFocusedScrollBarShowsItsFocus() {
  Window w;
  TForm1& f = *w.form;
  f.show();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  const QColor highlight = f.ScrollBar5->palette().color(QPalette::Highlight);
  f.Button1->setFocus(Qt::TabFocusReason);
  const QImage unfocused = f.ScrollBar5->grab().toImage();
  f.ScrollBar5->setFocus(Qt::TabFocusReason);
  const QImage focused = f.ScrollBar5->grab().toImage();
  QVERIFY(QColor(unfocused.pixel(0, 0)) != highlight);
  QCOMPARE(QColor(focused.pixel(0, 0)), highlight);
  // A dotted frame all round: about half of each edge row in the highlight colour.
  for (const int y : {0, focused.height() - 1}) {
    int dots = 0;
    for (int x = 0; x < focused.width(); ++x) dots += QColor(focused.pixel(x, y)) == highlight;
    // About half the pixels of a row are expected; a third is asked, which leaves room for how the
    // dots fall at the ends.
    QVERIFY2(dots >= focused.width() / 3, qPrintable(QString("row %1: %2 of %3").arg(y).arg(dots).arg(focused.width())));
  }
}

void WindowUxTest::arrowKeysMoveAFocusedScrollBar_data() {
  QTest::addColumn<QString>("bar");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("value");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("text");
  // The values count from the start-up state: 30 for the threshold, so one step gives 31 or 29,
  // and 0 for the pattern, the first instrument and the chord. The fourth column names the label
  // that has to follow the bar.
  QTest::newRow("threshold up") << "ScrollBar5" << int(Qt::Key_Right) << 31 << "Label2" << "31";
  QTest::newRow("threshold down") << "ScrollBar5" << int(Qt::Key_Left) << 29 << "Label2" << "29";
  QTest::newRow("threshold to the top") << "ScrollBar5" << int(Qt::Key_End) << 255 << "Label2" << "255";
  QTest::newRow("pattern") << "ScrollBar4" << int(Qt::Key_Right) << 1 << "lblPattern" << "1";
  QTest::newRow("pattern up") << "ScrollBar4" << int(Qt::Key_Up) << 1 << "lblPattern" << "1";
  QTest::newRow("instrument 1 by a page") << "ScrollBar1" << int(Qt::Key_PageUp) << 10 << "lblInst1" << "10";
  QTest::newRow("chord") << "sbCode" << int(Qt::Key_Right) << 1 << "lblCode" << "Cm";
  QTest::newRow("length") << "sbSustain" << int(Qt::Key_Left) << 6 << "lblSustain" << "0.4";
  QTest::newRow("switching time") << "sbRand" << int(Qt::Key_Left) << 3 << "lblRandTime" << "3秒";
}

void WindowUxTest::arrowKeysMoveAFocusedScrollBar() {
  QFETCH(QString, bar);
  QFETCH(int, key);
  QFETCH(int, value);
  QFETCH(QString, label);
  QFETCH(QString, text);
  Window w;
  TForm1& f = *w.form;
  f.show();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  auto* s = f.findChild<QScrollBar*>(bar);
  QVERIFY(s);
  s->setFocus(Qt::TabFocusReason);
  QCOMPARE(QApplication::focusWidget(), s);
  QTest::keyClick(s, Qt::Key(key));
  QCOMPARE(s->value(), value);
  QCOMPARE(f.findChild<QLabel*>(label)->text(), text);
}

void WindowUxTest::programNumbersStayWholeAndLeftOfTheirBar() {
  Window w;
  TForm1& f = *w.form;
  f.ScrollBar4->setValue(4);  // all three rows
  // The widths measured below mean something only in the window's own font, so a fallback font
  // fails here first.
  QCOMPARE(QFontInfo(f.lblInst1->font()).family(), QString("IPAPGothic"));
  QScrollBar* const bars[] = {f.ScrollBar1, f.ScrollBar2, f.ScrollBar3};
  QLabel* const labels[] = {f.lblInst1, f.lblInst2, f.lblInst3};
  QLabel* const captions[] = {f.Label70, f.Label15, f.Label16};
  for (int slot = 0; slot < 3; ++slot) {
    for (int program = 0; program < 128; ++program) {
      bars[slot]->setValue(program);
      const QLabel* l = labels[slot];
      QCOMPARE(l->text(), QString::number(program));
      const int needed = l->fontMetrics().horizontalAdvance(l->text());
      QVERIFY2(l->width() >= needed, qPrintable(QString("%1 at %2: %3 < %4").arg(l->objectName()).arg(program)
                                                    .arg(l->width()).arg(needed)));
      QVERIFY2(l->geometry().right() < bars[slot]->x(),
               qPrintable(QString("%1 at %2 ends at %3").arg(l->objectName()).arg(program).arg(l->geometry().right())));
      // The caption's end is measured by its text, as its label may be wider. The number is taken
      // as ending at its label's right edge, so it starts at x + width - needed and grows towards
      // the caption with each digit.
      const int captionEnds = captions[slot]->x() + captions[slot]->fontMetrics().horizontalAdvance(captions[slot]->text());
      QVERIFY2(l->x() + l->width() - needed >= captionEnds,
               qPrintable(QString("%1 at %2 starts at %3, its caption ends at %4").arg(l->objectName()).arg(program)
                              .arg(l->x() + l->width() - needed).arg(captionEnds)));
    }
  }
}

void WindowUxTest::colourDialogReopensOnTheConfirmedColourAfterACancel() {
  Window w;
  TForm1& f = *w.form;
  QColor opened;
  // The first showing starts on black; a confirmed white; a cancelled green; white again.
  const struct {
    QColor choose;
    bool confirm;
    QColor opensOn;
  } steps[] = {
      {QColor(255, 255, 255), true, QColor(0, 0, 0)},
      {QColor(0, 255, 0), false, QColor(255, 255, 255)},
      {QColor(0, 0, 255), false, QColor(255, 255, 255)},
      {QColor(10, 20, 30), true, QColor(255, 255, 255)},
      {QColor(0, 0, 0), false, QColor(10, 20, 30)},
  };
  for (const auto& step : steps) {
    // click() blocks in the dialog's own event loop, so the answer is queued beforehand and runs
    // inside it. The captured locals are still there, because the click returns only after the
    // dialog has closed.
    QTimer::singleShot(0, [&] {
      // Read before the new colour is set, as this is the colour the dialog opened on.
      opened = f.ColorDialog1->currentColor();
      f.ColorDialog1->setCurrentColor(step.choose);
      step.confirm ? f.ColorDialog1->accept() : f.ColorDialog1->reject();
    });
    f.Button6->click();
    QCOMPARE(opened, step.opensOn);
  }
  // The last step was cancelled on black, so the engine keeps the colour confirmed before it.
  QCOMPARE(f.engine().trailColor(), rgbColor(10, 20, 30));
}

void WindowUxTest::aboutBoxKeepsNameAndVersionApart() {
  Window w;
  const TAboutBox& box = *w.form->AboutBox;
  // Ends where the text ends, as the label may be wider; the version must start at least the width
  // of a space further on.
  const int nameEnds = box.ProductName->x() + box.ProductName->fontMetrics().horizontalAdvance("Quavomat");
  QVERIFY2(box.Version->x() >= nameEnds + box.ProductName->fontMetrics().horizontalAdvance(' '),
           qPrintable(QString("name ends at %1, version starts at %2").arg(nameEnds).arg(box.Version->x())));
  QCOMPARE(box.Version->y(), box.ProductName->y());
  QVERIFY(box.Version->geometry().right() < box.Panel1->width());
}

void WindowUxTest::formatDialogWithoutModesShowsOnlyItsMessage() {
  Window w;  // a scripted source has no formats to choose
  TForm1& f = *w.form;
  f.show();
  // A failed check in the lambda returns from the lambda alone, so this flag shows that the checks
  // were passed.
  bool looked = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QString("FormatDialog"));
    QCOMPARE(dialog->findChildren<QListWidget*>().size(), 0);
    const auto labels = dialog->findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QVERIFY(labels[0]->isVisible());
    QVERIFY(labels[0]->text().contains("形式がありません"));
    looked = true;
    // Ends the modal loop; until then click() does not return.
    dialog->reject();
  });
  f.Button1->click();
  QVERIFY(looked);
}

void WindowUxTest::formatDialogChoosesTheFastCameraRate() {
  Window w;
  TForm1& f = *w.form;
  const capture::CameraMode at15{"YUY2", 640, 480, 15, 1}, at60{"YUY2", 640, 480, 60, 1};
  w.input->modeList = {at15, at60};
  w.input->mode = at15;
  f.show();
  bool chose = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    auto* rate = dialog->findChild<QComboBox*>("frameRate");
    QVERIFY(rate);
    QCOMPARE(rate->count(), 3);
    QCOMPARE(rate->currentData().toInt(), 15);
    // Looked up by the entry's data, the rate as a number, so the test does not depend on the
    // wording or order of the list.
    rate->setCurrentIndex(rate->findData(60));
    chose = true;
    dialog->accept();
  });
  f.Button1->click();
  QVERIFY(chose);
  // By the time click() returns the accepted rate has reached the engine, the source and its
  // current mode, and the frame step has followed.
  QCOMPARE(f.engine().framesPerSecond(), 60);
  QCOMPARE(w.input->frameRate, 60);
  QCOMPARE(w.input->currentMode(), std::optional<capture::CameraMode>(at60));
  QCOMPARE(f.engine().frames().step(), 4);
}

void WindowUxTest::inputMenuIsOneOfManyAndChecksAnOpenedFile() {
  const struct {
    std::string source;
    QString checked;
  } cases[] = {{"test", "テストパターン"}, {"/media/clips/clip.mp4", "clip.mp4"}, {"frames/f%05d.png", "f%05d.png"}};
  // A file is listed under its last path part, so /media/clips/clip.mp4 is checked as clip.mp4,
  // and a numbered series keeps its pattern as written.
  for (const auto& c : cases) {
    Window w(c.source, true);
    TForm1& f = *w.form;
    Q_EMIT f.InputMenu->aboutToShow();
    QStringList checked;
    QActionGroup* group = nullptr;
    for (QAction* a : f.InputMenu->actions()) {
      if (a->isSeparator() || !a->isCheckable()) continue;
      QVERIFY2(a->actionGroup(), qPrintable(a->text()));
      // The group of each checkable entry is compared with that of the one before, so two groups
      // in one menu would fail.
      if (group) QCOMPARE(a->actionGroup(), group);
      group = a->actionGroup();
      if (a->isChecked()) checked << a->text();
    }
    QVERIFY(group && group->isExclusive());
    QCOMPARE(checked, QStringList{c.checked});
  }
}

void WindowUxTest::aGuardThatHoldsBackEveryFrameSaysSoInTheWindowsLanguage_data() {
  QTest::addColumn<bool>("english");
  QTest::newRow("ja") << false;
  QTest::newRow("en") << true;
}

// A lamp's flicker on a rolling shutter, which the scene guard at threshold 15 holds back in every
// frame: the status bar says so once 2 s have passed, and again when a frame gets through.
void WindowUxTest::aGuardThatHoldsBackEveryFrameSaysSoInTheWindowsLanguage() {
  QFETCH(bool, english);
  if (english) switchTo(Language::English);
  Window w;
  TForm1& f = *w.form;
  f.SceneGuard1->setChecked(true);
  f.ScrollBar5->setValue(15);
  const auto flicker = [](int frame) {
    Frame picture(160, 120);
    // Brightness runs from 150 to 190 in a wave of 60 rows, two waves to the picture, and moves on
    // by a quarter wave or 15 rows with each frame. Neighbouring frames therefore differ across
    // the picture, and after four frames the same one comes round again.
    for (int y = 0; y < 120; ++y)
      std::fill_n(picture.row(y), 160 * 3,
                  static_cast<uint8_t>(std::lround(170 + 20 * std::sin(2 * M_PI * (y / 60.0 - frame / 4.0)))));
    return picture;
  };
  const QString held = english ? QString::fromUtf8("the scene guard has held back every frame for 2 s: the picture keeps "
                                                   "changing as a whole — a flickering lamp?")
                               : QString::fromUtf8("シーンガードが2秒間すべてのフレームを止めています：画面全体が変わり続けています — "
                                                   "ちらつく照明では？");
  // Frames are 66 ms apart. Frame 31 arrives after 30 * 66 = 1980 ms, still short of 2 s, and
  // frame 32 after 31 * 66 = 2046 ms, when the notice is due.
  for (int i = 1; i <= 31; ++i) {
    w.input->deliver(flicker(i));
    // The source only announces a frame; the window takes it in its event loop, so this has to run
    // before the status bar is read.
    QCoreApplication::processEvents();
    // The clock counts in days, so 66 ms is 66 out of the 86,400,000 ms of a day.
    w.clock += 66.0 / 86'400'000.0;
    QVERIFY2(f.OutputStatus->currentMessage() != held, "said before 2 s had passed");
  }
  w.input->deliver(flicker(32));
  QCoreApplication::processEvents();
  QCOMPARE(f.OutputStatus->currentMessage(), held);
  // Standard error hears it in English whatever the window's language.
  QVERIFY(w.warnings.contains(QString::fromStdString(engine::roomNoticeText(engine::RoomNotice::SceneHoldsEverything))));
  // The same picture a second time: nothing changes against the frame before, so the guard lets it
  // through.
  w.input->deliver(flicker(32));
  QCoreApplication::processEvents();
  QCOMPARE(f.OutputStatus->currentMessage(), english ? QString("the scene guard lets frames through again")
                                                     : QString::fromUtf8("シーンガードがまたフレームを通しています"));
}

void WindowUxTest::initTestCase() {
  // Comes before the first QSettings, so that on Linux Qt looks for the settings under its test
  // folder and the clear() below leaves the user's own alone.
  QStandardPaths::setTestModeEnabled(true);
  QSettings("quavomat", "quavomat").clear();
  QApplication::setFont(dialogFont());
  addTranslationFolder(QUAVOMAT_BUILD_TRANSLATIONS);
  QCOMPARE(useLanguage(Language::Japanese), std::string());
}

// Qt calls this after each test and each data row, passed or failed, so a test may leave the
// language or the settings changed.
void WindowUxTest::cleanup() {
  switchTo(Language::Japanese);
  QSettings("quavomat", "quavomat").clear();
}

void WindowUxTest::everyControlHasATooltipInJapaneseWithAnEnglishGloss() {
  Window w;
  TForm1& f = *w.form;
  QList<QWidget*> controls;
  for (QWidget* c : f.centralWidget()->findChildren<QWidget*>()) {
    if (qobject_cast<QAbstractButton*>(c) || qobject_cast<QScrollBar*>(c) || qobject_cast<QGroupBox*>(c)) controls << c;
  }
  controls << f.PaintBox2 << f.Label1 << f.lblFPS;
  // 7 + 4 + 8 + 4 + 3 = 26. The exact count makes the test fail when a control is added or lost,
  // so the list has to be looked at again.
  QCOMPARE(controls.size(), 7 + 4 + 8 + 4 + 3);  // buttons, check boxes, bars, groups, the rest
  for (QWidget* c : controls) {
    const QString tip = c->toolTip();
    QVERIFY2(hasJapanese(tip), qPrintable(c->objectName() + ": " + tip));
    // The tip has to end in a bracket that opens with a Latin letter and holds a small letter
    // after it, as in (the input's state).
    QVERIFY2(tip.contains(QRegularExpression(R"(\([A-Za-z][^)]*[a-z][^)]*\)$)")), qPrintable(c->objectName() + ": " + tip));
  }
}

void WindowUxTest::instrumentRowsNameTheGeneralMidiProgram() {
  Window w;
  TForm1& f = *w.form;
  QCOMPARE(f.lblInst1->toolTip(), QString("楽器1の音色：0 Acoustic Grand Piano (instrument 1's program)"));
  QCOMPARE(f.ScrollBar2->toolTip(), QString("楽器2の音色：16 Drawbar Organ (instrument 2's program)"));
  QCOMPARE(f.ScrollBar3->toolTip(), QString("楽器3の音色：32 Acoustic Bass (instrument 3's program)"));
  QCOMPARE(f.statusBar()->currentMessage(), QString());  // start-up announces nothing
  const struct {
    QScrollBar* bar;
    int program;
    QString status;
  } cases[] = {
      {f.ScrollBar1, 25, "楽器1：25 Acoustic Guitar (steel)"},
      {f.ScrollBar1, 127, "楽器1：127 Gunshot"},
      {f.ScrollBar3, 0, "楽器3：0 Acoustic Grand Piano"},
  };
  for (const auto& c : cases) {
    c.bar->setValue(c.program);
    QCOMPARE(f.statusBar()->currentMessage(), c.status);
    // mid(4) drops the four characters of 楽器1： and leaves the number and name, 25 Acoustic Guitar
    // (steel) in the first case.
    QVERIFY2(c.bar->toolTip().contains(c.status.mid(4)), qPrintable(c.bar->toolTip()));
  }
  switchTo(Language::English);
  // 127 is from the second case above: the tooltip is written anew in English for the program now
  // set.
  QCOMPARE(f.lblInst1->toolTip(), QString("Instrument 1's program: 127 Gunshot"));
  f.ScrollBar2->setValue(40);
  QCOMPARE(f.statusBar()->currentMessage(), QString("Instrument 2: 40 Violin"));
}

void WindowUxTest::theEnglishWindowShowsTheTsTextsInTheSameGeometry() {
  const QMap<QString, QString> ts = tsEntries();
  QVERIFY(ts.size() > 50);
  Window w;
  TForm1& f = *w.form;
  QMap<QString, Room> japanese;
  for (const WindowText& entry : windowTexts()) {
    // findChild() looks among children only, so the window's own entry is matched by name first.
    auto* o = f.objectName() == entry.objectName ? &f : f.findChild<QObject*>(entry.objectName);
    QVERIFY2(o, entry.objectName);
    if (entry.text) QCOMPARE(textOf(o), QString::fromUtf8(entry.text));
    if (auto* wdg = qobject_cast<QWidget*>(o); wdg && entry.text && !wdg->isWindow() && !qobject_cast<QMenu*>(o))
      japanese.insert(entry.objectName, roomOf(wdg));
  }
  switchTo(Language::English);
  QCOMPARE(currentLanguage(), Language::English);
  for (const WindowText& entry : windowTexts()) {
    auto* o = f.objectName() == entry.objectName ? &f : f.findChild<QObject*>(entry.objectName);
    if (entry.text && hasJapanese(QString::fromUtf8(entry.text))) {
      QVERIFY2(ts.contains(QString::fromUtf8(entry.text)), entry.text);
      QCOMPARE(textOf(o), ts.value(QString::fromUtf8(entry.text)));
    }
    if (entry.toolTip) QCOMPARE(qobject_cast<QWidget*>(o)->toolTip(), ts.value(QString::fromUtf8(entry.toolTip)));
    if (!japanese.contains(entry.objectName)) continue;
    const Room ja = japanese.value(entry.objectName);
    const Room en = roomOf(qobject_cast<QWidget*>(o));
    // English may take the room the Japanese had. Where the Japanese text itself needed more than
    // that, its own width is the limit: a need of 60 with 50 available allows 60.
    QVERIFY2(en.needed <= std::max(ja.available, ja.needed),
             qPrintable(QString("%1 \"%2\" needs %3 px, the Japanese had %4").arg(entry.objectName, textOf(o))
                            .arg(en.needed).arg(std::max(ja.available, ja.needed))));
  }
  // Nothing of the window is left in Japanese: texts, tooltips, menus.
  for (QWidget* c : f.findChildren<QWidget*>()) {
    // findChildren() also returns what belongs to the dialogs, which are windows of their own;
    // those are skipped.
    if (c->window() != &f) continue;
    QVERIFY2(!hasJapanese(textOf(c)), qPrintable(c->objectName() + ": " + textOf(c)));
    QVERIFY2(!hasJapanese(c->toolTip()), qPrintable(c->objectName() + ": " + c->toolTip()));
  }
  for (QMenu* menu : {f.InputMenu, f.OutputMenu, f.LanguageMenu, f.InstrumentMenu, f.ViewMenu}) {
    QVERIFY(!hasJapanese(menu->title()));
    Q_EMIT menu->aboutToShow();
  }
  // Composed from a value and a unit while running, so it must be rebuilt when the language
  // changes.
  QCOMPARE(f.lblRandTime->text(), QString("4 s"));
  QCOMPARE(f.AboutBox->windowTitle(), QString("About Quavomat"));
  QCOMPARE(f.AboutBox->Comments->text(), QString("This program is free software (MIT licence)."));
  QCOMPARE(f.centralWidget()->size(), QSize(558, 349));
  // And back: the source's Japanese again.
  switchTo(Language::Japanese);
  QCOMPARE(f.Label4->text(), QString("しきい値："));
  QCOMPARE(f.lblRandTime->text(), QString("4秒"));
  QCOMPARE(f.menuBar()->actions()[0]->text(), QString("終了(&X)"));
}

void WindowUxTest::theLanguageMenuSwitchesAndIsRemembered() {
  QCOMPARE(savedLanguage(), Language::Japanese);  // nothing chosen yet
  Window w;
  TForm1& f = *w.form;
  QCOMPARE(f.LanguageMenu->title(), QString("言語"));
  // Fills the menu as opening it would, triggers the entry of this name and delivers the language
  // events. A failed check inside returns from the lambda alone.
  const auto pick = [&f](const QString& name) {
    Q_EMIT f.LanguageMenu->aboutToShow();
    QStringList names;
    for (QAction* a : f.LanguageMenu->actions()) {
      names << a->text();
      QVERIFY(a->actionGroup() && a->actionGroup()->isExclusive());
      if (a->text() == name) a->trigger();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCOMPARE(names, (QStringList{"日本語", "English"}));  // each by its own name, in both languages
  };
  pick("English");
  QCOMPARE(f.Label4->text(), QString("Thresh.:"));
  QCOMPARE(f.LanguageMenu->title(), QString("Language"));
  QCOMPARE(savedLanguage(), Language::English);
  // Checks the stored form itself, key and value, beside what savedLanguage() makes of it.
  QCOMPARE(QSettings("quavomat", "quavomat").value("window/language").toString(), QString("en"));
  Q_EMIT f.LanguageMenu->aboutToShow();
  QCOMPARE(f.LanguageMenu->actions()[1]->isChecked(), true);
  pick("日本語");
  QCOMPARE(f.Label4->text(), QString("しきい値："));
  QCOMPARE(savedLanguage(), Language::Japanese);
}

void WindowUxTest::statusPartsShowAFailingSourceAndASilentSynthesiser() {
  const QString cause = "file '/media/clips/clip.mp4': no such file";
  Window w("/media/clips/clip.mp4", false, cause.toStdString(), true);
  TForm1& f = *w.form;
  QCOMPARE(f.Label1->text(), QString("Invalid video driver."));  // the status line's own text
  QCOMPARE(f.Label1->toolTip(), cause);
  QCOMPARE(f.InputStatus->fullText(), cause);  // it names the file already
  QCOMPARE(f.InputStatus->toolTip(), cause);
  QCOMPARE(f.OutputState->fullText(), QString("無音"));
  QVERIFY2(f.OutputState->toolTip().contains(NoAudioDevice), qPrintable(f.OutputState->toolTip()));
  QVERIFY(f.OutputState->toolTip().startsWith("内蔵シンセ：音声デバイスがないため音が出ません"));
  QCOMPARE(f.windowTitle(), QString("Quavomat — clip.mp4 → 内蔵シンセ"));
  QCOMPARE(w.warnings, (QStringList{QString(NoAudioDevice), cause}));  // once each, as they came
  // In English too.
  switchTo(Language::English);
  QCOMPARE(f.OutputState->fullText(), QString("Silent"));
  QCOMPARE(f.windowTitle(), QString("Quavomat — clip.mp4 → Built-in synthesiser"));
}

void WindowUxTest::aMenuErasesNoStatusPart() {
  Window w("test", true, {}, true);
  TForm1& f = *w.form;
  f.show();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  const QString input = f.InputStatus->fullText();
  const QString output = f.OutputState->fullText();
  QCOMPARE(input, QString("test"));
  QCOMPARE(output, QString("無音"));
  // Hovering menu items sends the status bar their hints, and an empty hint clears it.
  f.ScrollBar1->setValue(3);  // a passing message
  QCOMPARE(f.statusBar()->currentMessage(), QString("楽器1：3 Honky-tonk Piano"));
  f.menuBar()->setActiveAction(f.InputMenu->menuAction());  // opened from the menu bar, as a click does
  QVERIFY(QTest::qWaitForWindowExposed(f.InputMenu));
  const QList<QAction*> items = f.InputMenu->actions();
  // This entry gets a hint, so walking the menu ends with it showing, and moving back to the first
  // entry clears it.
  items.last()->setStatusTip("ファイルから");
  for (QAction* a : items)
    if (!a->isSeparator()) f.InputMenu->setActiveAction(a);
  QCOMPARE(f.statusBar()->currentMessage(), QString("ファイルから"));
  f.InputMenu->setActiveAction(items.first());  // no hint: the message goes
  QCOMPARE(f.statusBar()->currentMessage(), QString());
  f.InputMenu->hide();
  QCOMPARE(f.InputStatus->fullText(), input);
  QCOMPARE(f.OutputState->fullText(), output);
  QVERIFY(f.InputStatus->isVisible() && f.OutputState->isVisible());
}

void WindowUxTest::aLostSourceIsWarnedOnceAndItsRetryShown() {
  Window w;
  TForm1& f = *w.form;
  QCOMPARE(f.Label1->text(), QString("Connected"));
  QCOMPARE(f.InputStatus->fullText(), QString("camera"));
  QCOMPARE(w.warnings, QStringList());
  w.input->fail("camera /dev/video0: the device was unplugged");
  QCoreApplication::processEvents();
  QCOMPARE(f.Label1->text(), QString("Invalid video driver."));
  QCOMPARE(f.InputStatus->fullText(), QString("camera /dev/video0: the device was unplugged — 2秒ごとに再試行"));
  w.input->startError = "camera /dev/video0: Cannot identify device '/dev/video0'.";
  // Three retries with the same cause add one warning, because it differs from the first; the
  // repeats are not said again.
  for (int retry = 0; retry < 3; ++retry) f.engine().retryInput();
  QCOMPARE(w.warnings, (QStringList{"camera /dev/video0: the device was unplugged",
                                    "camera /dev/video0: Cannot identify device '/dev/video0'."}));
  w.input->startError.clear();
  f.engine().retryInput();
  QCOMPARE(f.Label1->text(), QString("Connected"));
  QCOMPARE(f.InputStatus->fullText(), QString("camera"));
  QCOMPARE(f.Label1->toolTip(), QString("入力の状態 (the input's state)"));
  // A long cause is elided to its part, and whole in the tooltip.
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  const QString longCause = QString("camera /dev/video0: ") + QString(200, 'x');
  w.input->fail(longCause.toStdString());
  QCoreApplication::processEvents();
  QVERIFY(f.InputStatus->fullText().startsWith(longCause));
  QVERIFY2(f.InputStatus->text().contains(QChar(0x2026)), qPrintable(f.InputStatus->text()));
  QVERIFY(f.InputStatus->fontMetrics().horizontalAdvance(f.InputStatus->text()) <= f.InputStatus->width());
  QCOMPARE(f.InputStatus->toolTip(), f.InputStatus->fullText());
  QVERIFY(f.InputStatus->geometry().right() < f.OutputState->x());
  QVERIFY(f.OutputState->geometry().right() <= f.statusBar()->width());
}

void WindowUxTest::recordingMark() {
  Window w;
  TForm1& f = *w.form;
  f.show();
  QVERIFY(!f.RecordingMark->isVisible());
  f.setRecording({"run.mid", "run.wav"});
  QVERIFY(f.RecordingMark->isVisible());
  QCOMPARE(f.RecordingMark->fullText(), QString("● 録音"));
  QCOMPARE(f.RecordingMark->toolTip(), QString("録音中：run.mid, run.wav"));
  // The mark is not set again: it has to keep the file names and rewrite its own words.
  switchTo(Language::English);
  QCOMPARE(f.RecordingMark->fullText(), QString("● REC"));
  QCOMPARE(f.RecordingMark->toolTip(), QString("Recording: run.mid, run.wav"));
}

void WindowUxTest::panicSilencesWhatTheLedgerHolds_data() {
  QTest::addColumn<QStringList>("played");  // what the port was sent before the panic
  QTest::addColumn<QStringList>("offs");    // the note-offs the panic begins with
  QTest::newRow("nothing sounding") << QStringList{} << QStringList{};
  QTest::newRow("one held key") << QStringList{"90 3C 60"} << QStringList{"80 3C 00"};
  // Channels are counted from 0 in the status byte. Played on 2, 0, 9 and 0, the keys come back
  // sorted by channel and, within channel 0, 30 before 3C.
  QTest::newRow("keys on three channels, in channel then note order")
      << QStringList{"92 40 60", "90 3C 60", "99 24 60", "90 30 60"}
      << QStringList{"80 30 00", "80 3C 00", "82 40 00", "89 24 00"};
  QTest::newRow("a key already released") << QStringList{"90 3C 60", "90 3E 60", "80 3C 00"}
                                          << QStringList{"80 3E 00"};
  // B1 7B 00 is All Notes Off on the channel of the first key, so the ledger drops it and the
  // panic has only the second key to release.
  QTest::newRow("a channel already silenced") << QStringList{"91 3C 60", "B1 7B 00", "90 40 60"}
                                              << QStringList{"80 40 00"};
}

void WindowUxTest::panicSilencesWhatTheLedgerHolds() {
  QFETCH(QStringList, played);
  QFETCH(QStringList, offs);
  Window w;
  TForm1& f = *w.form;
  f.ScrollBar1->setValue(5);  // the slots' programs as the player left them
  f.show();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  for (const QString& m : played) {
    const QStringList b = m.split(' ');
    // The status goes in the low byte and the data bytes above it: 90 3C 60 becomes 0x603C90.
    f.engine().sendMessage(b[0].toUInt(nullptr, 16) | b[1].toUInt(nullptr, 16) << 8 | b[2].toUInt(nullptr, 16) << 16);
  }
  const size_t before = w.sent.messages().size();
  QTest::keyClick(&f, Qt::Key_Escape);  // the menu's shortcut
  QStringList expected = offs;
  // After the note-offs come All Notes Off, 7B, and All Sound Off, 78, on each of the 16 channels.
  // Then the programs are sent again: 5 as set above, 16 as 10 hex and 32 as 20 hex. One held key
  // thus gives 1 + 32 + 3 = 36 messages.
  for (int channel = 0; channel < 16; ++channel)
    expected << QString("B%1 7B 00").arg(channel, 1, 16).toUpper() << QString("B%1 78 00").arg(channel, 1, 16).toUpper();
  expected << "C0 05" << "C1 10" << "C2 20";
  QStringList sent;
  for (size_t i = before; i < w.sent.texts().size(); ++i) sent << QString::fromStdString(w.sent.texts()[i]);
  QCOMPARE(sent, expected);
  QCOMPARE(f.engine().soundingNoteCount(), size_t{0});
  QCOMPARE(f.statusBar()->currentMessage(),
           QString("全消音：%1音を止め、16チャンネルをリセットしました").arg(offs.size()));
}

// --midi none said 無音 "no audio device"; and the first control change made Qt warn that the
// title, which has no file to mark, holds no "[*]".
void WindowUxTest::noOutputChosenIsNotAMissingDeviceAndAChangeWarnsOfNothing() {
  // A message handler is a plain function pointer, so its lambda cannot capture; a static list can
  // be reached without. It outlives the test, hence the clear().
  static QStringList qtWarnings;
  qtWarnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    qtWarnings << m;
  });
  {
    // The window lives in a block of its own, so its destruction is still heard by the handler.
    Window w("test", false, {}, false, true);
    TForm1& f = *w.form;
    QCOMPARE(f.OutputState->fullText(), QString("なし"));
    QCOMPARE(f.OutputState->toolTip(), QString("なし：MIDI出力を選んでいません"));
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.ScrollBar1->setValue(3);
    f.ScrollBar1->setValue(4);
    QVERIFY(f.isWindowModified());
  }
  qInstallMessageHandler(previous);
  QVERIFY2(qtWarnings.filter("setWindowModified").isEmpty(), qPrintable(qtWarnings.join("\n")));
}

// The projector is where a performer looks; its own window had no panic.
void WindowUxTest::escapeInTheProjectorViewIsThePanic() {
  Window w;
  TForm1& f = *w.form;
  f.show();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  f.showProjector();
  ProjectorView* view = f.projector();
  QVERIFY(view);
  // The key has to be pressed in the projector's window, not the main one, so it is made active
  // and waited for.
  QApplication::setActiveWindow(view);
  QVERIFY(QTest::qWaitForWindowActive(view));
  QCOMPARE(QApplication::activeWindow(), view);
  f.engine().sendMessage(0x90 | 0x3C << 8 | 0x60 << 16);
  const size_t before = w.sent.texts().size();
  QTest::keyClick(view, Qt::Key_Escape);
  QStringList sent;
  for (size_t i = before; i < w.sent.texts().size(); ++i) sent << QString::fromStdString(w.sent.texts()[i]);
  // A sample is enough here, since the panic test checks the whole sequence: first the held key's
  // note-off, then All Notes Off on the last channel among the rest.
  QVERIFY2(sent.size() > 1 && sent.front() == "80 3C 00" && sent.contains("BF 7B 00"), qPrintable(sent.join(", ")));
  QCOMPARE(f.engine().soundingNoteCount(), size_t{0});
}

QTEST_MAIN(WindowUxTest)
#include "WindowUxTest.moc"
