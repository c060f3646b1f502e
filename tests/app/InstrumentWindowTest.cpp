// Saved instruments, the switch settings and the projector view in the window, on Qt's
// offscreen platform, driven as the player drives them.
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/InstrumentStart.h"
#include "app/MainWindow.h"
#include "app/ProjectorView.h"
#include "app/SwitchDialog.h"
#include "app/VelocityCurveMenu.h"
#include "app/Widgets.h"
#include "capture/ScriptedInput.h"
#include "engine/InstrumentState.h"
#include "instrument/Instrument.h"
#include "support/Traffic.h"

using namespace quavomat;
using namespace quavomat::test;
using namespace quavomat::app;

namespace {

// Darkens one cell of the grid (cellSize pixels); the picture is mirrored.
Frame withCellDark(Frame f, int32_t col, int32_t row, int32_t cellSize = 5) {
  // The code assumes a picture 160 pixels wide, so cells of 5 pixels give 32 columns.
  const int32_t cols = 160 / cellSize;
  // Grid column 0 lies at the right edge of the raw frame: with 5-pixel cells it covers x 155 to
  // 159, and column 31 covers x 0 to 4. Rows are not mirrored. Three bytes are cleared per pixel.
  for (int32_t y = row * cellSize; y < (row + 1) * cellSize; ++y)
    for (int32_t x = (cols - 1 - col) * cellSize; x < (cols - col) * cellSize; ++x)
      std::fill_n(f.row(y) + 3 * x, 3, uint8_t{0});
  return f;
}

// Reads the whole file into a string. A file that cannot be opened gives an empty string, so a
// comparison with formatted text then fails instead of passing by accident.
std::string fileText(const QString& path) {
  std::ifstream f(path.toStdString());
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Builds the real window around a scripted input and a recording MIDI sink, so that a test can
// feed frames in and read back the messages that came out. The clock lambda holds this and the
// engine gets the address of the sink, so a Harness has to stay where it was built.
struct Harness {
  Harness() {
    auto scripted = std::make_unique<capture::ScriptedInput>();
    // The plain pointer is taken before ownership moves into the environment; afterwards it is the
    // test's only way to reach the input.
    input = scripted.get();
    engine::Environment env;
    env.input = std::move(scripted);
    env.sourceName = "camera";
    env.recorders = {&sent};
    env.timeOfDay = [this] { return clock; };
    // A fixed seed and a fixed clock keep the runs repeatable.
    env.seed = 1;
    form = std::make_unique<TForm1>(std::move(env));
    // Whatever the window sends while it starts is dropped here, so each test compares only the
    // messages its own actions caused.
    sent.clear();
  }
  // Events posted by the delivery are run before this returns, so a test can check messages and
  // state on the very next line.
  void deliver(const Frame& frame) {
    input->deliver(frame);
    QCoreApplication::processEvents();
  }
  // The middle of a cell of the switch map, in the map's pixels.
  QPoint onMap(int32_t col, int32_t row) const {
    // The cell size is read from the model and not fixed here. With cells of 5 pixels, column 3
    // would give x = 15 + 2 = 17.
    const int32_t c = form->engine().model().CellSize;
    return QPoint(col * c + c / 2, row * c + c / 2);
  }
  // The sink is declared before the window because members are destroyed in reverse order: the
  // window goes first and cannot send into a sink that is already gone.
  midi::RecordingSink sent;
  capture::ScriptedInput* input = nullptr;
  DateTime clock = 0.5;
  std::unique_ptr<TForm1> form;
};

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name. Each test builds its own Harness, so no window, message or instrument
// carries over from one to the next.
class InstrumentWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void doubleClickOpensTheSwitchSettings();
  void newNoteStopsTheOldOneAndSoundsOnTheNextPress();
  void auditionPlaysTheChoiceOnItsChannel();
  void menuItemOpensTheSelectedSwitchsSettings();
  void switchSettingsSayWhichProgramTheChannelGets();
  void openingAnInstrumentAppliesItAndNamesIt();
  void changesMarkTheTitleUntilSaved();
  void aBadInstrumentIsRefusedInABoxAndChangesNothing();
  void closingAsksOnlyWhenAChangedInstrumentHasAFile_data();
  void closingAsksOnlyWhenAChangedInstrumentHasAFile();
  void theOpenDialogStartsAmongTheExampleInstruments();
  void projectorShowsTheLevelsOfTheAnalysedFrames();
  void switchSettingsMakeAControllerThatSendsTheMotion();
  void theVelocityCurveMenuChoosesTheCurve();
  void theColourDialogOpensOnTheOpenedInstrumentsColour_data();
  void theColourDialogOpensOnTheOpenedInstrumentsColour();
  void theRoomMenuShowsWhatTheEngineDoesBeforeItOpens_data();
  void theRoomMenuShowsWhatTheEngineDoesBeforeItOpens();
};

void InstrumentWindowTest::doubleClickOpensTheSwitchSettings() {
  Harness h;
  // Taken by value, so the later comparisons use the switch as it was before the double click.
  const TSwitch s17 = h.form->engine().model().Switches[3];  // the arc's fourth switch
  QTest::mouseDClick(h.form->PaintBox2, Qt::LeftButton, Qt::NoModifier, h.onMap(s17.X, s17.Y));
  SwitchDialog* dialog = h.form->switchDialog();
  QVERIFY(dialog);
  QVERIFY(dialog->isVisible());
  QCOMPARE(h.form->engine().model().SelSwitch, 3);
  QCOMPARE(dialog->note(), s17.Note);
  QCOMPARE(dialog->NoteText->text(), QString::fromStdString(NoteText(s17.Note)));
  // The model counts channels from 0 and the dialog from 1, hence the added one.
  QCOMPARE(dialog->Channel->value(), s17.Channel + 1);
  QVERIFY(texts(h.sent).isEmpty());  // picking a switch sends nothing
  dialog->reject();
  // The window must give up its dialog once it is rejected; a later call to switchDialog() then
  // tells reliably whether one is open.
  QVERIFY(!h.form->switchDialog());
}

// Follows an edited switch from the dialog through the model to the MIDI output, then checks that
// changing the layout brings the original note back.
void InstrumentWindowTest::newNoteStopsTheOldOneAndSoundsOnTheNextPress() {
  Harness h;
  const TSwitch s0 = h.form->engine().model().Switches[0];  // note 36 on channel 0
  QCOMPARE(s0.Note, 36);
  h.form->openSwitchSettings();
  SwitchDialog* dialog = h.form->switchDialog();
  QVERIFY(dialog);
  // Name index 1 in octave 4 is note 61: octave 4 starts at 60, and C# is one above it.
  dialog->NoteName->setCurrentIndex(1);  // C#
  dialog->Octave->setValue(4);
  dialog->Channel->setValue(3);
  QVERIFY(texts(h.sent).isEmpty());  // nothing until the choice is accepted
  dialog->accept();
  // A note-off for note 36 (hex 24) on channel 0, the old note and the old channel. Without it a
  // note still sounding would hang, since the switch no longer knows that note after the edit.
  QCOMPARE(texts(h.sent), QStringList{"80 24 00"});
  QCOMPARE(h.form->engine().model().Switches[0].Note, 61);
  QCOMPARE(h.form->engine().model().Switches[0].Channel, 2);
  h.sent.clear();
  // The white frame comes first to give the dark one something to differ from; the press is the
  // change between the two.
  h.deliver(uniformFrame(255));
  h.deliver(withCellDark(uniformFrame(255), s0.X, s0.Y));
  // Channel 3 in the dialog is 2 in the status byte, and 3D is note 61. The note-off precedes the
  // note-on so that a repeated press starts the note afresh.
  QCOMPARE(texts(h.sent), (QStringList{"82 3D 00", "92 3D 60"}));
  // A new layout discards the edit, as it discards moves.
  h.form->ScrollBar4->setValue(1);
  // The bar has to leave 0 and come back, because a scroll bar reports only a changed value;
  // setting 0 at once would do nothing.
  h.form->ScrollBar4->setValue(0);
  QCOMPARE(h.form->engine().model().Switches[0].Note, 36);
}

// The audition button must play what the dialog shows at that moment, without writing it to the
// switch.
void InstrumentWindowTest::auditionPlaysTheChoiceOnItsChannel() {
  Harness h;
  h.form->openSwitchSettings();
  SwitchDialog* dialog = h.form->switchDialog();
  QVERIFY(dialog);
  dialog->setNote(69);
  dialog->Channel->setValue(10);
  QTest::mouseClick(dialog->Audition, Qt::LeftButton);
  // Status 99 is a note-on for channel index 9, shown as 10 in the dialog, and 45 is hex for note
  // 69.
  QCOMPARE(texts(h.sent), QStringList{"99 45 60"});
  // The switch itself is unchanged until the choice is accepted.
  QCOMPARE(h.form->engine().model().Switches[0].Note, 36);
  dialog->reject();
}

void InstrumentWindowTest::menuItemOpensTheSelectedSwitchsSettings() {
  Harness h;
  const TSwitch s5 = h.form->engine().model().Switches[5];
  // A single click only selects the switch; the menu action takes its target from that selection,
  // so the click has to come first.
  QTest::mouseClick(h.form->PaintBox2, Qt::LeftButton, Qt::NoModifier, h.onMap(s5.X, s5.Y));
  auto* item = h.form->findChild<QAction*>("SwitchSettings");
  QVERIFY(item);
  item->trigger();
  QVERIFY(h.form->switchDialog());
  // The title is checked as well as the note, since two switches could share a note and the note
  // alone would not prove which one was opened.
  QVERIFY(h.form->switchDialog()->windowTitle().endsWith("1-5"));
  QCOMPARE(h.form->switchDialog()->note(), s5.Note);
  h.form->switchDialog()->reject();
}

// The dialog foretells the program that the chosen channel will get. The test reads that text for
// two channels, accepts the second, and then checks the program changes that really go out.
void InstrumentWindowTest::switchSettingsSayWhichProgramTheChannelGets() {
  Harness h;
  h.form->ScrollBar1->setValue(11);
  const TSwitch s5 = h.form->engine().model().Switches[5];
  QTest::mouseClick(h.form->PaintBox2, Qt::LeftButton, Qt::NoModifier, h.onMap(s5.X, s5.Y));
  h.form->openSwitchSettings();
  SwitchDialog* dialog = h.form->switchDialog();
  QVERIFY(dialog);
  // The channel is shown counted from 1, and the text ends with the program, 11, set on the scroll
  // bar above.
  QVERIFY2(dialog->ChannelProgram->text().contains("1") && dialog->ChannelProgram->text().endsWith(": 11"),
           qPrintable(dialog->ChannelProgram->text()));
  // Alone on the drum channel, the switch takes its own slot's program there.
  dialog->Channel->setValue(10);
  QVERIFY2(dialog->ChannelProgram->text().contains("10") && dialog->ChannelProgram->text().endsWith(": 11"),
           qPrintable(dialog->ChannelProgram->text()));
  // The count marks where the messages of the next steps begin; earlier ones stay in the record
  // and are skipped by the loop.
  const size_t before = h.sent.messages().size();
  dialog->accept();
  // Accepting moves the switch; the next instrument change programs both channels.
  h.form->ScrollBar1->setValue(12);
  QStringList programs;
  for (size_t i = before; i < h.sent.messages().size(); ++i) {
    // Status bytes whose first hex digit is C are program changes. The rest, such as the note-off
    // of the moved switch, are left out because only the programs matter here.
    const QString t = QString::fromStdString(midi::hexText(h.sent.messages()[i]));
    if (t.startsWith('C')) programs << t;
  }
  // Program 12 is 0C in hex. It goes to channel index 0, which the other switches still use, and
  // to index 9, where the edited switch now plays.
  QCOMPARE(programs, (QStringList{"C0 0C", "C9 0C"}));
}

// Reads the sample file independently of the window, opens it in the window, and compares labels,
// engine state and message order with what was read.
void InstrumentWindowTest::openingAnInstrumentAppliesItAndNamesIt() {
  Harness h;
  const instrument::ReadResult sample = instrument::readInstrument(QUAVOMAT_SAMPLE_INSTRUMENT);
  QVERIFY(sample);
  QVERIFY(h.form->openInstrument(QUAVOMAT_SAMPLE_INSTRUMENT));
  // The [*] is Qt's place for the modified mark. windowTitle() returns it literally, so it stands
  // in the expected text whether or not the window is modified.
  QVERIFY2(h.form->windowTitle().startsWith("Quavomat — two-hands.json[*] — "), qPrintable(h.form->windowTitle()));
  QVERIFY(!h.form->isWindowModified());
  QCOMPARE(h.form->lblPattern->text(), QString("5"));
  QCOMPARE(h.form->lblCode->text(), QString("Am"));
  QVERIFY(!h.form->CheckBox2->isChecked());
  QCOMPARE(h.form->lblInst1->text(), QString("11"));
  QVERIFY(h.form->chkVelocity->isChecked());
  QCOMPARE(h.form->engine().trailColor(), sample.value().afterimageColour);
  // The engine holds what the file holds, switch for switch.
  instrument::Instrument now = engine::currentInstrument(h.form->engine());
  // The current instrument may also carry an input and an output. Both are cleared so that the
  // equality covers the remaining fields.
  now.input.reset();
  now.output.reset();
  QVERIFY(now == sample.value());
  // The pattern came first with its silence, the switch edits after it, the programs last.
  const QStringList sent = texts(h.sent);
  // The last silence is compared with the first program change, so the order holds for every
  // occurrence of the two messages. C0 0B is program 11 on channel index 0, the value the label
  // showed.
  const qsizetype lastSilence = sent.lastIndexOf("B9 78 00");
  const qsizetype program1 = sent.indexOf("C0 0B");
  // indexOf and lastIndexOf give -1 for a missing message, so the first condition is needed: a
  // silence that was never sent would otherwise count as coming before the program.
  QVERIFY(lastSilence >= 0 && program1 > lastSilence);
}

// Goes through the changes one by one, saving or opening in between. Each of those clears the
// modified mark, so the next mark can come only from the change being tested.
void InstrumentWindowTest::changesMarkTheTitleUntilSaved() {
  Harness h;
  QVERIFY(h.form->openInstrument(QUAVOMAT_SAMPLE_INSTRUMENT));
  h.form->ScrollBar5->setValue(40);
  QVERIFY(h.form->isWindowModified());
  QTemporaryDir dir;
  const QString path = dir.filePath("stage.json");
  QVERIFY(h.form->saveInstrument(path));
  QVERIFY2(h.form->windowTitle().startsWith("Quavomat — stage.json[*] — "), qPrintable(h.form->windowTitle()));
  QVERIFY(!h.form->isWindowModified());
  // The file must equal the formatted current state byte for byte, which ties what is saved to
  // what the engine is doing.
  QCOMPARE(fileText(path), instrument::formatInstrument(engine::currentInstrument(h.form->engine())));
  // The scene guard and the slide catch are saved with the instrument; turning either on is a change.
  QVERIFY(!h.form->engine().sceneGuard());
  h.form->SceneGuard1->trigger();
  QVERIFY(h.form->isWindowModified());
  QVERIFY(h.form->saveInstrument(path));
  h.form->SlideCatch1->trigger();
  QVERIFY(h.form->isWindowModified());
  QVERIFY(h.form->engine().slideCatch());
  QVERIFY(h.form->saveInstrument(path));
  const instrument::ReadResult saved = instrument::readInstrument(path.toStdString());
  QVERIFY(saved);
  QVERIFY(saved.value().sceneGuard);
  // Only the switch was turned on, yet the file also gets the share in force, here the default. An
  // optional is expected because an instrument may leave it out.
  QCOMPARE(saved.value().sceneShare, std::optional<int32_t>(DefaultSceneSharePercent));
  QVERIFY(saved.value().slideCatch);
  QCOMPARE(saved.value().slideSteps, std::optional<int32_t>(DefaultSlideSteps));
  // Both are turned off again first. Otherwise the check after opening would pass even if the file
  // brought nothing back.
  h.form->SceneGuard1->trigger();
  h.form->SlideCatch1->trigger();
  QVERIFY(!h.form->engine().sceneGuard() && !h.form->engine().slideCatch());
  QVERIFY(h.form->openInstrument(path));
  QVERIFY(h.form->engine().sceneGuard() && h.form->engine().slideCatch());
  // So is the room set, as one field: the presence of a hand, not the slide catch.
  Q_EMIT h.form->RoomMenu->aboutToShow();  // the menu shows what the opened instrument turned on
  // The slide catch, turned on by the opened file, is turned off so that the room set is tested
  // alone.
  h.form->SlideCatch1->trigger();
  h.form->Room1->trigger();
  QVERIFY(h.form->isWindowModified());
  QVERIFY(h.form->engine().room() && !h.form->engine().slideCatch());
  // The room set switches on several analysis settings at once, and the slide guard must not be
  // among them. The engine's fields are read directly because the one room flag would not show
  // that.
  QVERIFY(!h.form->engine().analysis().Guards.Slide.On);
  QVERIFY(h.form->engine().analysis().Cover.On && h.form->engine().analysis().Room.Settings.SizeRuleWithWalkway);
  QVERIFY(h.form->saveInstrument(path));
  QVERIFY(instrument::readInstrument(path.toStdString()).value().room);
  h.form->Room1->trigger();
  // Turning the room set off has to undo all of its parts; one left on would keep altering the
  // analysis without any menu item showing it.
  QVERIFY(!h.form->engine().analysis().Guards.Slide.On && !h.form->engine().analysis().Room.Settings.any() &&
          !h.form->engine().analysis().Cover.On);
  QVERIFY(h.form->openInstrument(path));
  QVERIFY(h.form->engine().room());
  // Moving a switch is a change too.
  const TSwitch s0 = h.form->engine().model().Switches[0];
  // The click falls on the cell to the right of switch 0 and not on a switch, so it moves the
  // selected switch instead of selecting another. The instrument was opened just before, so the
  // mark can come only from this move.
  QTest::mouseClick(h.form->PaintBox2, Qt::LeftButton, Qt::NoModifier, h.onMap(s0.X + 1, s0.Y));
  QVERIFY(h.form->isWindowModified());
}

// The threshold tells which version is on disk: 30 is the value saved first and 40 the later
// change. After discard the file still holds 30, after save it holds 40, and -1 means there is no
// file to read.
void InstrumentWindowTest::closingAsksOnlyWhenAChangedInstrumentHasAFile_data() {
  QTest::addColumn<bool>("withFile");
  QTest::addColumn<bool>("change");
  QTest::addColumn<int>("answer");  // the button pressed if the question comes
  QTest::addColumn<bool>("asked");
  QTest::addColumn<bool>("closed");
  QTest::addColumn<int>("savedThreshold");
  QTest::addColumn<bool>("unasked");  // closed as a signal closes it
  QTest::newRow("changed, with a file: cancel") << true << true << int(QMessageBox::Cancel) << true << false << 30 << false;
  QTest::newRow("changed, with a file: discard") << true << true << int(QMessageBox::Discard) << true << true << 30 << false;
  QTest::newRow("changed, with a file: save") << true << true << int(QMessageBox::Save) << true << true << 40 << false;
  QTest::newRow("unchanged, with a file") << true << false << int(QMessageBox::Cancel) << false << true << 30 << false;
  QTest::newRow("changed, no file") << false << true << int(QMessageBox::Cancel) << false << true << -1 << false;
  // The same state as the rows that ask, but closed without a question: the window must go and the
  // file must keep 30.
  QTest::newRow("changed, with a file: a signal") << true << true << int(QMessageBox::Cancel) << false << true << 30 << true;
}

void InstrumentWindowTest::closingAsksOnlyWhenAChangedInstrumentHasAFile() {
  QFETCH(bool, withFile);
  QFETCH(bool, change);
  QFETCH(int, answer);
  QFETCH(bool, asked);
  QFETCH(bool, closed);
  QFETCH(int, savedThreshold);
  QFETCH(bool, unasked);
  Harness h;
  h.form->show();
  QTemporaryDir dir;
  const QString path = dir.filePath("stage.json");
  // The starting value is set before the save so that it lands in the file. In the row without a
  // file it is simply one more unsaved change.
  h.form->ScrollBar5->setValue(30);
  if (withFile) QVERIFY(h.form->saveInstrument(path));
  if (change) h.form->ScrollBar5->setValue(40);
  bool shown = false;
  // The question is modal, so close() does not return until it is answered. The timer keeps firing
  // inside the box's own event loop and presses the button from there.
  QTimer poll;
  connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The box is recognised by its object name; with no box up, or a different one, the timer just
    // tries again 10 ms later.
    if (!box || box->objectName() != "UnsavedInstrument") return;
    shown = true;
    // Stopped before the click so that a box being dismissed cannot be answered twice.
    poll.stop();
    QVERIFY(box->text().contains("stage.json"));
    box->button(static_cast<QMessageBox::StandardButton>(answer))->click();
  });
  poll.start(10);
  // closeUnasked() gives no result to compare, so the row for the signal uses this starting value.
  bool result = true;
  if (unasked)
    h.form->closeUnasked();
  else
    result = h.form->close();
  poll.stop();
  QCOMPARE(shown, asked);
  QCOMPARE(result, closed);
  // Checked apart from the result of close(), which says only whether the window agreed to go.
  QCOMPARE(h.form->isVisible(), !closed);
  if (savedThreshold >= 0) QCOMPARE(instrument::readInstrument(path.toStdString()).value().threshold, savedThreshold);
  // Cancelling must keep the change marked, or the next close would lose it without asking.
  if (!closed) QVERIFY(h.form->isWindowModified());
}

