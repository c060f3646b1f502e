#pragma once
// The menu of the curves from the strength of a press to its velocity, used while
// "強弱を付ける" is on: linear (the program's own), soft, hard, and a range min..max, which
// asks for its bounds. The menu only chooses; `chosen` applies the choice. UI thread only.

#include <QDialog>
#include <QMenu>

#include <functional>

#include "analysis/Dynamics.h"

class QAction;
class QSpinBox;

namespace quavomat::app {

// The bounds of the range curve, 1..127 each; the lower one never above the upper.
class VelocityRangeDialog final : public QDialog {
 public:
  VelocityRangeDialog(QWidget* parent, int32_t minimum, int32_t maximum);
  QSpinBox* Minimum;
  QSpinBox* Maximum;
};

class VelocityCurveMenu final : public QMenu {
 public:
  // current: the curve in use, shown checked each time the menu opens.
  VelocityCurveMenu(QWidget* parent, std::function<VelocityCurve()> current,
                    std::function<void(const VelocityCurve&)> chosen);

  // The curve's action ("VelocityLinear", "VelocitySoft", "VelocityHard", "VelocityRange").
  QAction* action(VelocityShape shape) const;
  // The range's bounds dialog while it is open.
  VelocityRangeDialog* rangeDialog() const { return rangeDialog_; }

 private:
  void showCurrent();
  void choose(VelocityShape shape);

  std::function<VelocityCurve()> current_;
  std::function<void(const VelocityCurve&)> chosen_;
  QAction* actions_[4] = {};
  VelocityRangeDialog* rangeDialog_ = nullptr;
};

}  // namespace quavomat::app
