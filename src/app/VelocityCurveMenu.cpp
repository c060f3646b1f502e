/*
 * Offers the velocity curves as an exclusive group of checkable actions and reports the user's
 * choice through a callback. The menu stores no curve of its own: it asks current_ whenever it
 * needs one, and the check mark follows that answer. Linear, soft and hard are reported at once,
 * while the range first opens a dialog for its bounds and is reported only if that is accepted.
 */
#include "app/VelocityCurveMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

#include <iterator>

namespace quavomat::app {

namespace {

struct CurveItem {
  VelocityShape shape;
  const char* objectName;
  const char* text;  // Japanese; windowTexts() gives it in the window's language
};
// An entry's position is also its index in actions_, which holds four; a new curve needs both
// enlarged.
constexpr CurveItem CurveItems[] = {
    {VelocityShape::Linear, "VelocityLinear", "直線"},
    {VelocityShape::Soft, "VelocitySoft", "やわらかい"},
    {VelocityShape::Hard, "VelocityHard", "かたい"},
    {VelocityShape::Range, "VelocityRange", "範囲…"},
};

QString text(const char* japanese) { return QCoreApplication::translate("quavomat::app::VelocityRangeDialog", japanese); }

}  // namespace

VelocityRangeDialog::VelocityRangeDialog(QWidget* parent, int32_t minimum, int32_t maximum) : QDialog(parent) {
  setObjectName("VelocityRangeDialog");
  setWindowTitle(text(QT_TRANSLATE_NOOP("quavomat::app::VelocityRangeDialog", "強弱の範囲")));
  Minimum = new QSpinBox(this);
  Minimum->setObjectName("VelocityMinimum");
  // Set before the value, because a spin box starts with the range 0 to 99 and would cut 127 down
  // to 99.
  Minimum->setRange(1, 127);
  Maximum = new QSpinBox(this);
  Maximum->setObjectName("VelocityMaximum");
  Maximum->setRange(1, 127);
  // Set before the connections below, so the caller must pass a minimum no greater than the
  // maximum.
  Minimum->setValue(minimum);
  Maximum->setValue(maximum);
  // Each bound holds the other back, so what the dialog shows is always a range.
  connect(Minimum, &QSpinBox::valueChanged, this, [this](int v) {
    // With 40 to 90 shown, raising the minimum to 100 lifts the maximum to 100; the other handler
    // then finds nothing to move and the exchange ends.
    if (Maximum->value() < v) Maximum->setValue(v);
  });
  connect(Maximum, &QSpinBox::valueChanged, this, [this](int v) {
    if (Minimum->value() > v) Minimum->setValue(v);
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("Buttons");
  auto* form = new QFormLayout(this);
  form->addRow(text(QT_TRANSLATE_NOOP("quavomat::app::VelocityRangeDialog", "最小")), Minimum);
  form->addRow(text(QT_TRANSLATE_NOOP("quavomat::app::VelocityRangeDialog", "最大")), Maximum);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Both callbacks must be callable: neither is tested, and current is already called in here by
// showCurrent().
VelocityCurveMenu::VelocityCurveMenu(QWidget* parent, std::function<VelocityCurve()> current,
                                     std::function<void(const VelocityCurve&)> chosen)
    : QMenu(parent), current_(std::move(current)), chosen_(std::move(chosen)) {
  setObjectName("VelocityCurveMenu");
  auto* group = new QActionGroup(this);
  for (size_t i = 0; i < std::size(CurveItems); ++i) {
    const CurveItem& item = CurveItems[i];
    QAction* a = addAction(QString::fromUtf8(item.text));
    a->setObjectName(item.objectName);
    a->setCheckable(true);
    group->addAction(a);
    // triggered, not toggled: showing the current curve must not choose it.
    connect(a, &QAction::triggered, this, [this, shape = item.shape] { choose(shape); });
    actions_[i] = a;
  }
  connect(this, &QMenu::aboutToShow, this, &VelocityCurveMenu::showCurrent);
  showCurrent();
}

// Gives nullptr for a shape that has no entry in CurveItems.
QAction* VelocityCurveMenu::action(VelocityShape shape) const {
  for (size_t i = 0; i < std::size(CurveItems); ++i)
    if (CurveItems[i].shape == shape) return actions_[i];
  return nullptr;
}

void VelocityCurveMenu::showCurrent() {
  if (QAction* a = action(current_().Shape)) a->setChecked(true);
}

void VelocityCurveMenu::choose(VelocityShape shape) {
  // Starting from the current curve keeps its Min and Max, so the range dialog can offer them
  // again later.
  VelocityCurve curve = current_();
  if (shape != VelocityShape::Range) {
    curve.Shape = shape;
    chosen_(curve);
    return;
  }
  // The range asks for its bounds first; until they are given the curve stays as it was.
  showCurrent();
  // One bounds dialog at a time: choosing the range again leaves the open one as it is.
  if (rangeDialog_) return;
  rangeDialog_ = new VelocityRangeDialog(parentWidget(), curve.Min, curve.Max);
  // Qt defers this deletion to the event loop, so the handler below can still read the spin boxes.
  rangeDialog_->setAttribute(Qt::WA_DeleteOnClose);
  connect(rangeDialog_, &QDialog::finished, this, [this](int result) {
    if (result == QDialog::Accepted)
      chosen_({.Shape = VelocityShape::Range, .Min = rangeDialog_->Minimum->value(), .Max = rangeDialog_->Maximum->value()});
    // Cleared before the dialog is deleted, so rangeDialog() never returns a dead pointer and the
    // range can be chosen again.
    rangeDialog_ = nullptr;
    showCurrent();
  });
  // Returns at once; the result arrives through finished.
  rangeDialog_->open();
}

}  // namespace quavomat::app
