// Saves a picture of the main window, as a player sees it a few seconds after start-up:
// screenshot FILE.png [ja|en] [SOURCE]. The output is the embedded synthesiser, as by default,
// so a machine without an audio device shows it silent. docs/window.png plays the test pattern.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>

#include "app/AppIcon.h"
#include "app/Language.h"
#include "app/MainWindow.h"
#include "capture/GstInput.h"

int main(int argc, char** argv) {
  using namespace quavomat;
  using namespace quavomat::app;
  const std::optional<Language> language = parseLanguage(argc > 2 ? argv[2] : "ja");
  if (argc < 2 || argc > 4 || !language) {
    std::fprintf(stderr, "usage: screenshot FILE.png [ja|en] [SOURCE]\n");
    return 2;
  }
  const std::string source = argc > 3 ? argv[3] : "test";
  QApplication app(argc, argv);
  QApplication::setFont(dialogFont());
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
  form.show();
  QTimer::singleShot(3000, [&] {
    const bool saved = form.grab().save(QString::fromLocal8Bit(argv[1]));
    QApplication::exit(saved ? 0 : 1);
  });
  return QApplication::exec();
}