// Writes a file that is well formed but puts two switches in one cell. Opening it must fail as a
// whole: no message sent, and pattern, switches and title as before.
void InstrumentWindowTest::aBadInstrumentIsRefusedInABoxAndChangesNothing() {
  Harness h;
  QTemporaryDir dir;
  const QString path = dir.filePath("broken.json");
  {
    instrument::Instrument d = engine::currentInstrument(h.form->engine());
    // The pattern differs from the window's 0, so a file applied in part before the refusal would
    // show in the label.
    d.pattern = 4;
    std::string text = instrument::formatInstrument(d);
    // Switch 1 onto switch 0's cell.
    const std::string first = "\"column\": " + std::to_string(d.switches[0].cell->column) +
                              ", \"row\": " + std::to_string(d.switches[0].cell->row);
    // The cell of switch 1 is found by its formatted text and overwritten with that of switch 0.
    // The column and row together make the text specific to one cell.
    const std::string second = "\"column\": " + std::to_string(d.switches[1].cell->column) +
                               ", \"row\": " + std::to_string(d.switches[1].cell->row);
    text.replace(text.find(second), second.size(), first);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the window reads the file.
    std::ofstream(path.toStdString()) << text;
  }
  const SwitchModel before = h.form->engine().model();
  const QString title = h.form->windowTitle();
  QVERIFY(!h.form->openInstrument(path));
  // The box is found as a child of the window while openInstrument() has already returned, so it
  // does not block and no timer is needed here.
  auto* box = h.form->findChild<QMessageBox*>("InstrumentMessage");
  QVERIFY(box);
  QVERIFY(box->isVisible());
  QCOMPARE(box->text(), "instrument '" + path + "': field 'switches[1].cell' column " +
                            QString::number(before.Switches[0].X) + ", row " + QString::number(before.Switches[0].Y) +
                            " already holds switch 0");
  QVERIFY(texts(h.sent).isEmpty());
  QCOMPARE(h.form->lblPattern->text(), QString("0"));
  QVERIFY(h.form->engine().model().Switches == before.Switches);
  QCOMPARE(h.form->windowTitle(), title);
  box->close();
}

