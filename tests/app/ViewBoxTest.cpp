// The views that show the analysis: what they put on screen and what else repaints with them.
#include <QGroupBox>
#include <QPainter>
#include <QTest>

#include <vector>

#include "app/Widgets.h"

using namespace quavomat::app;

namespace {

// What Qt's own unsmoothed painter shows for the image stretched over the view.
QImage painterReference(const QImage& image, QSize size) {
  // QImage equality also compares the format, so the reference is built as RGB32, the format the
  // grabbed view is converted to before the comparison.
  QImage out(size, QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, so it needs a defined ground before anything is drawn
  // on it.
  out.fill(Qt::black);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRect(QPoint(0, 0), size), image);
  return out;
}

// A picture in which every pixel differs from its neighbours, so a sampling error shows.
QImage patterned(int width, int height, QImage::Format format) {
  QImage image(width, height, format);
  if (format == QImage::Format_Indexed8) {
    QList<QRgb> colours;
    // Red equals the index, so no two entries share a colour and a wrongly sampled index shows as
    // a wrong colour.
    for (int i = 0; i < 256; ++i) colours << qRgb(i, 255 - i, (i * 7) & 0xff);
    image.setColorTable(colours);
    // The index wraps at 256: x = 31, y = 23 gives 403 + 667 = 1070, stored as 46. A step right
    // adds 13 and a step down adds 29, so direct neighbours differ.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.scanLine(y)[x] = static_cast<uchar>(x * 13 + y * 29);
  } else {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 11 % 256, y * 17 % 256, (x * y) % 256));
  }
  return image;
}

// Counts the paint events of the widget it is installed on. Returning false passes each event on,
// so the widget still paints as usual.
class Counter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

class ViewBoxTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void showsWhatThePainterWouldShow_data();
  void showsWhatThePainterWouldShow();
  void aFrameRepaintsNothingBeneathTheView();
  void isOpaqueBeforeTheFirstFrame();
  void anUnchangedPictureIsNotRepainted();
};

void ViewBoxTest::showsWhatThePainterWouldShow_data() {
  QTest::addColumn<QImage>("image");
  QTest::addColumn<QSize>("viewSize");
  QTest::newRow("difference picture, 160 x 120 BGR") << patterned(160, 120, QImage::Format_BGR888) << QSize(160, 120);
  QTest::newRow("small switches, 32 x 24 map") << patterned(32, 24, QImage::Format_Indexed8) << QSize(160, 120);
  QTest::newRow("large switches, 20 x 15 map") << patterned(20, 15, QImage::Format_Indexed8) << QSize(160, 120);
  // 160 / 7 is no whole number, so source columns cover unequal widths and the rounding at their
  // borders must match the painter's. The rows above it scale by whole factors: 1, 5 and 8.
  QTest::newRow("uneven stretch, 7 x 5 BGR") << patterned(7, 5, QImage::Format_BGR888) << QSize(160, 120);
  QTest::newRow("another format, 40 x 30 ARGB") << patterned(40, 30, QImage::Format_ARGB32) << QSize(160, 120);
}

void ViewBoxTest::showsWhatThePainterWouldShow() {
  QFETCH(QImage, image);
  QFETCH(QSize, viewSize);
  ViewBox view(nullptr);
  view.resize(viewSize);
  // Each format takes its own way into the view: indexed pixels need their colour table, BGR goes
  // in as a bare buffer, anything else as a QImage. The buffers belong to the local image, which
  // outlives the grab below.
  if (image.format() == QImage::Format_Indexed8) {
    QList<QRgb> colours = image.colorTable();
    view.showBuffer(image.bits(), image.width(), image.height(), image.bytesPerLine(), image.format(), &colours, 1);
  } else if (image.format() == QImage::Format_BGR888) {
    view.showBuffer(image.bits(), image.width(), image.height(), image.bytesPerLine(), image.format());
  } else {
    view.showImage(image);
  }
  const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(shown, painterReference(image, viewSize));
}

void ViewBoxTest::aFrameRepaintsNothingBeneathTheView() {
  QWidget window;
  window.resize(200, 200);
  auto* box = new QGroupBox("差分画像", &window);
  box->setGeometry(8, 0, 177, 193);
  auto* view = new ViewBox(box);
  view->setGeometry(8, 16, 160, 120);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QImage frame = patterned(160, 120, QImage::Format_BGR888);
  view->showBuffer(frame.bits(), 160, 120, frame.bytesPerLine(), frame.format());
  QCoreApplication::processEvents();

  // Installed only after the first frame and its pending events are done, so the paints caused by
  // showing the window are not counted.
  Counter boxPaints, viewPaints;
  box->installEventFilter(&boxPaints);
  view->installEventFilter(&viewPaints);
  for (int i = 0; i < 3; ++i) {
    // Inverting makes each frame differ from the one before it. repaint() paints at once, where
    // update() requests could merge into one, so three frames must give three paints of the view
    // and none of the group box.
    frame.invertPixels();
    view->showBuffer(frame.bits(), 160, 120, frame.bytesPerLine(), frame.format());
    view->repaint();
  }
  QCOMPARE(viewPaints.paints, 3);
  QCOMPARE(boxPaints.paints, 0);
  QCOMPARE(view->shown().pixel(0, 0), frame.pixel(0, 0));
}

void ViewBoxTest::isOpaqueBeforeTheFirstFrame() {
  ViewBox view(nullptr);
  view.resize(160, 120);
  QVERIFY(view.testAttribute(Qt::WA_OpaquePaintEvent));
  QPixmap pixmap(160, 120);
  // Starting from transparent pixels, a spot the view leaves unpainted would not have the
  // palette's window colour. An opaque widget has to cover its whole area itself, hence the checks
  // at the centre and in the last corner.
  pixmap.fill(Qt::transparent);
  view.render(&pixmap);
  const QImage shown = pixmap.toImage();
  QCOMPARE(shown.pixelColor(80, 60), view.palette().window().color());
  QCOMPARE(shown.pixelColor(159, 119), view.palette().window().color());
}

void ViewBoxTest::anUnchangedPictureIsNotRepainted() {
  ViewBox view(nullptr);
  view.resize(160, 120);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QImage map = patterned(32, 24, QImage::Format_Indexed8);
  const QList<QRgb> colours = map.colorTable();
  // Captures the map by reference, so each call passes the same buffer with whatever it holds by
  // then.
  const auto show = [&] { view.showBuffer(map.bits(), 32, 24, map.bytesPerLine(), map.format(), &colours, 1); };
  show();
  QCoreApplication::processEvents();
  Counter paints;
  view.installEventFilter(&paints);
  for (int i = 0; i < 3; ++i) {
    // Events are processed after every call, so a repaint requested by an unchanged picture would
    // be delivered and counted here.
    show();
    QCoreApplication::processEvents();
  }
  QCOMPARE(paints.paints, 0);
  // Only one byte changes, while size, stride and format stay the same. Cell (31, 23) is stretched
  // five times and covers x 155 to 159 and y 115 to 119, so the last view pixel must show its new
  // colour.
  map.scanLine(23)[31] ^= 1;  // one switch fades
  show();
  QCoreApplication::processEvents();
  QCOMPARE(paints.paints, 1);
  QCOMPARE(view.shown().pixel(159, 119), colours[map.scanLine(23)[31]] | 0xff000000u);
}

QTEST_MAIN(ViewBoxTest)
#include "ViewBoxTest.moc"
