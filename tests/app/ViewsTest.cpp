// The projector view and the switch settings dialog on Qt's offscreen platform.
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "app/AboutBox.h"
#include "app/ProjectorView.h"
#include "app/SwitchDialog.h"
#include "layout/Patterns.h"

using namespace quavomat;
using namespace quavomat::app;

namespace {

// Checks the projector view, the switch dialog and the about box, by painted pixels for the
// pictures and through the controls for the dialog. The projector's picture tests build a switch
// model and a frame, hand both to showFrame(), grab the widget as an image and sample it at places
// that follow from the view's geometry. The dialog tests set a note, octave or channel and read
// what the other controls and the getters make of it. Each test builds its own objects and leaves
// no state for another.
Frame uniformFrame(uint8_t value) {
  Frame f(160, 120);
  for (int32_t y = 0; y < 120; ++y) std::fill_n(f.row(y), 160 * 3, value);
  return f;
}

// A pixel just inside a cell's outline, clear of its centred label.
QPoint innerCorner(const QRect& cell) {
  // Two steps of a sixteenth of the shorter side, each at least 2 pixels, plus one. A cell of 96
  // pixels gives 6 * 2 + 1 = 13; one of 24 gives 2 * 2 + 1 = 5.
  const int inset = std::max(2, std::min(cell.width(), cell.height()) / 16) * 2 + 1;
  return cell.topLeft() + QPoint(inset, inset);
}

int channelDistance(QRgb a, QRgb b) {
  // The largest difference in one channel, so a tolerance of 1 allows each of red, green and blue
  // to be off by 1 from rounding.
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace

class ViewsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void projectorCellsFollowTheLevels_data();
  void projectorCellsFollowTheLevels();
  void projectorPictureIsMirrored();
  void projectorF11TogglesFullScreen();
  void dialogShowsTheNoteByNameOctaveAndNumber();
  void dialogKeepsNotesWithinG9();
  void dialogCountsChannelsFromOne();
  void aboutPanelHasALoweredOuterAndARaisedInnerBevel();
  void dialogAuditionsTheChoice();
};

void ViewsTest::projectorCellsFollowTheLevels_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<bool>("small");
  QTest::newRow("window 800 x 600, small switches") << QSize(800, 600) << true;
  QTest::newRow("full screen 1920 x 1080, large switches") << QSize(1920, 1080) << false;
}