void InstrumentWindowTest::projectorShowsTheLevelsOfTheAnalysedFrames() {
  Harness h;
  h.form->showProjector();
  ProjectorView* view = h.form->projector();
  QVERIFY(view);
  QVERIFY(view->isVisible());
  // A fixed size keeps the sampled pixels independent of the screen the test runs on.
  view->resize(800, 600);
  const TSwitch s0 = h.form->engine().model().Switches[0];
  const TSwitch s8 = h.form->engine().model().Switches[8];
  h.deliver(uniformFrame(255));
  h.deliver(withCellDark(uniformFrame(255), s0.X, s0.Y));
  const QImage image = view->grab().toImage();
  // The geometry is asked for after the resize, so the cell rectangles match the grabbed picture.
  const ProjectorGeometry g = view->geometryNow();
  const auto inner = [&](const TSwitch& s) {
    const QRect r = g.cell(s.X, s.Y);
    // The sample lies a few pixels in from the top left corner, clear of the cell's edge. If the
    // shorter side is 64 pixels, 64 / 16 = 4 and the inset is 4 * 2 + 1 = 9; small cells use at
    // least 2 * 2 + 1 = 5.
    const int inset = std::max(2, std::min(r.width(), r.height()) / 16) * 2 + 1;
    return image.pixel(r.topLeft() + QPoint(inset, inset));
  };
  QCOMPARE(inner(s0), qRgb(128, 128, 255));  // level 15: the afterimage colour
  QCOMPARE(inner(s8), qRgb(255, 255, 255));  // quiet: the white picture
  // The level table is indexed by row first, then column.
  QCOMPARE(h.form->engine().analysis().Level[s0.Y][s0.X], 15);
}

