/*
 * Two modal dialogs over the engine's capture source, built anew at each call from what the engine
 * reports. The format dialog collects a camera mode and an analysis rate and passes them on only
 * after OK. The adjustment dialog has no such step: each movement of a control goes to the engine
 * at once, and a refusal appears as text inside the dialog. Its exposure button changes controls
 * behind the widgets' backs, so the widgets are then reloaded from the engine without sending
 * anything back.
 */
#include "app/CaptureDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/Engine.h"

namespace quavomat::app {

void showFormatDialog(QWidget* parent, engine::Engine& engine) {
  QDialog dialog(parent);
  dialog.setObjectName("FormatDialog");
  dialog.setWindowTitle(QCoreApplication::translate("quavomat::app::TForm1", "ﾌｫｰﾏｯﾄ設定"));
  auto* layout = new QVBoxLayout(&dialog);
  const std::vector<capture::CameraMode> modes = engine.captureModes();
  const std::optional<capture::CameraMode> current = engine.captureMode();
  const auto found = current ? std::find(modes.begin(), modes.end(), *current) : modes.end();
  // The row of the mode in use, or -1 if the engine reports none or one outside the list; then no
  // row starts out selected. It is kept to tell afterwards whether the user chose another.
  const int currentRow = found == modes.end() ? -1 : static_cast<int>(found - modes.begin());
  QListWidget* list = nullptr;
  if (modes.empty()) {
    layout->addWidget(new QLabel(
        QCoreApplication::translate("quavomat::app::TForm1", "この入力には設定できる形式がありません。"), &dialog));
  } else {
    list = new QListWidget(&dialog);
    list->setObjectName("modes");
    // Rows follow the order of modes, so a row number is also an index into that vector when the
    // choice is applied.
    for (const capture::CameraMode& m : modes) list->addItem(QString::fromStdString(m.label()));
    list->setCurrentRow(currentRow);
    layout->addWidget(list);
  }
  // The fast camera: above 15 frames per second each frame is compared one 66 ms step back.
  QComboBox* rate = nullptr;
  // The rate box exists only together with the list, so the single test of list after the dialog
  // closes covers both pointers.
  if (list) {
    auto* rateRow = new QFormLayout;
    rate = new QComboBox(&dialog);
    rate->setObjectName("frameRate");
    for (const int fps : {15, 30, 60})
      rate->addItem(QCoreApplication::translate("quavomat::app::TForm1", "毎秒%1フレーム").arg(fps), fps);
    rate->setCurrentIndex(rate->findData(engine.framesPerSecond()));
    rate->setToolTip(QCoreApplication::translate(
        "quavomat::app::TForm1", "30・60では66ミリ秒前の画像と比べ、同じ動きで同じスイッチが早く鳴ります"
                                 "（30 and 60 compare with the picture 66 ms before: the same switches, sooner）"));
    rateRow->addRow(QCoreApplication::translate("quavomat::app::TForm1", "解析レート"), rate);
    layout->addLayout(rateRow);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted || !list) return;
  capture::CaptureError error;
  // Only differences are sent: OK without a change calls neither setter. The rate goes first, and
  // the mode is tried only if the rate was accepted, so at most one error is left to report.
  if (const int fps = rate->currentData().toInt(); fps != engine.framesPerSecond()) error = engine.setFramesPerSecond(fps);
  const int row = list->currentRow();
  if (error.ok() && row >= 0 && row != currentRow) error = engine.setCaptureMode(modes[static_cast<size_t>(row)]);
  if (!error.ok())
    QMessageBox::warning(parent, QCoreApplication::translate("quavomat::app::TForm1", "ﾌｫｰﾏｯﾄ設定"),
                         QString::fromStdString(error.message));
}

void showAdjustmentDialog(QWidget* parent, engine::Engine& engine) {
  QDialog dialog(parent);
  dialog.setObjectName("AdjustmentDialog");
  dialog.setWindowTitle(QCoreApplication::translate("quavomat::app::TForm1", "画像調整"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  // A snapshot for building the widgets; the exposure button asks the engine again for current
  // values.
  const std::vector<capture::CameraControl> controls = engine.captureControls();
  if (controls.empty())
    layout->addWidget(new QLabel(
        QCoreApplication::translate("quavomat::app::TForm1", "この入力には調整できる項目がありません。"), &dialog));
  // Each control's widget, so that a change made for the player (the exposure lock) shows.
  std::vector<std::pair<uint32_t, QWidget*>> widgets;
  // A change the camera refuses is said here, the latest one, rather than lost: a slider sends
  // many, and a box for each would stand in the player's way.
  auto* problem = new QLabel(&dialog);
  problem->setObjectName("AdjustmentProblem");
  problem->setWordWrap(true);
  problem->hide();
  // Copied into each handler below, holding the engine by reference and the label by pointer; both
  // outlast the handlers, which run only while the dialog is open. A successful change hides the
  // message of an earlier failure.
  const auto apply = [&engine, problem](uint32_t id, int32_t value) {
    const capture::CaptureError error = engine.setCaptureControl(id, value);
    problem->setVisible(!error.ok());
    if (!error.ok()) problem->setText(QString::fromStdString(error.message));
  };
  for (const capture::CameraControl& c : controls) {
    const QString name = QString::fromStdString(c.name);
    // Changes apply live, so the player sees their effect while the dialog is open.
    if (c.type == capture::CameraControl::Type::Menu) {
      auto* choice = new QComboBox(&dialog);
      // The camera's value travels as item data, so a menu whose values have gaps, say 1 and 3,
      // still sends the right one rather than the row number.
      for (const auto& [value, item] : c.menu) choice->addItem(QString::fromStdString(item), value);
      choice->setCurrentIndex(choice->findData(c.value));
      // The activated signal comes only from the user's choice, not from setCurrentIndex.
      QObject::connect(choice, &QComboBox::activated, &dialog,
                       [apply, id = c.id, choice](int i) { apply(id, choice->itemData(i).toInt()); });
      form->addRow(name, choice);
      widgets.emplace_back(c.id, choice);
    } else if (c.type == capture::CameraControl::Type::Boolean) {
      auto* box = new QCheckBox(&dialog);
      // Set before connecting, since toggled also fires for changes made by code and opening the
      // dialog would otherwise write to the camera.
      box->setChecked(c.value != 0);
      QObject::connect(box, &QCheckBox::toggled, &dialog,
                       [apply, id = c.id](bool on) { apply(id, on ? 1 : 0); });
      form->addRow(name, box);
      widgets.emplace_back(c.id, box);
    } else {
      auto* slider = new QSlider(Qt::Horizontal, &dialog);
      // The range must come before the value: a slider clamps to its current range, 0 to 99 by
      // default, so a value of 150 would be cut to 99. The signal is connected last for the same
      // reason as with the check box.
      slider->setRange(c.minimum, c.maximum);
      // A camera may report a step of 0, which would leave the arrow keys without effect; 1 is the
      // least used.
      slider->setSingleStep(std::max(c.step, 1));
      slider->setValue(c.value);
      QObject::connect(slider, &QSlider::valueChanged, &dialog,
                       [apply, id = c.id](int v) { apply(id, v); });
      form->addRow(name, slider);
      widgets.emplace_back(c.id, slider);
    }
  }
  if (capture::canLockExposure(controls)) {
    // Automatic exposure darkens the whole picture when something bright enters it, which
    // presses switches: one action fixes the exposure where it is now.
    auto* lock = new QPushButton(QCoreApplication::translate("quavomat::app::TForm1", "露出を固定"), &dialog);
    lock->setObjectName("lockExposure");
    // The list of widgets is complete by now and is captured by value; the copy holds the same
    // widget pointers, which the dialog owns.
    QObject::connect(lock, &QPushButton::clicked, &dialog, [&engine, &dialog, widgets] {
      // Works from freshly read controls, because the user may have moved some since the dialog
      // opened, and writes through the same engine call as the widgets do.
      const capture::CaptureError error = capture::lockExposure(
          engine.captureControls(),
          [&engine](uint32_t id, int32_t value) { return engine.setCaptureControl(id, value); }, engine.sourceName());
      if (!error.ok()) {
        QMessageBox::warning(&dialog, QCoreApplication::translate("quavomat::app::TForm1", "画像調整"),
                             QString::fromStdString(error.message));
        return;
      }
      // Locking may change more than one control, so the values are read once more and matched to
      // widgets by id.
      for (const capture::CameraControl& c : engine.captureControls())
        for (const auto& [id, widget] : widgets) {
          if (id != c.id) continue;
          // Without this, setChecked and setValue would fire their handlers and send the values
          // just read back to the camera.
          const QSignalBlocker quiet(widget);
          // Each widget is one of the three kinds, so just one of these casts succeeds.
          if (auto* choice = qobject_cast<QComboBox*>(widget)) choice->setCurrentIndex(choice->findData(c.value));
          if (auto* box = qobject_cast<QCheckBox*>(widget)) box->setChecked(c.value != 0);
          if (auto* slider = qobject_cast<QSlider*>(widget)) slider->setValue(c.value);
        }
    });
    layout->addWidget(lock);
  }
  // Created early because apply needs it, but placed here so that it appears below the controls.
  layout->addWidget(problem);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  // A Close button has the reject role, so it reports through rejected. The result of exec is not
  // needed, as changes have already been applied.
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.exec();
}

}  // namespace quavomat::app
