#include "app/CaptureDialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSlider>
#include <QVBoxLayout>

#include "app/FrameInput.h"

namespace quavomat::app {

void showFormatDialog(QWidget* parent, FrameInput& input) {
  QDialog dialog(parent);
  dialog.setObjectName("FormatDialog");
  dialog.setWindowTitle("ﾌｫｰﾏｯﾄ設定");
  auto* layout = new QVBoxLayout(&dialog);
  const std::vector<CaptureModeInfo> modes = input.modes();
  QListWidget* list = nullptr;
  if (modes.empty()) {
    layout->addWidget(new QLabel("この入力には設定できる形式がありません。", &dialog));
  } else {
    list = new QListWidget(&dialog);
    list->setObjectName("modes");
    for (const CaptureModeInfo& m : modes) list->addItem(QString::fromStdString(m.text));
    list->setCurrentRow(input.currentMode());
    layout->addWidget(list);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted || !list) return;
  const int row = list->currentRow();
  if (row < 0 || row == input.currentMode()) return;
  const std::string error = input.setMode(row);
  if (!error.empty()) QMessageBox::warning(parent, "ﾌｫｰﾏｯﾄ設定", QString::fromStdString(error));
}

void showAdjustmentDialog(QWidget* parent, FrameInput& input) {
  QDialog dialog(parent);
  dialog.setObjectName("AdjustmentDialog");
  dialog.setWindowTitle("画像調整");
  auto* layout = new QVBoxLayout(&dialog);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  const std::vector<CaptureControlInfo> controls = input.controls();
  if (controls.empty()) layout->addWidget(new QLabel("この入力には調整できる項目がありません。", &dialog));
  for (const CaptureControlInfo& c : controls) {
    const QString name = QString::fromStdString(c.name);
    // Changes apply live, so the player sees their effect while the dialog is open.
    if (c.isToggle) {
      auto* box = new QCheckBox(&dialog);
      box->setChecked(c.value != 0);
      QObject::connect(box, &QCheckBox::toggled, &dialog,
                       [&input, id = c.id](bool on) { input.setControl(id, on ? 1 : 0); });
      form->addRow(name, box);
    } else {
      auto* slider = new QSlider(Qt::Horizontal, &dialog);
      slider->setRange(c.minimum, c.maximum);
      slider->setSingleStep(std::max(c.step, 1));
      slider->setValue(c.value);
      QObject::connect(slider, &QSlider::valueChanged, &dialog,
                       [&input, id = c.id](int v) { input.setControl(id, v); });
      form->addRow(name, slider);
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.exec();
}

}  // namespace quavomat::app
