// Program entry: the command line, the window (or a headless run of the engine alone),
// and a clean stop on SIGINT, SIGTERM and SIGHUP.
#include <QApplication>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppIcon.h"
#include "app/LibraryMessages.h"
#include "app/Play.h"
#include "app/StartOpen.h"
#include "app/StartPlan.h"
#include "app/Version.h"
#include "core/RecordFile.h"
#include "midi/outputs/Synth.h"

namespace {

using namespace quavomat;
using namespace quavomat::app;

// Where the window goes when nothing says: Qt's own choice, and instead of aborting when there
// is no display, the offscreen platform, which the program then reports in its own words.
QByteArray windowPlatforms() {
  const bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland" && qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
  return wayland ? "wayland;xcb;offscreen" : "xcb;offscreen";
}

bool argumentGiven(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

// Qt complains on every start where the session has no runtime folder (headless runs,
// services); give it a private one instead.
void ensureRuntimeDir() {
  if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) return;
  const QByteArray dir = "/tmp/runtime-" + QByteArray::number(::getuid());
  if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) return;
  struct stat info{};
  if (::stat(dir.constData(), &info) == 0 && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0)
    qputenv("XDG_RUNTIME_DIR", dir);
}

// The environment and Qt itself, before anything reads the command line. Qt sees the program's
// name alone: its X11 platform would take our --name (and any option of its own it knows, with
// one dash or two) out of the arguments before we read them. Qt's own settings come from its
// environment variables (QT_QPA_PLATFORM, DISPLAY, QT_SCALE_FACTOR).
std::unique_ptr<QCoreApplication> startQt(int argc, char** argv, Plan& plan) {
  // The environment is set here, before any thread starts: setenv is not safe beside threads
  // that read it.
  midi::outputs::keepJackFromStartingServers();
  // The umask can only be read by setting it: it is read once, here, for every file made later.
  newFileMode();
  ensureRuntimeDir();
  // Every tick reads the time of day; with TZ unset the C library stats /etc/localtime on each
  // read (about 60 a second, a tenth of the program's CPU while idle). Naming the same file
  // keeps the local time and loads it once.
  setenv("TZ", ":/etc/localtime", 0);
  plan.headless = argumentGiven(argc, argv, "--headless");
  // Help, version and usage errors need no display either.
  const bool windowless = plan.headless || argumentGiven(argc, argv, "--help") || argumentGiven(argc, argv, "-h") ||
                          argumentGiven(argc, argv, "--version") || argumentGiven(argc, argv, "-v") ||
                          argumentGiven(argc, argv, "--list-midi") || argumentGiven(argc, argv, "--list-sources");
  plan.platformChosen = windowless || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  if (windowless) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!plan.platformChosen) qputenv("QT_QPA_PLATFORM", windowPlatforms());
  // A headless run draws nothing: Qt Core alone, so that no window system, font or style is
  // set up (and torn down, which loads the font configuration at the very end of a run).
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (plan.headless) {
    app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  } else {
    quietPlatformProbe();
    app = std::make_unique<QApplication>(qtArgc, qtArgv);
    endPlatformProbe();
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(AppId);
  }
  QCoreApplication::setApplicationName("quavomat");
  QCoreApplication::setApplicationVersion(ProgramVersion);
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<QCoreApplication> app;  // the last to go
  Plan plan;
  app = startQt(argc, argv, plan);
  if (const auto status = readPlan(argc, argv, plan)) return *status;
  Opened run;
  if (const auto status = openRecordingsAndSource(plan, run)) return *status;
  if (const auto status = openMidiOutputs(plan, run)) return *status;
  if (const auto status = openOsc(plan.options, run)) return *status;
  engine::Environment environment = environmentFor(plan.options, run);
  const Ended ended = plan.headless ? playHeadless(plan, run, std::move(environment))
                                    : playInWindow(plan, run, std::move(environment));
  if (!ended.complete) return ended.status;
  // The recordings are completed after the shutdown's silence, also after a signal; the MIDI file,
  // the WAV, the video and the log are discarded if the source never started.
  int status = ended.status;
  if (!run.recordings->finish()) status = 1;
  return status;
}
