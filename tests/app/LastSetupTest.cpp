// The set-up a window run ends with, offered at the next start: the recent instruments in the
// window (Qt's offscreen platform) and the source, output and driver the program starts with.
// The settings are in a folder of the test's own (CMake gives it), never the user's.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/AppIcon.h"
#include "app/LastSetup.h"
#include "app/Language.h"
#include "app/MainWindow.h"
#include "capture/ScriptedInput.h"

using namespace quavomat;
using namespace quavomat::app;
using quavomat::capture::ScriptedInput;

namespace {

// A window on scripted input without a MIDI recorder, since these tests look at settings and menus
// and not at messages.
struct Window {
  Window() {
    engine::Environment env;
    env.input = std::make_unique<ScriptedInput>();
    env.sourceName = "camera";
    env.timeOfDay = [] { return 0.5; };
    env.seed = 1;
    // Whatever source is asked for, a new scripted input is returned, so choosing one in the menu
    // succeeds without a device. The pointer is first converted to the base type because the
    // conversion to Result has to start from that.
    env.makeInput = [](const std::string&) -> Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError> {
      return std::unique_ptr<capture::FrameInput>(std::make_unique<ScriptedInput>());
    };
    form = std::make_unique<TForm1>(std::move(env));
  }
  std::unique_ptr<TForm1> form;
};

// Looks only at the menu's own actions, not at submenus, and gives null if the name is not there.
QAction* named(QMenu* menu, const QString& name) {
  for (QAction* a : menu->actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

// The path of the built program comes from the environment; if it is unset the path is empty and
// the test that needs it stops at its first check.
QString program() { return QString::fromLocal8Bit(qgetenv("QUAVOMAT_BIN")); }

}  // namespace

class LastSetupTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanup();
  void theRecentMenuOffersTheFiveNewestInstruments();
  void aWindowNotAskedToRememberKeepsNothing();
  void theSourceChosenInTheMenuIsKept();
  void shortcutsOpenSaveAndExitInBothLanguages();
  void theProgramStartsFromTheKeptSetUpUnlessAnOptionSaysOtherwise();

 private:
  // Shared by the tests and removed with the test object, so the instruments saved here use
  // different file names.
  QTemporaryDir files_;
};

void LastSetupTest::initTestCase() {
  // The folder is checked before anything is cleared: a failed check returns at once, so the
  // clear() below cannot wipe the player's own settings.
  const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
  QVERIFY2(folder.endsWith("config/last_setup_tests"), qPrintable(folder));
  QVERIFY(QSettings("quavomat", "quavomat").fileName().startsWith(folder + "/"));
  QSettings("quavomat", "quavomat").clear();
  QApplication::setFont(dialogFont());
  QVERIFY(files_.isValid());
}

// Runs after each test, so the next one starts with no recent files and no kept source.
void LastSetupTest::cleanup() { QSettings("quavomat", "quavomat").clear(); }

void LastSetupTest::theRecentMenuOffersTheFiveNewestInstruments() {
  Window w;
  TForm1& f = *w.form;
  // Without this call the window keeps nothing, and the list would stay empty.
  f.rememberSetup();
  QStringList saved;
  // Six saves for five places: the list then reads take6, take5, take4, take3, take2, and take1
  // has dropped out. Saving take3 again moves it to the front, giving take3, take6, take5, take4,
  // take2.
  for (int i = 1; i <= 6; ++i) {
    saved << files_.filePath(QString("take%1.json").arg(i));
    QVERIFY(f.saveInstrument(saved.last()));
  }
  QVERIFY(f.saveInstrument(saved[2]));  // saved again: the newest, listed once
  const QStringList expected{saved[2], saved[5], saved[4], saved[3], saved[1]};
  QCOMPARE(recentInstruments(), expected);
  QVERIFY(f.InstrumentMenu->actions().contains(f.RecentMenu->menuAction()));
  // The menu is filled when it is about to open, so the signal stands in for opening it.
  Q_EMIT f.RecentMenu->aboutToShow();
  const QList<QAction*> offered = f.RecentMenu->actions();
  QCOMPARE(offered.size(), 5);
  QCOMPARE(offered[0]->text(), QString("&1 take3.json"));
  QCOMPARE(offered[4]->text(), QString("&5 take2.json"));
  QCOMPARE(offered[1]->toolTip(), saved[5]);
  // Chosen, it opens; gone, it is refused and no longer offered.
  offered[3]->trigger();
  // The fourth entry is take4. Opening it also moves it to the front, while take2 stays last,
  // which is why the last action is the one triggered after the file is removed.
  QCOMPARE(f.instrumentPath(), saved[3]);
  QCOMPARE(recentInstruments().first(), saved[3]);
  QVERIFY(QFile::remove(saved[1]));
  Q_EMIT f.RecentMenu->aboutToShow();
  f.RecentMenu->actions().last()->trigger();
  QCOMPARE(f.instrumentPath(), saved[3]);
  QVERIFY(!recentInstruments().contains(saved[1]));
  QCOMPARE(recentInstruments().size(), 4);
}

// Saving an instrument must not touch the settings unless rememberSetup() was called; the menu
// then holds a single disabled entry.
void LastSetupTest::aWindowNotAskedToRememberKeepsNothing() {
  Window w;
  TForm1& f = *w.form;
  QVERIFY(f.saveInstrument(files_.filePath("quiet.json")));
  QVERIFY(QSettings("quavomat", "quavomat").allKeys().isEmpty());
  Q_EMIT f.RecentMenu->aboutToShow();
  QCOMPARE(f.RecentMenu->actions().size(), 1);
  QVERIFY(!f.RecentMenu->actions().first()->isEnabled());  // なし
}

void LastSetupTest::theSourceChosenInTheMenuIsKept() {
  Window w;
  TForm1& f = *w.form;
  f.rememberSetup();
  // The sources are listed when the menu opens, so the entry is searched for only after this
  // signal.
  Q_EMIT f.InputMenu->aboutToShow();
  QAction* test = nullptr;
  for (QAction* a : f.InputMenu->actions())
    if (a->text() == QString("テストパターン")) test = a;
  QVERIFY(test);
  test->trigger();
  QCOMPARE(lastSource(), std::string("test"));
}

void LastSetupTest::shortcutsOpenSaveAndExitInBothLanguages() {
  addTranslationFolder(QUAVOMAT_BUILD_TRANSLATIONS);
  Window w;
  TForm1& f = *w.form;
  const QList<std::pair<QString, QKeySequence>> keys = {
      {"InstrumentOpen", QKeySequence("Ctrl+O")},
      {"InstrumentSave", QKeySequence("Ctrl+S")},
      {"InstrumentSaveAs", QKeySequence("Ctrl+Shift+S")},
  };
  for (const Language language : {Language::Japanese, Language::English}) {
    QCOMPARE(useLanguage(language), std::string());
    // Changing the language posts events to the widgets; they are delivered now so that the window
    // has its new texts before the shortcuts are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    for (const auto& [name, key] : keys) {
      QAction* a = named(f.InstrumentMenu, name);
      QVERIFY2(a, qPrintable(name));
      QCOMPARE(a->shortcut(), key);
    }
    QCOMPARE(f.menuBar()->findChild<QAction*>("Exit1")->shortcut(), QKeySequence("Ctrl+Q"));
  }
  // The language belongs to the whole application, so it is set back for whatever runs next.
  QCOMPARE(useLanguage(Language::Japanese), std::string());
  // Ctrl+Q closes the window as the menu does.
  f.show();
  // Shortcuts work only in an active window, so the key must wait for that.
  QVERIFY(QTest::qWaitForWindowActive(&f));
  QTest::keyClick(&f, Qt::Key_Q, Qt::ControlModifier);
  QVERIFY(!f.isVisible());
}