void ViewsTest::projectorCellsFollowTheLevels() {
  QFETCH(QSize, size);
  QFETCH(bool, small);
  SwitchModel model;
  MapBitmap map;
  midi::NullSink out;
  model.SetGridSize(small, map);
  SetPattern(4, 0, model, out);  // three rows of 16
  model.SelSwitch = 17;
  LevelGrid levels{};
  const TSwitch& full = model.Switches[0];
  const TSwitch& half = model.Switches[1];
  const TSwitch& quiet = model.Switches[2];
  const TSwitch& selected = model.Switches[17];
  levels[full.Y][full.X] = 15;
  levels[half.Y][half.X] = 8;
  levels[selected.Y][selected.X] = 15;
  levels[0][0] = 15;  // a cell without a switch: nothing is drawn there
  QVERIFY(model.CellMap[0][0] == 0);
  const TColor colour = rgbColor(0, 200, 100);
  const Frame black = uniformFrame(0);

  ProjectorView view;
  view.resize(size);
  view.showFrame(black.view(), model, levels, colour);
  const QImage image = view.grab().toImage();
  QCOMPARE(image.size(), size);
  const ProjectorGeometry g = view.geometryNow();
  QCOMPARE(g.picture.height(), size.height());
  // The picture takes the full height at 4:3: 800 pixels wide in the window of 600, and 1440 in
  // the full screen of 1080, which leaves 480 beside it.
  QCOMPARE(g.picture.width(), size.height() * 4 / 3);

  const QRgb trail = qRgb(0, 200, 100);
  const auto at = [&](const TSwitch& s) { return image.pixel(innerCorner(g.cell(s.X, s.Y))); };
  QVERIFY2(channelDistance(at(full), trail) <= 1, "a full cell is filled with the colour");
  // 8 * 255 / 15 is 136, and over black that leaves 200 * 136 / 255 = 106 of green and 53 of blue
  // in whole numbers. The tolerance of 2 takes up rounding in the blend.
  const QRgb halfway = qRgb(0, 200 * 136 / 255, 100 * 136 / 255);  // level 8: alpha 8 x 255 / 15
  QVERIFY2(channelDistance(at(half), halfway) <= 2, qPrintable(QString::number(at(half), 16)));
  QCOMPARE(at(quiet), qRgb(0, 0, 0));
  QCOMPARE(image.pixel(innerCorner(g.cell(0, 0))), qRgb(0, 0, 0));
  // Outlines: the afterimage colour on a quiet switch, yellow on the selected one.
  const QRect quietCell = g.cell(quiet.X, quiet.Y);
  QCOMPARE(image.pixel(quietCell.left(), quietCell.center().y()), trail);
  const QRect selectedCell = g.cell(selected.X, selected.Y);
  // This cell is also at full level, so its outline has to be yellow in spite of the fill in the
  // afterimage colour.
  QCOMPARE(image.pixel(selectedCell.left(), selectedCell.center().y()), qRgb(255, 255, 0));
  // Beside the 4:3 picture the screen stays black.
  if (g.picture.left() > 0) QCOMPARE(image.pixel(g.picture.left() / 2, size.height() / 2), qRgb(0, 0, 0));
  // The label is drawn: white pixels inside the full cell, where the fill alone has none.
  const QRect fullCell = g.cell(full.X, full.Y);
  bool white = false;
  for (int y = fullCell.top(); y <= fullCell.bottom() && !white; ++y)
    for (int x = fullCell.left(); x <= fullCell.right() && !white; ++x) white = image.pixel(x, y) == qRgb(255, 255, 255);
  QVERIFY2(white, "the note name is drawn");
}

void ViewsTest::projectorPictureIsMirrored() {
  SwitchModel model;
  MapBitmap map;
  midi::NullSink out;
  model.SetGridSize(true, map);
  SetPattern(6, 0, model, out);  // five points, far from the corners
  Frame f = uniformFrame(0);
  // 10 of 160 pixels become a band of 40 in a picture 640 wide. Mirrored, it covers x from 600 to
  // 639, so 636 is white and 3 is black.
  for (int32_t y = 0; y < 120; ++y) std::fill_n(f.row(y), 10 * 3, uint8_t{255});  // the camera's left edge white
  ProjectorView view;
  view.resize(640, 480);
  view.showFrame(f.view(), model, LevelGrid{}, DefaultTrailColor);
  const QImage image = view.grab().toImage();
  QCOMPARE(image.pixel(636, 5), qRgb(255, 255, 255));
  QCOMPARE(image.pixel(3, 5), qRgb(0, 0, 0));
}

void ViewsTest::projectorF11TogglesFullScreen() {
  ProjectorView view;
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QTest::keyClick(&view, Qt::Key_F11);
  QVERIFY(view.isFullScreen());
  QTest::keyClick(&view, Qt::Key_Escape);
  QVERIFY(!view.isFullScreen());
  QTest::keyClick(&view, Qt::Key_F11);
  QTest::keyClick(&view, Qt::Key_F11);
  QVERIFY(!view.isFullScreen());
}

void ViewsTest::dialogShowsTheNoteByNameOctaveAndNumber() {
  SwitchDialog dialog(nullptr, 17, 60, 1);
  QVERIFY(dialog.windowTitle().endsWith("2-1"));
  QCOMPARE(dialog.NoteText->text(), QString("C4 (60)"));
  QCOMPARE(dialog.NoteName->currentText(), QString("C"));
  QCOMPARE(dialog.Octave->value(), 4);
  dialog.NoteName->setCurrentIndex(1);
  QCOMPARE(dialog.NoteText->text(), QString("C#4 (61)"));
  // C# in octave -1 is note 1 for a moment; C then makes it (-1 + 1) * 12 + 0 = 0, the lowest
  // note.
  dialog.Octave->setValue(-1);
  dialog.NoteName->setCurrentIndex(0);
  QCOMPARE(dialog.note(), 0);
  QCOMPARE(dialog.NoteText->text(), QString("C-1 (0)"));
}

