// What a performer meets in the window beyond its layout: the keyboard, texts that fit in
// the real font, the dialogs' small manners and the menus. Qt's offscreen platform.
#include <QActionGroup>
#include <QApplication>
#include <QColorDialog>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <memory>

#include "app/AboutBox.h"
#include "app/AppIcon.h"
#include "app/MainWindow.h"
#include "midi/MidiOut.h"
#include "capture/ScriptedInput.h"

using namespace quavomat;
using namespace quavomat::app;
using quavomat::capture::ScriptedInput;

namespace {

struct Window {
  explicit Window(std::string source = "camera", bool menus = false) {
    auto scripted = std::make_unique<ScriptedInput>();
    input = scripted.get();
    engine::Environment env;
    env.input = std::move(scripted);
    env.sourceName = std::move(source);
    env.recorders = {&sent};
    env.timeOfDay = [] { return 0.5; };
    env.seed = 1;
    if (menus) {
      env.makeInput = [](const std::string&) -> Result<std::unique_ptr<capture::FrameInput>, capture::CaptureError> {
        return std::unique_ptr<capture::FrameInput>(std::make_unique<ScriptedInput>());
      };
    }
    form = std::make_unique<TForm1>(std::move(env));
  }
  midi::RecordingSink sent;
  ScriptedInput* input = nullptr;
  std::unique_ptr<TForm1> form;
};

}  // namespace

class WindowUxTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void tabReachesEveryControlInTheListedOrder_data();
  void tabReachesEveryControlInTheListedOrder();
  void arrowKeysMoveAFocusedScrollBar_data();
  void arrowKeysMoveAFocusedScrollBar();
  void programNumbersStayWholeAndLeftOfTheirBar();
  void colourDialogReopensOnTheConfirmedColourAfterACancel();
  void aboutBoxKeepsNameAndVersionApart();
  void formatDialogWithoutModesShowsOnlyItsMessage();
  void inputMenuIsOneOfManyAndChecksAnOpenedFile();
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
  f.ScrollBar4->setValue(pattern);
  f.show();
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

void WindowUxTest::arrowKeysMoveAFocusedScrollBar_data() {
  QTest::addColumn<QString>("bar");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("value");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("text");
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
    QTimer::singleShot(0, [&] {
      opened = f.ColorDialog1->currentColor();
      f.ColorDialog1->setCurrentColor(step.choose);
      step.confirm ? f.ColorDialog1->accept() : f.ColorDialog1->reject();
    });
    f.Button6->click();
    QCOMPARE(opened, step.opensOn);
  }
  QCOMPARE(f.engine().TrailColor, rgbColor(10, 20, 30));
}

void WindowUxTest::aboutBoxKeepsNameAndVersionApart() {
  Window w;
  const TAboutBox& box = *w.form->AboutBox;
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
    dialog->reject();
  });
  f.Button1->click();
  QVERIFY(looked);
}

void WindowUxTest::inputMenuIsOneOfManyAndChecksAnOpenedFile() {
  const struct {
    std::string source;
    QString checked;
  } cases[] = {{"test", "テストパターン"}, {"/media/clips/clip.mp4", "clip.mp4"}, {"frames/f%05d.png", "f%05d.png"}};
  for (const auto& c : cases) {
    Window w(c.source, true);
    TForm1& f = *w.form;
    Q_EMIT f.InputMenu->aboutToShow();
    QStringList checked;
    QActionGroup* group = nullptr;
    for (QAction* a : f.InputMenu->actions()) {
      if (a->isSeparator() || !a->isCheckable()) continue;
      QVERIFY2(a->actionGroup(), qPrintable(a->text()));
      if (group) QCOMPARE(a->actionGroup(), group);
      group = a->actionGroup();
      if (a->isChecked()) checked << a->text();
    }
    QVERIFY(group && group->isExclusive());
    QCOMPARE(checked, QStringList{c.checked});
  }
}

QTEST_MAIN(WindowUxTest)
#include "WindowUxTest.moc"
