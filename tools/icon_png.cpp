// Draws the program's SVG icon as a PNG of a given size, for the hicolor sizes beside the SVG.
// The design is a grid of filled rectangles; each edge is rounded to whole pixels so that the
// small sizes stay as crisp as the large ones (a general SVG renderer blurs them at 16 and 48).
// Usage: icon_png ICON.svg SIZE OUT.png
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rect {
  double x, y, width, height;
  QColor fill;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "icon_png: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: icon_png ICON.svg SIZE OUT.png");
  const std::string svgPath = argv[1];
  const int size = std::atoi(argv[2]);
  if (size < 1 || size > 4096) return fail(std::string("'") + argv[2] + "' is not a size from 1 to 4096");

  QFile file(QString::fromStdString(svgPath));
  if (!file.open(QIODevice::ReadOnly)) return fail(svgPath + ": " + file.errorString().toStdString());
  QXmlStreamReader xml(&file);
  double unitsWide = 0, unitsHigh = 0;
  std::vector<Rect> rects;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const auto a = xml.attributes();
    if (xml.name() == u"svg") {
      unitsWide = a.value("width").toDouble();
      unitsHigh = a.value("height").toDouble();
    } else if (xml.name() == u"rect") {
      const QColor fill(a.value("fill").toString());
      if (!fill.isValid()) return fail(svgPath + ": a rect without a plain fill colour");
      rects.push_back({a.value("x").toDouble(), a.value("y").toDouble(), a.value("width").toDouble(),
                       a.value("height").toDouble(), fill});
    } else {
      // Anything else would be left out of the PNGs without a word.
      return fail(svgPath + ": <" + xml.name().toString().toStdString() + "> is not drawn here; only <rect>");
    }
  }
  if (xml.hasError()) return fail(svgPath + ": " + xml.errorString().toStdString());
  if (unitsWide <= 0 || unitsHigh <= 0 || rects.empty()) return fail(svgPath + ": no sized <svg> with rectangles");

  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  const auto px = [size](double units, double extent) { return static_cast<int>(std::lround(units * size / extent)); };
  for (const Rect& r : rects) {
    const int left = px(r.x, unitsWide), top = px(r.y, unitsHigh);
    painter.fillRect(left, top, px(r.x + r.width, unitsWide) - left, px(r.y + r.height, unitsHigh) - top, r.fill);
  }
  painter.end();
  if (!image.save(argv[3], "PNG")) return fail(std::string(argv[3]) + ": could not be written");
  return 0;
}