// The examples lie in ../share/quavomat/instruments beside this program, as they do beside the
// installed one (the build copies them there).
void InstrumentWindowTest::switchSettingsMakeAControllerThatSendsTheMotion() {
  Harness h;
  const TSwitch s0 = h.form->engine().model().Switches[0];  // note 36 on channel 0
  h.form->openSwitchSettings();
  SwitchDialog* dialog = h.form->switchDialog();
  QVERIFY(dialog);
  QCOMPARE(dialog->SendMode->currentIndex(), 0);  // a note, as every switch starts
  // The controller number and the two times mean nothing for a switch that sends a note, so they
  // stay disabled until the mode changes, though they already show their defaults.
  QVERIFY(!dialog->Controller->isEnabled());
  QVERIFY(!dialog->AttackMs->isEnabled());
  QCOMPARE(dialog->AttackMs->value(), DefaultAttackMs);
  QCOMPARE(dialog->ReleaseMs->value(), DefaultReleaseMs);
  dialog->SendMode->setCurrentIndex(1);
  QVERIFY(dialog->Controller->isEnabled());
  QVERIFY(dialog->ReleaseMs->isEnabled());
  dialog->Controller->setValue(11);
  // With both times at 0 the value jumps straight to its target, so a single frame is enough to
  // see the full 7F.
  dialog->AttackMs->setValue(0);
  dialog->ReleaseMs->setValue(0);
  dialog->accept();
  QCOMPARE(texts(h.sent), QStringList{"80 24 00"});  // what it played stops; it plays no more
  QVERIFY(h.form->isWindowModified());
  QCOMPARE(engine::currentInstrument(h.form->engine()).switches[0].send,
           (SwitchSend{.Mode = SwitchMode::Controller, .Controller = 11, .AttackMs = 0, .ReleaseMs = 0}));
  h.sent.clear();
  h.deliver(uniformFrame(255));
  h.deliver(withCellDark(uniformFrame(255), s0.X, s0.Y));
  // B0 is a control change on channel index 0, 0B is controller 11, and 7F is 127, the highest
  // value.
  QCOMPARE(texts(h.sent), QStringList{"B0 0B 7F"});  // white to black: the whole range
  // The settings show it as a controller; made a note again, its controller goes back to 0.
  h.form->openSwitchSettings();
  // Accepting ended the first dialog, so the pointer is fetched again; the old one must not be
  // used.
  dialog = h.form->switchDialog();
  QCOMPARE(dialog->SendMode->currentIndex(), 1);
  QCOMPARE(dialog->Controller->value(), 11);
  dialog->SendMode->setCurrentIndex(0);
  dialog->accept();
  h.sent.clear();
  // The frame is the same dark one as before, so nothing moves: the 0 comes from the change of
  // mode and not from motion.
  h.deliver(withCellDark(uniformFrame(255), s0.X, s0.Y));
  QCOMPARE(texts(h.sent), QStringList{"B0 0B 00"});
  h.deliver(uniformFrame(255));
  h.deliver(withCellDark(uniformFrame(255), s0.X, s0.Y));
  // The record was not cleared, so it still begins with the controller's 0. The white and the dark
  // frame together add one note-off and one note-on.
  QCOMPARE(texts(h.sent), (QStringList{"B0 0B 00", "80 24 00", "90 24 60"}));
}

