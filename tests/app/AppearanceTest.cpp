// The window on a dark stage: its zoom, its themes and the projector's labels, on Qt's
// offscreen platform. The settings are in a folder of the test's own, never the user's.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFontInfo>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>

#include <array>
#include <cmath>
#include <memory>

#include "app/AppIcon.h"
#include "app/Language.h"
#include "app/SwitchDialog.h"
#include "app/Appearance.h"
#include "app/MainWindow.h"
#include "app/ProjectorView.h"
#include "app/StatusParts.h"
#include "app/Widgets.h"
#include "capture/ScriptedInput.h"
#include "layout/Patterns.h"
#include "midi/MidiOut.h"

using namespace quavomat;
using namespace quavomat::app;
using quavomat::capture::ScriptedInput;

namespace {

struct Window {
  Window() {
    auto scripted = std::make_unique<ScriptedInput>();
    input = scripted.get();
    engine::Environment env;
    env.input = std::move(scripted);
    env.sourceName = "camera";
    env.timeOfDay = [] { return 0.5; };
    env.seed = 1;
    form = std::make_unique<TForm1>(std::move(env));
  }
  ScriptedInput* input = nullptr;
  std::unique_ptr<TForm1> form;
};

// Every control of the client area by name, with its geometry.
QMap<QString, QRect> geometries(TForm1& f) {
  QMap<QString, QRect> out;
  for (QWidget* w : f.centralWidget()->findChildren<QWidget*>())
    if (!w->objectName().isEmpty()) out.insert(w->objectName(), w->geometry());
  return out;
}

// A colour as someone without working red (protan) or green (deutan) cones sees it: the
// Machado, Oliveira and Fernandes (2009) matrices at full severity, applied in linear sRGB.
enum class Deficiency { None, Protanopia, Deuteranopia };
using Matrix = std::array<std::array<double, 3>, 3>;
constexpr Matrix Identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
constexpr Matrix Protan = {{{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix Deutan = {{{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}};

double linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// CIE L*a*b* (D65) of a colour as seen with the deficiency.
std::array<double, 3> labSeen(QRgb colour, Deficiency d) {
  const Matrix& m = d == Deficiency::Protanopia ? Protan : d == Deficiency::Deuteranopia ? Deutan : Identity;
  const std::array<double, 3> in = {linear(qRed(colour)), linear(qGreen(colour)), linear(qBlue(colour))};
  std::array<double, 3> rgb{};
  for (size_t i = 0; i < 3; ++i)
    rgb[i] = std::clamp(m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2], 0.0, 1.0);
  const double x = (0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) / 0.95047;
  const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  const double z = (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) / 1.08883;
  const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// CIE 1976 ΔE*ab.
double deltaE(QRgb a, QRgb b, Deficiency d) {
  const auto p = labSeen(a, d), q = labSeen(b, d);
  return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

double luminance(QRgb c) { return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c)); }
double contrastRatio(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Frame uniformFrame(uint8_t value) {
  Frame f(160, 120);
  for (int32_t y = 0; y < 120; ++y) std::fill_n(f.row(y), 160 * 3, value);
  return f;
}

}  // namespace

class AppearanceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanup();
  void zoomScalesEveryControl_data();
  void zoomScalesEveryControl();
  void zoomAndThemeFromTheMenuAreRemembered();
  void darkThemeKeepsTheLayoutAndDarkensTheWindow();
  void contrastSwitchColoursStayApartForRedGreenColourBlindness_data();
  void contrastSwitchColoursStayApartForRedGreenColourBlindness();
  void contrastFramesTheFocusAtLeastTwoPixelsWide();
  void englishCaptionsInFullWhereAZoomGivesRoom();
  void theSwitchDialogHasRoomForItsTitle();
  void aLongCauseIsWholeInItsTooltipAndTheWarnings();
  void projectorLabelsReadOverABrightPicture();
  void projectorLabelsGrowWithTheView();
  void projectorFramesTheSelectedSwitchTwice();
};

void AppearanceTest::initTestCase() {
  // A folder of this test's own (CMake gives it), not the test mode's, which the other window
  // tests share while they run beside this one; never the user's.
  const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
  QVERIFY2(folder.endsWith("appearance_tests_config"), qPrintable(folder));
  QVERIFY(QSettings("quavomat", "quavomat").fileName().startsWith(folder + "/"));
  QSettings("quavomat", "quavomat").clear();
  QApplication::setFont(dialogFont());
}

void AppearanceTest::cleanup() { QSettings("quavomat", "quavomat").clear(); }

void AppearanceTest::zoomScalesEveryControl_data() {
  QTest::addColumn<double>("zoom");
  QTest::newRow("125 %") << 1.25;
  QTest::newRow("150 %") << 1.5;
  QTest::newRow("twice") << 2.0;
}

void AppearanceTest::zoomScalesEveryControl() {
  QFETCH(double, zoom);
  Window w;
  TForm1& f = *w.form;
  const QMap<QString, QRect> before = geometries(f);
  const QSize client = f.centralWidget()->size();
  const QSize window = f.size();
  QVERIFY(before.size() > 40);
  f.setZoom(zoom);
  const auto scaled = [zoom](int v) { return static_cast<int>(std::lround(v * zoom)); };
  QCOMPARE(f.centralWidget()->size(), QSize(scaled(client.width()), scaled(client.height())));
  QVERIFY(f.width() >= scaled(window.width()));
  const QMap<QString, QRect> after = geometries(f);
  QCOMPARE(after.keys(), before.keys());
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    const QRect b = it.value(), a = after.value(it.key());
    auto* label = f.centralWidget()->findChild<QLabel*>(it.key());
    // A label is as wide as its text in the larger font, which rounds its own way: a
    // pixel or two either side of the scaled width, its fixed edge where it was.
    const int slack = label ? 2 : 0;
    const QString where = it.key() + QString(": %1,%2 %3x%4 from %5,%6 %7x%8")
                                         .arg(a.x()).arg(a.y()).arg(a.width()).arg(a.height())
                                         .arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height());
    QVERIFY2(a.y() == scaled(b.y()) && a.height() == scaled(b.height()), qPrintable(where));
    QVERIFY2(std::abs(a.width() - scaled(b.width())) <= slack, qPrintable(where));
    const bool right = label && (label->alignment() & Qt::AlignRight);
    QVERIFY2(std::abs((right ? a.right() : a.x()) - scaled(right ? b.right() : b.x())) <= slack + (right ? 1 : 0),
             qPrintable(where));
    if (!label) QVERIFY2(a == QRect(scaled(b.x()), scaled(b.y()), scaled(b.width()), scaled(b.height())), qPrintable(where));
  }
  QCOMPARE(f.font().pixelSize(), scaled(dialogFont().pixelSize()));
  // The views draw the next frame at their new size.
  w.input->deliver(uniformFrame(128));
  QCoreApplication::processEvents();
  QCOMPARE(f.PaintBox2->shown().size(), QSize(scaled(160), scaled(120)));
  QCOMPARE(f.PaintBox1->shown().size(), QSize(scaled(160), scaled(120)));
  // Back to 1: the window as laid out, to the pixel.
  f.setZoom(1.0);
  QCOMPARE(geometries(f), before);
  QCOMPARE(f.size(), window);
}

void AppearanceTest::zoomAndThemeFromTheMenuAreRemembered() {
  QCOMPARE(savedZoom(), 1.0);
  QCOMPARE(savedTheme(), Theme::Light);
  Window w;
  TForm1& f = *w.form;
  QVERIFY(f.ViewMenu->actions().contains(f.ZoomMenu->menuAction()));
  QVERIFY(f.ViewMenu->actions().contains(f.ThemeMenu->menuAction()));
  QAction* twice = f.ZoomMenu->findChild<QAction*>("Zoom200");
  QAction* contrast = f.ThemeMenu->findChild<QAction*>("ThemeContrast");
  QVERIFY(twice && contrast);
  QCOMPARE(contrast->text(), QString("ハイコントラスト"));
  twice->trigger();
  contrast->trigger();
  QCOMPARE(f.zoom(), 2.0);
  QCOMPARE(f.theme(), Theme::Contrast);
  QVERIFY(twice->isChecked());
  QCOMPARE(savedZoom(), 2.0);
  QCOMPARE(savedTheme(), Theme::Contrast);
  // Chosen once, a change to the instrument it is not.
  QVERIFY(!f.windowTitle().contains('*'));
}

void AppearanceTest::darkThemeKeepsTheLayoutAndDarkensTheWindow() {
  Window w;
  TForm1& f = *w.form;
  const QMap<QString, QRect> before = geometries(f);
  const QPalette light = f.palette();
  f.setTheme(Theme::Dark);
  QCOMPARE(geometries(f), before);
  QVERIFY(f.GroupBox1->palette().color(QPalette::Window).lightness() < 80);
  QVERIFY(f.Label4->palette().color(QPalette::WindowText).lightness() > 180);
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  const QImage shot = f.grab().toImage();
  QVERIFY(qGray(shot.pixel(f.centralWidget()->x() + 2, f.centralWidget()->y() + f.centralWidget()->height() - 2)) < 80);
  f.setTheme(Theme::Light);
  QCOMPARE(f.palette(), light);
}

void AppearanceTest::contrastSwitchColoursStayApartForRedGreenColourBlindness_data() {
  QTest::addColumn<int>("deficiency");
  QTest::newRow("normal vision") << int(Deficiency::None);
  QTest::newRow("protanopia") << int(Deficiency::Protanopia);
  QTest::newRow("deuteranopia") << int(Deficiency::Deuteranopia);
}

void AppearanceTest::contrastSwitchColoursStayApartForRedGreenColourBlindness() {
  QFETCH(int, deficiency);
  // What the switch map shows in the theme: a byte for each state, a muted cell as drawn.
  Window w;
  TForm1& f = *w.form;
  f.setTheme(Theme::Contrast);
  const QList<QRgb> map = mapColours(Theme::Contrast, f.engine().palette());
  CellMask muted{};
  muted[0][0] = 1;
  f.PaintBox2->setMutedColour(ContrastColours::Muted);
  std::array<uint8_t, 4> pixels = {64, 0, 0, 0};
  f.PaintBox2->showBuffer(pixels.data(), 2, 1, 4, QImage::Format_Indexed8, &map, 1);
  f.PaintBox2->setDimmedCells(&muted, 1, 2, false);
  const QRgb mutedShown = f.PaintBox2->shown().pixel(1, 1);
  const std::array<std::pair<const char*, QRgb>, 5> states = {{
      {"switch at rest", map[64]},
      {"pressed switch", map[64 + 15]},
      {"selected switch", map[128]},
      {"afterimage", map[15]},
      {"muted cell", mutedShown},
  }};
  // ΔE 30 is far more than a glance needs (2.3 is the least one can see).
  constexpr double Apart = 30;
  const auto d = static_cast<Deficiency>(deficiency);
  for (size_t i = 0; i < states.size(); ++i) {
    // Each also stands out from the black of an empty cell.
    QVERIFY2(deltaE(states[i].second, map[0], d) >= Apart, states[i].first);
    for (size_t j = i + 1; j < states.size(); ++j)
      QVERIFY2(deltaE(states[i].second, states[j].second, d) >= Apart,
               qPrintable(QString("%1 / %2: %3").arg(states[i].first, states[j].first).arg(deltaE(states[i].second, states[j].second, d))));
  }
}

void AppearanceTest::contrastFramesTheFocusAtLeastTwoPixelsWide() {
  Window w;
  TForm1& f = *w.form;
  f.setTheme(Theme::Contrast);
  f.show();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  f.ScrollBar5->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  QVERIFY(f.focusRing());
  QCOMPARE(f.focusRing()->target(), static_cast<QWidget*>(f.ScrollBar5));
  QVERIFY(f.focusRing()->frameWidth() >= 2);
  const QImage shot = f.grab().toImage();
  const QRect bar(f.ScrollBar5->mapTo(&f, QPoint(0, 0)), f.ScrollBar5->size());
  // Around the whole bar, every pixel of the two rings outside it is the focus colour.
  for (int ring = 1; ring <= 2; ++ring) {
    const QRect r = bar.adjusted(-ring, -ring, ring, ring);
    for (int x = r.left(); x <= r.right(); ++x)
      for (const int y : {r.top(), r.bottom()}) QCOMPARE(shot.pixel(x, y), ContrastColours::Focus);
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (const int x : {r.left(), r.right()}) QCOMPARE(shot.pixel(x, y), ContrastColours::Focus);
  }
  // It follows the focus, and the light theme has none.
  f.Button6->setFocus(Qt::TabFocusReason);
  QCOMPARE(f.focusRing()->target(), static_cast<QWidget*>(f.Button6));
  f.setTheme(Theme::Light);
  QVERIFY(!f.focusRing());
}

void AppearanceTest::englishCaptionsInFullWhereAZoomGivesRoom() {
  addTranslationFolder(QUAVOMAT_BUILD_TRANSLATIONS);
  QCOMPARE(useLanguage(Language::English), std::string());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  Window w;
  TForm1& f = *w.form;
  // As laid out, the English window keeps its short captions.
  QCOMPARE(f.Label4->text(), QString("Thresh.:"));
  QCOMPARE(f.CheckBox1->text(), QString("Rand."));
  const QStringList shortOnes{"Thresh.:", "Rand.", "Trail", "Dynamics", "Inst.1", "Len.", "Speed:"};
  const QMap<QString, QString> full{{"Label4", "Threshold:"}, {"CheckBox1", "Random"}, {"chkCode", "Random"},
                                    {"Label10", "Processing:"},
                                    {"Button6", "Afterimage colour"}, {"chkVelocity", "Velocity by motion"},
                                    {"Label70", "Instrument 1"}, {"Label5", "Length"}};
  f.setZoom(2.0);
  int inFull = 0;
  for (auto it = full.cbegin(); it != full.cend(); ++it) {
    auto* w2 = f.centralWidget()->findChild<QWidget*>(it.key());
    const QString shown = qobject_cast<QLabel*>(w2) ? qobject_cast<QLabel*>(w2)->text()
                                                    : qobject_cast<QAbstractButton*>(w2)->text();
    if (shown == it.value()) {
      ++inFull;
      // In full, and whole: a button's text within it, a label's before the next control.
      if (auto* b = qobject_cast<QAbstractButton*>(w2)) QVERIFY2(b->sizeHint().width() <= b->width(), qPrintable(shown));
      continue;
    }
    // Short still: the tooltip names it in full.
    QVERIFY2(shortOnes.contains(shown), qPrintable(it.key() + ": " + shown));
    QVERIFY2(w2->toolTip().startsWith(it.value().chopped(it.value().endsWith(':') ? 1 : 0).split(' ')[0]),
             qPrintable(it.key() + ": " + w2->toolTip()));
  }
  QVERIFY2(inFull >= 1, "a zoom of 2 has room for some caption in full");
  // Alike on both rows.
  QCOMPARE(f.CheckBox1->text(), f.chkCode->text());
  // Back at 1: the short ones again.
  f.setZoom(1.0);
  QCOMPARE(f.CheckBox1->text(), QString("Rand."));
  QCOMPARE(useLanguage(Language::Japanese), std::string());
}

void AppearanceTest::theSwitchDialogHasRoomForItsTitle() {
  addTranslationFolder(QUAVOMAT_BUILD_TRANSLATIONS);
  for (const Language language : {Language::English, Language::Japanese}) {
    QCOMPARE(useLanguage(language), std::string());
    Window w;
    TForm1& f = *w.form;
    f.openSwitchSettings();
    QDialog* dialog = f.switchDialog();
    QVERIFY(dialog);
    // A common title bar: its font a quarter larger and bold, an icon and three buttons
    // (24 px each) and margins beside the title.
    QFont title = dialog->font();
    title.setBold(true);
    title.setPixelSize(QFontInfo(dialog->font()).pixelSize() * 5 / 4);
    const int needed = QFontMetrics(title).horizontalAdvance(dialog->windowTitle()) + 4 * 24 + 16;
    QVERIFY2(dialog->width() >= needed,
             qPrintable(QString("%1 px for \"%2\", which needs %3").arg(dialog->width()).arg(dialog->windowTitle()).arg(needed)));
    dialog->close();
  }
}

void AppearanceTest::aLongCauseIsWholeInItsTooltipAndTheWarnings() {
  const std::string cause = "Could not open resource for reading: " + std::string(240, 'x') + "/video.mkv";
  auto scripted = std::make_unique<ScriptedInput>();
  scripted->startError = cause;
  engine::Environment env;
  env.input = std::move(scripted);
  env.sourceName = "video.mkv";
  env.timeOfDay = [] { return 0.5; };
  env.seed = 1;
  TForm1 f(std::move(env));
  QStringList warnings;
  f.setWarningSink([&warnings](const QString& text) { warnings << text; });
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  QVERIFY(f.InputStatus->text().size() < f.InputStatus->fullText().size());  // shortened on the bar
  QVERIFY(f.InputStatus->toolTip().contains(QString::fromStdString(cause)));
  QVERIFY(!warnings.filter(QString::fromStdString(cause)).isEmpty());
}

void AppearanceTest::projectorLabelsReadOverABrightPicture() {
  SwitchModel model;
  MapBitmap map;
  midi::NullSink out;
  model.SetGridSize(false, map);
  SetPattern(6, 0, model, out);  // five points
  const Frame white = uniformFrame(255);
  ProjectorView view;
  view.resize(800, 600);
  view.showFrame(white.view(), model, LevelGrid{}, DefaultTrailColor);
  const QImage image = view.grab().toImage();
  const ProjectorGeometry g = view.geometryNow();
  for (int32_t i = 0; i < 5; ++i) {
    const TSwitch& s = model.Switches[i];
    const QRect cell = g.cell(s.X, s.Y);
    // Inside the outline: white picture, white letters and what parts them.
    const int outline = std::max(2, std::min(cell.width(), cell.height()) / 16);
    const QRect inner = cell.adjusted(outline, outline, -outline, -outline);
    // The letters are the white pixels that no path of light pixels joins to the picture at
    // the inner edge: the dark outline must part every one of them from the white around.
    QVector<int> seen(inner.width() * inner.height(), 0);
    QList<QPoint> todo;
    const auto light = [&](QPoint p) { return qGray(image.pixel(p)) > 96; };
    for (int x = inner.left(); x <= inner.right(); ++x)
      for (const int y : {inner.top(), inner.bottom()}) todo << QPoint(x, y);
    for (int y = inner.top(); y <= inner.bottom(); ++y)
      for (const int x : {inner.left(), inner.right()}) todo << QPoint(x, y);
    while (!todo.isEmpty()) {
      const QPoint p = todo.takeLast();
      if (!inner.contains(p) || !light(p)) continue;
      int& mark = seen[(p.y() - inner.top()) * inner.width() + p.x() - inner.left()];
      if (mark) continue;
      mark = 1;
      todo << p + QPoint(1, 0) << p - QPoint(1, 0) << p + QPoint(0, 1) << p - QPoint(0, 1);
    }
    int letters = 0, dark = 0;
    QRgb darkest = qRgb(255, 255, 255);
    for (int y = inner.top(); y <= inner.bottom(); ++y)
      for (int x = inner.left(); x <= inner.right(); ++x) {
        const QRgb c = image.pixel(x, y);
        if (qGray(c) >= 250 && !seen[(y - inner.top()) * inner.width() + x - inner.left()]) ++letters;
        if (qGray(c) < 64) ++dark;
        if (qGray(c) < qGray(darkest)) darkest = c;
      }
    QVERIFY2(letters > 20, qPrintable(QString("switch %1: %2 letter pixels").arg(i).arg(letters)));
    QVERIFY(dark > letters / 2);
    QVERIFY2(contrastRatio(qRgb(255, 255, 255), darkest) >= 7, qPrintable(QString::number(darkest, 16)));
  }
}

void AppearanceTest::projectorLabelsGrowWithTheView() {
  SwitchModel model;
  MapBitmap map;
  midi::NullSink out;
  model.SetGridSize(false, map);
  SetPattern(6, 0, model, out);
  const Frame black = uniformFrame(0);
  // The height of the letters in a cell: rows with white in them.
  const auto letterRows = [&](QSize size) {
    ProjectorView view;
    view.resize(size);
    view.showFrame(black.view(), model, LevelGrid{}, DefaultTrailColor);
    const QImage image = view.grab().toImage();
    const TSwitch& s = model.Switches[0];
    const QRect cell = view.geometryNow().cell(s.X, s.Y);
    int rows = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
      bool white = false;
      for (int x = cell.left() + cell.width() / 8; x < cell.right() - cell.width() / 8 && !white; ++x)
        white = qGray(image.pixel(x, y)) >= 250;
      rows += white;
    }
    return rows;
  };
  const int small = letterRows(QSize(640, 480));
  const int large = letterRows(QSize(1920, 1440));
  QVERIFY2(small > 3, qPrintable(QString::number(small)));
  QVERIFY2(large >= 2.5 * small && large <= 3.5 * small, qPrintable(QString("%1 and %2").arg(small).arg(large)));
}

