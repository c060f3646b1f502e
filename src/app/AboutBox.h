#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace quavomat::app {

// The version box: icon, name, version, copyright and remark. Created once, hidden, and
// shown modally on request; nothing is recreated between showings.
class TAboutBox final : public QDialog {
 public:
  explicit TAboutBox(QWidget* parent);

  QFrame* Panel1;
  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* Copyright;
  QLabel* Comments;
  QPushButton* OKButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
};

}  // namespace quavomat::app
