// Program entry: the command line, the window (or a headless run of the same window),
// and a clean stop on SIGINT and SIGTERM.
#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "app/AppIcon.h"
#include "app/CommandLine.h"
#include "app/GstFrameInput.h"
#include "app/Headless.h"
#include "app/MainWindow.h"
#include "app/MidiLog.h"

namespace {

using namespace quavomat;
using namespace quavomat::app;

int signalPipe[2] = {-1, -1};
std::atomic<bool> stopRequested{false};

void onSignal(int) {
  stopRequested.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void installSignalHandlers() {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool argumentGiven(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

void useJapaneseFontAndTexts(QApplication& app) {
  QApplication::setFont(dialogFont());
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Japanese), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
}

}  // namespace

int main(int argc, char** argv) {
  const bool headless = argumentGiven(argc, argv, "--headless");
  // Help, version and usage errors need no display either.
  if (headless || argumentGiven(argc, argv, "--help") || argumentGiven(argc, argv, "-h") ||
      argumentGiven(argc, argv, "--version") || argumentGiven(argc, argv, "-v"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("quavomat");
  QApplication::setApplicationVersion("0.7");

  const ParsedCommandLine parsed = parseCommandLine(QApplication::arguments());
  if (parsed.outcome == ParsedCommandLine::Outcome::Exit) {
    std::fputs(parsed.text.c_str(), stdout);
    return 0;
  }
  if (parsed.outcome == ParsedCommandLine::Outcome::UsageError) {
    std::fprintf(stderr, "quavomat: %s\nTry 'quavomat --help'.\n", parsed.text.c_str());
    return 2;
  }
  const Options& options = parsed.options;
  useJapaneseFontAndTexts(app);
  installSignalHandlers();

  std::unique_ptr<MidiLog> log;
  if (!options.midiLog.empty()) {
    std::string error;
    log = MidiLog::open(options.midiLog, error);
    if (!log) {
      std::fprintf(stderr, "quavomat: %s\n", error.c_str());
      return 1;
    }
  }

  std::string sourceError;
  std::unique_ptr<FrameInput> input = makeFrameInput(options.source, headless, sourceError);
  if (!input) {
    std::fprintf(stderr, "quavomat: %s\n", sourceError.c_str());
    return 2;
  }

  StreamClock streamClock;
  FormEnvironment environment;
  environment.sourceName = options.source;
  const bool pulled = headless && input->canPull();
  environment.input = std::move(input);
  if (log) environment.recorders.push_back(log.get());
  if (pulled) environment.timeOfDay = [&streamClock] { return streamClock.now; };
  environment.seed = options.seed;

  TForm1 form(std::move(environment));
  if (log) log->setFrameCounter([&form] { return form.framesBegun(); });
  applyStartValues(form, options);

  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  int status = 0;
  if (headless) {
    QObject::connect(&notifier, &QSocketNotifier::activated, [] {
      char byte;
      [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
    });
    status = runHeadless(form, pulled ? &streamClock : nullptr, options.frames, stopRequested);
  } else {
    QObject::connect(&notifier, &QSocketNotifier::activated, &form, [&form] {
      char byte;
      [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
      form.close();
    });
    if (options.frames) {
      form.onFrameAnalysed = [&form, limit = *options.frames] {
        if (form.framesBegun() >= limit) form.close();
      };
    }
    form.show();
    status = QApplication::exec();
    form.FormClose();
  }
  if (log && !log->ok()) {
    std::fprintf(stderr, "quavomat: writing the MIDI log '%s' failed\n", log->path().c_str());
    return 1;
  }
  return status;
}
