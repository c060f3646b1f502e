#pragma once
// The permanent parts of the status bar: a label that shows as much of its text as fits,
// eliding the middle, with the whole text in its tooltip. A temporary status message
// (a menu's hint, a passing report) never covers it.

#include <QLabel>
#include <QString>

namespace quavomat::app {

class StatusPart final : public QLabel {
 public:
  StatusPart(const char* name, int maximumWidth, QWidget* parent);

  void setFullText(const QString& text, const QString& toolTip = {});
  const QString& fullText() const { return full_; }
  // As wide as the whole text wants, up to the maximum; it gives way down to a few letters.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  int chrome() const;
  QString full_;
};

// How the window names an output: the built-in synthesiser, the virtual port, none, or a
// system port by its name.
QString outputDisplayName(const std::string& label);
// How the window names a source: a file or a sequence by its file name, others as given.
QString sourceDisplayName(const std::string& source);

}  // namespace quavomat::app