void ViewsTest::dialogKeepsNotesWithinG9() {
  SwitchDialog dialog(nullptr, 0, 118, 0);  // A#8
  // A# in octave 9 would be (9 + 1) * 12 + 10 = 130, above the highest MIDI note, so the dialog
  // settles on 127 and moves the name to G as well.
  dialog.Octave->setValue(9);
  QCOMPARE(dialog.note(), 127);
  QCOMPARE(dialog.NoteName->currentText(), QString("G"));
  QCOMPARE(dialog.NoteText->text(), QString("G9 (127)"));
  dialog.NoteName->setCurrentIndex(11);  // B9 is no MIDI note
  QCOMPARE(dialog.NoteName->currentText(), QString("G"));
  dialog.setNote(0);
  QCOMPARE(dialog.NoteText->text(), QString("C-1 (0)"));
}

void ViewsTest::aboutPanelHasALoweredOuterAndARaisedInnerBevel() {
  TAboutBox box(nullptr);
  auto* panel = box.findChild<QFrame*>("Panel1");
  QVERIFY(panel);
  const QImage image = panel->grab().toImage();
  const QRgb dark = panel->palette().color(QPalette::Dark).rgb();
  const QRgb light = panel->palette().color(QPalette::Light).rgb();
  // With equal colours the edge checks below could not tell the two bevels apart.
  QVERIFY(dark != light);
  const int w = image.width(), h = image.height();
  QCOMPARE(QSize(w, h), QSize(361, 81));
  const struct {
    const char* edge;
    QPoint outer, inner;  // a pixel of the outer and of the inner bevel
    bool litAbove;        // the outer bevel's colour here is the light one
  } edges[] = {
      {"top", {w / 2, 0}, {w / 2, 1}, false},
      {"left", {0, h / 2}, {1, h / 2}, false},
      {"bottom", {w / 2, h - 1}, {w / 2, h - 2}, true},
      {"right", {w - 1, h / 2}, {w - 2, h / 2}, true},
  };
  for (const auto& e : edges) {
    // A lowered bevel is dark above and to the left and lit below and to the right; a raised one
    // is the reverse, so at each edge the two pixels swap colours.
    QVERIFY2(image.pixel(e.outer) == (e.litAbove ? light : dark), e.edge);
    QVERIFY2(image.pixel(e.inner) == (e.litAbove ? dark : light), e.edge);
  }
  // Inside the bevels the panel is the dialog's background.
  QCOMPARE(image.pixel(w / 2, 2), box.palette().color(QPalette::Window).rgb());
}

void ViewsTest::dialogCountsChannelsFromOne() {
  SwitchDialog dialog(nullptr, 0, 36, 9);
  QCOMPARE(dialog.Channel->value(), 10);
  QCOMPARE(dialog.Channel->minimum(), 1);
  QCOMPARE(dialog.Channel->maximum(), 16);
  dialog.Channel->setValue(16);
  QCOMPARE(dialog.channel(), 15);
}

void ViewsTest::dialogAuditionsTheChoice() {
  SwitchDialog dialog(nullptr, 3, 64, 0);
  QList<QPair<int, int>> played;
  dialog.audition = [&](int32_t note, int32_t channel) { played.append({note, channel}); };
  // Index 7 is G and the octave stays 4, so 64 becomes 67; channel 3 as shown is 2 as the callback
  // counts.
  dialog.NoteName->setCurrentIndex(7);
  dialog.Channel->setValue(3);
  QTest::mouseClick(dialog.Audition, Qt::LeftButton);
  QCOMPARE(played, (QList<QPair<int, int>>{{67, 2}}));
}

QTEST_MAIN(ViewsTest)
#include "ViewsTest.moc"
