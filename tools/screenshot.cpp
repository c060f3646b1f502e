// Saves a picture of the main window, as a player sees it a few seconds after start-up:
// screenshot FILE.png [ja|en] [SOURCE]. The output is the embedded synthesiser, as by default,
// so a machine without an audio device shows it silent. docs/window.png plays the test pattern.
// screenshot --projector INSTRUMENT.json FILE.png saves the projector view instead, 1280 x 720,
// on the test pattern (or SOURCE, given after FILE.png) with that instrument: docs/projector.png.
// Before either, --zoom Z and --theme T show the window so: docs/window-zoom2-dark.png.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/AppIcon.h"
#include "app/Appearance.h"
#include "app/Language.h"
#include "app/MainWindow.h"
#include "app/ProjectorView.h"
#include "capture/GstInput.h"

int main(int argc, char** argv) {
  using namespace quavomat;
  using namespace quavomat::app;
  std::optional<double> zoom = 1.0;
  std::optional<Theme> theme = Theme::Light;
  while (argc > 2 && (std::strcmp(argv[1], "--zoom") == 0 || std::strcmp(argv[1], "--theme") == 0)) {
    if (argv[1][2] == 'z')
      zoom = parseZoom(argv[2]);
    else
      theme = parseTheme(argv[2]);
    argv[2] = argv[0];  // the program name moves along with the arguments Qt reads
    argv += 2;
    argc -= 2;
  }
  const bool projector = (argc == 4 || argc == 5) && std::strcmp(argv[1], "--projector") == 0;
  const std::optional<Language> language = parseLanguage(argc > 2 && !projector ? argv[2] : "ja");
  if (argc < 2 || argc > (projector ? 5 : 4) || !language || !zoom || !theme) {
    std::fprintf(stderr,
                 "usage: screenshot [--zoom 1|1.25|1.5|2] [--theme light|dark|contrast] FILE.png [ja|en] [SOURCE]\n"
                 "       screenshot [--zoom Z] [--theme T] --projector INSTRUMENT.json FILE.png [SOURCE]\n");
    return 2;
  }
  const std::string source = argc > 3 && !projector ? argv[3] : argc > 4 ? argv[4] : "test";
  QApplication app(argc, argv);
  QApplication::setFont(dialogFont());
  addTranslationFolder(QUAVOMAT_BUILD_TRANSLATIONS);
  if (const std::string problem = useLanguage(*language); !problem.empty()) {
    std::fprintf(stderr, "screenshot: %s\n", problem.c_str());
    return 1;
  }
  engine::Environment env;
  auto input = capture::openInput(source, capture::Reading::Live);
  if (input) env.input = std::move(input.value());
  env.sourceName = source;
  env.output = engine::openOutput("synth", engine::OutputSettings{});
  env.seed = 1;
  TForm1 form(std::move(env));
  form.setZoom(*zoom);
  form.setTheme(*theme);
  form.show();
  if (projector) {
    form.onCaptureSettled = [&form, &argv](bool) {
      form.openInstrument(QString::fromLocal8Bit(argv[2]));
      // Sensitive enough that the ball lights its cells as it passes.
      form.engine().setControl(engine::Control::Threshold, 6);
    };
    form.showProjector();
    form.projector()->resize(1280, 720);
  }
  QTimer::singleShot(3000, [&] {
    QWidget& shown = projector ? static_cast<QWidget&>(*form.projector()) : form;
    const bool saved = shown.grab().save(QString::fromLocal8Bit(argv[projector ? 3 : 1]));
    QApplication::exit(saved ? 0 : 1);
  });
  return QApplication::exec();
}
