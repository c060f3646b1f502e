#pragma once
// The two capture dialogs: the capture mode ("ﾌｫｰﾏｯﾄ設定") and the picture adjustments
// ("画像調整"). Both are modal and return when the player closes them.

class QWidget;

namespace quavomat::engine {
class Engine;
}

namespace quavomat::app {

// The engine's input must be connected.
void showFormatDialog(QWidget* parent, engine::Engine& engine);
void showAdjustmentDialog(QWidget* parent, engine::Engine& engine);

}  // namespace quavomat::app