void InstrumentWindowTest::theVelocityCurveMenuChoosesTheCurve() {
  Harness h;
  VelocityCurveMenu* menu = h.form->findChild<VelocityCurveMenu*>("VelocityCurveMenu");
  QVERIFY(menu);
  QVERIFY(h.form->InstrumentMenu->actions().contains(menu->menuAction()));
  QVERIFY(menu->action(VelocityShape::Linear)->isChecked());
  menu->action(VelocityShape::Hard)->trigger();
  QCOMPARE(h.form->engine().velocityCurve().Shape, VelocityShape::Hard);
  QVERIFY(h.form->isWindowModified());
  // The range asks for its bounds; cancelled, the curve stays.
  menu->action(VelocityShape::Range)->trigger();
  QVERIFY(menu->rangeDialog());
  // While the dialog is open the mark stays on the curve in force, because the range is not chosen
  // until it is accepted.
  QVERIFY(menu->action(VelocityShape::Hard)->isChecked());
  menu->rangeDialog()->reject();
  QCOMPARE(h.form->engine().velocityCurve().Shape, VelocityShape::Hard);
  menu->action(VelocityShape::Range)->trigger();
  VelocityRangeDialog* range = menu->rangeDialog();
  QVERIFY(range);
  range->Minimum->setValue(100);
  // The lower bound may not exceed the upper one, so setting the maximum to 90 pulls the minimum
  // down from 100 to 90.
  range->Maximum->setValue(90);  // the lower bound follows it down
  QCOMPARE(range->Minimum->value(), 90);
  range->accept();
  QCOMPARE(h.form->engine().velocityCurve(), (VelocityCurve{.Shape = VelocityShape::Range, .Min = 90, .Max = 90}));
  QVERIFY(menu->action(VelocityShape::Range)->isChecked());
  // With "強弱を付ける" on, every press plays at the fixed velocity, whatever its strength.
  h.form->chkVelocity->setChecked(true);
  const TSwitch s0 = h.form->engine().model().Switches[0];
  h.sent.clear();
  h.deliver(uniformFrame(255));
  h.deliver(withCellDark(uniformFrame(255), s0.X, s0.Y));
  // 5A is 90 in hex: with minimum and maximum equal, the range leaves just one possible velocity.
  QCOMPARE(texts(h.sent), (QStringList{"80 24 00", "90 24 5A"}));
  const instrument::Instrument saved = engine::currentInstrument(h.form->engine());
  QCOMPARE(saved.velocityCurve, h.form->engine().velocityCurve());
}

