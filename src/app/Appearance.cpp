/*
 * Builds the window's look from a zoom and a theme: a proxy style, a palette, the switch map's
 * colours, and the settings entries that carry both choices to the next start. The proxy style
 * wraps a new instance of the application's own style, enlarges a chosen set of its sizes, and in
 * the contrast theme paints check boxes and scroll bars itself. Saved texts go through the same
 * parsers as the command line, so an unknown entry falls back to zoom 1 or the light theme. Style,
 * palette and map colours are built separately and share the fixed values of ContrastColours.
 */
#include "app/Appearance.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QSettings>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace quavomat::app {

namespace {

constexpr const char* ZoomKey = "window/zoom";
constexpr const char* ThemeKey = "window/theme";

// QSettings can be neither copied nor moved, so a caller has to use the result directly or
// initialise its own variable straight from this call.
QSettings settings() { return QSettings("quavomat", "quavomat"); }

// Blends each colour channel linearly: level 0 gives from, level 15 gives to. The arithmetic is
// signed, so a channel may also fall. With green going from 114 to 255, level 5 gives 114 + 141 *
// 5 / 15 = 161. The result is opaque whatever alpha the inputs have.
QRgb mix(QRgb from, QRgb to, int level) {
  const auto channel = [&](int shift) {
    const int a = int((from >> shift) & 0xff), b = int((to >> shift) & 0xff);
    return uint32_t(a + (b - a) * level / 15) << shift;
  };
  return 0xff000000u | channel(16) | channel(8) | channel(0);
}

class WindowStyle final : public QProxyStyle {
 public:
  // The proxy takes ownership of the style it wraps, so it gets a fresh one created by name rather
  // than the instance the application is using.
  WindowStyle(double zoom, bool contrast)
      : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), zoom_(zoom), contrast_(contrast) {}

  // The style's own sizes in pixels grow with the zoom too: check boxes, scroll bar buttons, spacing.
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
      case PM_CheckBoxLabelSpacing:
      case PM_ScrollBarExtent:
      case PM_ScrollBarSliderMin:
      case PM_SmallIconSize:
      case PM_MenuHMargin:
      case PM_MenuVMargin:
      case PM_MenuBarItemSpacing:
      case PM_ButtonMargin:
        // Rounded to the nearest pixel: a base of 13 becomes 16 at zoom 1.25 and 26 at zoom 2.
        // Metrics outside this list keep the wrapped style's size.
        return static_cast<int>(std::lround(base * zoom_));
      default:
        return base;
    }
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorCheckBox && contrast_) {
      const QColor edge = option->state & State_Enabled ? Qt::white : QColor(170, 170, 170);
      // One pixel smaller each way, because drawRect with a one-pixel pen reaches one pixel past
      // the rectangle's width and height.
      const QRect r = option->rect.adjusted(0, 0, -1, -1);
      painter->fillRect(r, Qt::black);
      // The edge grows with the box but stays at least 2 pixels: a 13-pixel box leaves 12 / 7 = 1,
      // raised to 2, and a 26-pixel box leaves 25 / 7 = 3. The pen is centred on its path, hence
      // the inset by about half its width below.
      const int w = std::max(2, r.width() / 7);
      painter->setPen(QPen(edge, w));
      painter->drawRect(r.adjusted(w / 2, w / 2, -(w - 1) / 2, -(w - 1) / 2));
      // Insetting by twice the pen width keeps a black gap between the white edge and the filled
      // mark.
      if (option->state & State_On) painter->fillRect(r.adjusted(2 * w, 2 * w, -2 * w + 1, -2 * w + 1), QColor(ContrastColours::Focus));
      return;
    }
    // The window draws its own, wider focus frame.
    if (element == PE_FrameFocusRect && contrast_) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    // The cast gives null when the option is not a slider's; such a call goes to the wrapped
    // style, like other controls and themes.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar || !contrast_) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    const bool enabled = option->state & State_Enabled;
    const QColor edge = enabled ? Qt::white : QColor(170, 170, 170);
    // The painter belongs to the caller, so its pen, brush and antialiasing are put back at the
    // end.
    painter->save();
    painter->fillRect(option->rect, Qt::black);
    painter->setPen(edge);
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    const QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
    painter->fillRect(slider.adjusted(1, 1, -1, -1), enabled ? QColor(220, 220, 220) : QColor(110, 110, 110));
    // Switched on only after the frame and the slider, whose straight edges stay sharp; the
    // slanted sides of the arrows need it.
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(edge);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    // Each arrow has its base on the side facing the slider and its tip at the middle of the
    // opposite side, so the add-line arrow points right or down and the other left or up.
    for (const SubControl line : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
      const QRectF r = QRectF(subControlRect(control, option, line, widget)).adjusted(3, 3, -3, -3);
      const bool forward = line == SC_ScrollBarAddLine;
      QPolygonF arrow;
      if (horizontal)
        arrow << (forward ? r.topLeft() : r.topRight()) << (forward ? r.bottomLeft() : r.bottomRight())
              << QPointF(forward ? r.right() : r.left(), r.center().y());
      else
        arrow << (forward ? r.topLeft() : r.bottomLeft()) << (forward ? r.topRight() : r.bottomRight())
              << QPointF(r.center().x(), forward ? r.bottom() : r.top());
      painter->drawPolygon(arrow);
    }
    painter->restore();
  }

 private:
  double zoom_;
  bool contrast_;
};

}  // namespace

