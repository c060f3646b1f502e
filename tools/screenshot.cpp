// Saves a picture of the main window playing the test pattern: docs/window.png.
#include <QApplication>
#include <QTimer>

#include "app/AppIcon.h"
#include "app/MainWindow.h"
#include "capture/GstInput.h"

int main(int argc, char** argv) {
  using namespace quavomat::app;
  if (argc != 2) {
    std::fprintf(stderr, "usage: screenshot FILE.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setFont(dialogFont());
  quavomat::engine::Environment env;
  env.input = std::move(quavomat::capture::openInput("test", quavomat::capture::Reading::Live).value());
  env.sourceName = "test";
  env.seed = 1;
  TForm1 form(std::move(env));
  form.show();
  QTimer::singleShot(3000, [&] {
    const bool saved = form.grab().save(QString::fromLocal8Bit(argv[1]));
    QApplication::exit(saved ? 0 : 1);
  });
  return QApplication::exec();
}