void AppearanceTest::projectorFramesTheSelectedSwitchTwice() {
  SwitchModel model;
  MapBitmap map;
  midi::NullSink out;
  model.SetGridSize(false, map);
  SetPattern(6, 0, model, out);
  model.SelSwitch = 1;
  const Frame grey = uniformFrame(100);
  for (const Theme theme : {Theme::Light, Theme::Contrast}) {
    ProjectorView view;
    view.setTheme(theme);
    view.resize(800, 600);
    view.showFrame(grey.view(), model, LevelGrid{}, DefaultTrailColor);
    const QImage image = view.grab().toImage();
    const ProjectorGeometry g = view.geometryNow();
    // Frames met going in from the left edge along a row clear of the label: one for a switch,
    // two for the selected one, whatever their colours.
    const auto frames = [&](const TSwitch& s) {
      const QRect cell = g.cell(s.X, s.Y);
      const int y = cell.top() + cell.height() / 5;
      const QRgb picture = image.pixel(cell.center().x(), y);
      int count = 0;
      bool inFrame = false;
      for (int x = cell.left(); x < cell.center().x(); ++x) {
        const bool on = image.pixel(x, y) != picture;
        count += on && !inFrame;
        inFrame = on;
      }
      return count;
    };
    QCOMPARE(frames(model.Switches[0]), 1);
    QCOMPARE(frames(model.Switches[1]), 2);
  }
}

QTEST_MAIN(AppearanceTest)
#include "AppearanceTest.moc"