// Light and dark are the same to this style: only the zoom matters to them, and dark gets its
// colours from themePalette.
QStyle* newWindowStyle(double zoom, Theme theme) { return new WindowStyle(zoom, theme == Theme::Contrast); }

QString zoomText(double zoom) { return QString("%1 %").arg(qRound(zoom * 100)); }

// A missing, unreadable or unlisted value gives 1; an entry of 1.3, for example, is not rounded to
// 1.25.
double savedZoom() { return parseZoom(settings().value(ZoomKey).toString().toStdString()).value_or(1.0); }

void saveZoom(double zoom) {
  QSettings s = settings();
  // QString::number keeps six significant digits, enough for the listed zooms to come back
  // exactly, as parseZoom's comparison requires.
  s.setValue(ZoomKey, QString::number(zoom));
  s.sync();
}

Theme savedTheme() { return parseTheme(settings().value(ThemeKey).toString().toStdString()).value_or(Theme::Light); }

void saveTheme(Theme theme) {
  QSettings s = settings();
  s.setValue(ThemeKey, themeCode(theme));
  s.sync();
}

QPalette themePalette(Theme theme) {
  struct Roles {
    QColor window, base, alternate, text, button, highlight, highlightedText, disabled, link;
  };
  // Whatever is not contrast gets the dark colours here, light included, so a caller wanting the
  // light look must not apply this palette.
  const Roles r = theme == Theme::Contrast
                      ? Roles{Qt::black, Qt::black, QColor(24, 24, 24), Qt::white, Qt::black, QColor(ContrastColours::Focus),
                              Qt::black, QColor(170, 170, 170), QColor(0, 200, 255)}
                      : Roles{QColor(45, 45, 48), QColor(30, 30, 32), QColor(52, 52, 56), QColor(225, 225, 225),
                              QColor(60, 60, 64), QColor(42, 130, 218), Qt::white, QColor(128, 128, 128),
                              QColor(100, 170, 255)};
  QPalette p;
  p.setColor(QPalette::Window, r.window);
  p.setColor(QPalette::WindowText, r.text);
  p.setColor(QPalette::Base, r.base);
  p.setColor(QPalette::AlternateBase, r.alternate);
  p.setColor(QPalette::ToolTipBase, r.base);
  p.setColor(QPalette::ToolTipText, r.text);
  p.setColor(QPalette::PlaceholderText, r.disabled);
  p.setColor(QPalette::Text, r.text);
  p.setColor(QPalette::Button, r.button);
  p.setColor(QPalette::ButtonText, r.text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, r.highlight);
  p.setColor(QPalette::HighlightedText, r.highlightedText);
  p.setColor(QPalette::Link, r.link);
  // The bevels of buttons and frames: light and dark edges against the window colour.
  p.setColor(QPalette::Light, theme == Theme::Contrast ? Qt::white : r.button.lighter(150));
  // Contrast names its bevel colours outright, since lighter() multiplies the brightness and would
  // leave the black button black.
  p.setColor(QPalette::Midlight, theme == Theme::Contrast ? Qt::white : r.button.lighter(125));
  p.setColor(QPalette::Mid, theme == Theme::Contrast ? QColor(170, 170, 170) : r.button.darker(120));
  p.setColor(QPalette::Dark, theme == Theme::Contrast ? QColor(170, 170, 170) : r.button.darker(150));
  p.setColor(QPalette::Shadow, Qt::black);
  // Has to follow the calls above: setColor without a group sets the disabled group as well and
  // would overwrite these greys.
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, r.disabled);
  return p;
}

QList<QRgb> mapColours(Theme theme, const MapPalette& palette) {
  QList<QRgb> colours(palette.begin(), palette.end());
  if (theme != Theme::Contrast) return colours;
  using C = ContrastColours;
  // The calibration's tint (bit 4) is left out: in this theme every cell of a kind looks alike.
  for (int i = 0; i < 16; ++i)
    for (const int calibrated : {0, 16}) {
      // The low four bits of an index are the level, 64 marks a switch and 128 a selected one.
      // Index 69 (64 + 5) and its calibrated twin 85 both become red 85, green 161, blue 255.
      // Entries with bit 5 set, such as 32 to 63, are not written and keep the engine's colours.
      // The palette must reach at least index 159.
      colours[calibrated + i] = mix(0xff000000u, C::Trail, i);
      colours[64 + calibrated + i] = mix(C::Switch, C::Pressed, i);
      colours[128 + calibrated + i] = mix(C::Selected, C::SelectedPressed, i);
    }
  return colours;
}

}  // namespace quavomat::app
