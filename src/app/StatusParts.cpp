#include "app/StatusParts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace quavomat::app {

StatusPart::StatusPart(const char* name, int maximumWidth, QWidget* parent) : QLabel(parent) {
  setObjectName(name);
  setMaximumWidth(maximumWidth);
  setTextFormat(Qt::PlainText);
  setContentsMargins(8, 0, 0, 0);  // apart from the part before it
}

void StatusPart::setFullText(const QString& text, const QString& toolTip) {
  full_ = text;
  setToolTip(toolTip.isEmpty() ? text : toolTip);
  updateGeometry();
  elide();
}

QSize StatusPart::sizeHint() const {
  const int wanted = fontMetrics().horizontalAdvance(full_) + chrome();
  return {std::min(wanted, maximumWidth()), QLabel::sizeHint().height()};
}

QSize StatusPart::minimumSizeHint() const {
  return {std::min(sizeHint().width(), fontMetrics().horizontalAdvance("…") * 4), QLabel::minimumSizeHint().height()};
}

void StatusPart::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void StatusPart::elide() {
  // Before the status bar has laid it out, the part may take what it asks for.
  const int room = (isVisible() ? width() : sizeHint().width()) - chrome();
  // elidedText measures a little differently from horizontalAdvance: what fits is kept whole.
  setText(fontMetrics().horizontalAdvance(full_) <= room ? full_
                                                         : fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(room, 0)));
}

int StatusPart::chrome() const {
  // The frame, the margins, and a pixel either side for the rounding of glyph advances.
  const QMargins m = contentsMargins();
  return 2 * frameWidth() + m.left() + m.right() + 2 * margin() + 2;
}

QString outputDisplayName(const std::string& label) {
  if (label == "synth") return QCoreApplication::translate("quavomat::app::TForm1", "内蔵シンセ");
  if (label == "virtual") return QCoreApplication::translate("quavomat::app::TForm1", "仮想ポート");
  if (label == "none" || label.empty()) return QCoreApplication::translate("quavomat::app::TForm1", "なし");
  return QString::fromStdString(label);
}

QString sourceDisplayName(const std::string& source) {
  // As messages name a camera: "camera /dev/video2".
  if (source.rfind("camera:", 0) == 0) return QString::fromStdString("camera " + source.substr(7));
  if (source == "camera" || source == "test") return QString::fromStdString(source);
  return QFileInfo(QFile::decodeName(source.c_str())).fileName();
}

}  // namespace quavomat::app