// Starts the real program as a separate process with settings prepared on disk, and judges it by
// its exit code and by what it writes to standard error.
void LastSetupTest::theProgramStartsFromTheKeptSetUpUnlessAnOptionSaysOtherwise() {
  QVERIFY2(QFile::exists(program()), "QUAVOMAT_BIN");
  QTemporaryDir config;
  {
    // The file is written where the program will look under XDG_CONFIG_HOME, and the inner block
    // closes it before the first run.
    QSettings kept(config.filePath("quavomat/quavomat.conf"), QSettings::IniFormat);
    kept.setValue("setup/source", "test");
    kept.setValue("setup/output", "synth,no-such-port-anywhere");
    kept.setValue("setup/audioDriver", "no-such-driver");
    kept.sync();
  }
  const QString fallback = "the MIDI output chosen last does not open";
  const QString driverFallback = "the audio driver chosen last does not open";
  struct Case {
    const char* name;
    QStringList args;
    bool fallsBack;
  };
  const Case cases[] = {
      // Started on the test pattern (the camera is not there: it would never count 3 frames),
      // the driver and the port kept are gone: the first driver that opens and the
      // synthesiser instead, each said once.
      {"the window", {"--frames", "3"}, true},
      {"an option wins", {"--frames", "3", "--midi", "none"}, false},
      {"a headless run reads nothing", {"--headless", "--source", "test", "--frames", "3"}, false},
  };
  for (const Case& c : cases) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child needs no screen, reads only the prepared settings folder and does not start a JACK
    // server.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("JACK_NO_START_SERVER", "1");
    run.setProcessEnvironment(env);
    run.start(program(), c.args);
    QVERIFY(run.waitForFinished(60000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    // The brackets matter: they make a QString first, as two plain character strings cannot be
    // added.
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(c.name + (": " + err)));
    // Compared with the expectation and not just looked for, so the message must also be absent
    // where an option wins or the run is headless.
    QVERIFY2(err.contains(fallback) == c.fallsBack, qPrintable(c.name + (": " + err)));
    QVERIFY2(err.contains(driverFallback) == c.fallsBack, qPrintable(c.name + (": " + err)));
    if (c.fallsBack) QCOMPARE(err.count(fallback), 1);
    if (c.fallsBack) QCOMPARE(err.count(driverFallback), 1);
  }
  // Nothing of the headless run was kept, nor did the window replace what it was not given.
  QSettings kept(config.filePath("quavomat/quavomat.conf"), QSettings::IniFormat);
  QCOMPARE(kept.value("setup/source").toString(), QString("test"));
}

QTEST_MAIN(LastSetupTest)
#include "LastSetupTest.moc"
