#pragma once
// The two capture dialogs: the capture mode ("ﾌｫｰﾏｯﾄ設定") and the picture adjustments
// ("画像調整"). Both are modal and return when the player closes them.

class QWidget;

namespace quavomat::app {

class FrameInput;

void showFormatDialog(QWidget* parent, FrameInput& input);
void showAdjustmentDialog(QWidget* parent, FrameInput& input);

}  // namespace quavomat::app