void InstrumentWindowTest::theColourDialogOpensOnTheOpenedInstrumentsColour_data() {
  QTest::addColumn<bool>("remote");
  QTest::newRow("the menu") << false;
  QTest::newRow("remote control") << true;
}

// An instrument can arrive through the menu or by remote control, and both ways have to update the
// colour dialog as well as the engine. If the dialog kept its old colour, pressing OK would
// overwrite the instrument's.
void InstrumentWindowTest::theColourDialogOpensOnTheOpenedInstrumentsColour() {
  QFETCH(bool, remote);
  Harness h;
  TForm1& f = *h.form;
  QTemporaryDir dir;
  const QString path = dir.filePath("green.json");
  instrument::Instrument green = engine::currentInstrument(f.engine());
  green.afterimageColour = rgbColor(10, 200, 30);
  // writeInstrument() returns something that tests true on failure, hence the negation.
  QVERIFY(!instrument::writeInstrument(path.toStdString(), green));
  if (remote)
    QCOMPARE(f.openRemoteInstrument(path.toStdString()), std::string());
  else
    QVERIFY(f.openInstrument(path));
  QCOMPARE(f.engine().trailColor(), rgbColor(10, 200, 30));
  // OK without choosing keeps the instrument's colour.
  QColor opened;
  // The click below opens a modal dialog and does not return until it closes. The call is queued
  // first, so it runs inside the dialog's event loop, notes the colour and accepts.
  QTimer::singleShot(0, [&] {
    opened = f.ColorDialog1->currentColor();
    f.ColorDialog1->accept();
  });
  f.Button6->click();
  QCOMPARE(opened, QColor(10, 200, 30));
  QCOMPARE(f.engine().trailColor(), rgbColor(10, 200, 30));
}

