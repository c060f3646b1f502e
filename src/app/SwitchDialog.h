#pragma once
// The settings of one switch: its note by name and octave (C-1 .. G9, shown as "C4 (60)"),
// its channel as the player counts it (1 .. 16; 0 .. 15 in the data), an audition of
// the choice, and whether it plays the note or sends a controller that follows the motion
// (its number and its attack and release in ms, editable only for a controller). The dialog only chooses; the window applies the choice when it is accepted.
// UI thread only.

#include <QDialog>

#include <cstdint>
#include <functional>

#include "layout/SwitchModel.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace quavomat::app {

class SwitchDialog final : public QDialog {
 public:
  // index: the switch (0 .. 47), shown as its point number; note 0 .. 127, channel 0 .. 15.
  SwitchDialog(QWidget* parent, int32_t index, int32_t note, int32_t channel);

  int32_t note() const;
  int32_t channel() const;  // 0 .. 15
  void setNote(int32_t note);
  void setChannel(int32_t channel);
  SwitchSend send() const;
  void setSend(const SwitchSend& send);

  // Plays the chosen note on the chosen channel (the window sends it and its note-off).
  std::function<void(int32_t note, int32_t channel)> audition;
  // The program the chosen channel gets with the switch on it, -1 for none (the window
  // answers from the instrument slots). Shown in ChannelProgram; set it, then call
  // showChannelProgram().
  std::function<int32_t(int32_t channel)> channelProgram;
  void showChannelProgram();

  QComboBox* NoteName;
  QSpinBox* Octave;
  QLabel* NoteText;
  QSpinBox* Channel;
  QLabel* ChannelProgram;
  QPushButton* Audition;
  QComboBox* SendMode;  // 0: the note, 1: a controller
  QSpinBox* Controller;
  QSpinBox* AttackMs;
  QSpinBox* ReleaseMs;

 private:
  void showNote();
  void showSendMode();
};

}  // namespace quavomat::app
