#include "app/AboutBox.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/AppIcon.h"
#include "app/Version.h"

namespace quavomat::app {

namespace {
QLabel* label(QWidget* parent, const char* name, int x, int y, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->move(x, y);
  l->adjustSize();
  return l;
}
// Two one-pixel bevels: the outer one lowered (dark above and left, light below and right),
// the inner one raised (the other way round), as a panel set into the box.
class BevelPanel final : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const auto bevel = [&p](QRect r, const QColor& topLeft, const QColor& bottomRight) {
      p.setPen(topLeft);
      p.drawLine(r.topLeft(), r.topRight() - QPoint(1, 0));
      p.drawLine(r.topLeft(), r.bottomLeft() - QPoint(0, 1));
      p.setPen(bottomRight);
      p.drawLine(r.bottomLeft(), r.bottomRight());
      p.drawLine(r.topRight(), r.bottomRight());
    };
    bevel(rect(), dark, light);
    bevel(rect().adjusted(1, 1, -1, -1), light, dark);
  }
};

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutBox");
  setWindowTitle("バージョン情報");
  setFont(dialogFont());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(376, 135);
  setModal(true);

  Panel1 = new BevelPanel(this);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(8, 8, 361, 81);
  Panel1->setContentsMargins(2, 2, 2, 2);
  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName("ProgramIcon");
  ProgramIcon->setGeometry(16, 16, 33, 33);
  ProgramIcon->setScaledContents(true);
  ProductName = label(Panel1, "ProductName", 64, 16, "Quavomat");
  Version = label(Panel1, "Version", 120, 16, QString("V") + ShortVersion);
  // The name is wider in this font than the place the version starts at: a space between.
  const int afterName = ProductName->geometry().right() + 1 + ProductName->fontMetrics().horizontalAdvance(' ');
  if (Version->x() < afterName) Version->move(afterName, Version->y());
  Copyright = label(Panel1, "Copyright", 64, 32, "Copyright (C) 2026 the Quavomat developers");
  Comments = label(Panel1, "Comments", 64, 48, "このプログラムはフリーソフトです（MITライセンス）。");
  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(151, 100, 75, 25);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  setTabOrder(Panel1, OKButton);
  FormCreate();
}

void TAboutBox::FormCreate() { ProgramIcon->setPixmap(appIcon().pixmap(32, 32)); }

void TAboutBox::keyPressEvent(QKeyEvent* event) {
  // There is no cancel button, so Escape does not close the box.
  if (event->key() == Qt::Key_Escape) {
    // Returning here keeps the key from QDialog, whose own handler would reject the dialog on
    // Escape.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace quavomat::app