void InstrumentWindowTest::theRoomMenuShowsWhatTheEngineDoesBeforeItOpens_data() {
  QTest::addColumn<QString>("option");
  QTest::newRow("scene guard") << "SceneGuard1";
  QTest::newRow("slide catch") << "SlideCatch1";
  QTest::newRow("room set") << "Room1";
}

void InstrumentWindowTest::theRoomMenuShowsWhatTheEngineDoesBeforeItOpens() {
  QFETCH(QString, option);
  Harness h;
  TForm1& f = *h.form;
  // Pairs each menu action with the question to the engine that it should mirror, so one test body
  // serves the three rows.
  const std::map<QString, std::pair<QAction*, std::function<bool()>>> options{
      {"SceneGuard1", {f.SceneGuard1, [&f] { return f.engine().sceneGuard(); }}},
      {"SlideCatch1", {f.SlideCatch1, [&f] { return f.engine().slideCatch(); }}},
      {"Room1", {f.Room1, [&f] { return f.engine().room(); }}},
  };
  const auto& [action, engineOn] = options.at(option);
  // As the command line or a remote control sets it: straight into the engine.
  if (option == "SceneGuard1") f.engine().setSceneGuard(true);
  if (option == "SlideCatch1") f.engine().setSlideCatch(true);
  if (option == "Room1") f.engine().setRoom(true);
  // The two other options are checked too: turning on the room set, for instance, must not tick
  // the slide catch. aboutToShow is not sent, so the ticks have to be right before the menu opens.
  for (const auto& [name, other] : options) QCOMPARE(other.first->isChecked(), name == option);
  QVERIFY(!f.isWindowModified());
  // The player's click turns off what the menu shows on.
  action->trigger();
  // With a stale tick the click would have turned the option on again instead of off, so the
  // action and the engine are both checked.
  QVERIFY(!action->isChecked());
  QVERIFY(!engineOn());
  // An opened instrument's options show at once too.
  QTemporaryDir dir;
  const QString path = dir.filePath("room.json");
  instrument::Instrument d = engine::currentInstrument(f.engine());
  // All three fields are written, so the file also says which options are off.
  d.sceneGuard = option == "SceneGuard1";
  d.slideCatch = option == "SlideCatch1";
  d.room = option == "Room1";
  QVERIFY(!instrument::writeInstrument(path.toStdString(), d));
  QVERIFY(f.openInstrument(path));
  QVERIFY(engineOn());
  for (const auto& [name, other] : options) QCOMPARE(other.first->isChecked(), name == option);
}

void InstrumentWindowTest::theOpenDialogStartsAmongTheExampleInstruments() {
  // canonicalFilePath() resolves the .. and any links, which allows a plain comparison of paths;
  // it is empty when the folder does not exist.
  const QString examples = QFileInfo(QCoreApplication::applicationDirPath() + "/../share/quavomat/instruments")
                               .canonicalFilePath();
  QVERIFY2(QFileInfo::exists(examples + "/two-hands.json"), qPrintable(examples));
  QCOMPARE(exampleInstrumentsFolder(QCoreApplication::applicationDirPath()), examples);
  QTemporaryDir elsewhere;
  // A folder without examples beside it gives an empty path and not a guess.
  QCOMPARE(exampleInstrumentsFolder(elsewhere.path()), QString());

  Harness h;
  QAction* open = nullptr;
  for (QAction* a : h.form->InstrumentMenu->actions())
    if (a->text().startsWith("楽器を開く")) open = a;
  QVERIFY(open);
  QString shown;
  // The file dialog is modal, so its folder is read by a call queued before the action is
  // triggered.
  QTimer::singleShot(0, [&shown] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) shown = dialog->directory().canonicalPath();
    // Whatever modal window came up is closed, so trigger() returns even if it was not a file
    // dialog; shown then stays empty and the comparison fails.
    if (modal) modal->close();
  });
  open->trigger();
  QCOMPARE(shown, examples);
}

// Provides main() with a QApplication and runs the slots. The moc file is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(InstrumentWindowTest)
#include "InstrumentWindowTest.moc"
