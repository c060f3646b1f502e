#pragma once
// MIDI learn: pick a control (or the panic), press 学習, move a knob or press a pedal, and the
// binding is made; the list shows the whole map as incoming MIDI follows it, and 保存 writes it
// to a file of the player's choosing (which a saved instrument then names). Not modal: the
// performance, and the other remote changes, go on behind it. UI thread only.

#include <QDialog>

#include <functional>

#include "engine/MidiRemote.h"

class QComboBox;
class QListWidget;
class QPushButton;

namespace quavomat::app {

class MidiLearnDialog final : public QDialog {
 public:
  MidiLearnDialog(QWidget* parent, engine::MidiRemote& remote);
  ~MidiLearnDialog() override;

  // Where 保存 writes; default: a file dialog.
  std::function<QString()> chooseFile;
  // Told after the map has been saved under a new name.
  std::function<void()> onSaved;

  QComboBox* LearnTarget;   // the controls by their remote names, then "panic"
  QPushButton* LearnButton;
  QListWidget* LearnMap;    // one line per binding: "CC 20 ch 16 → threshold"
  QPushButton* LearnRemove;
  QPushButton* LearnSave;

  void showMap();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void startLearning();
  void stopLearning();
  void removeSelected();
  void save();
  engine::MidiRemote& remote_;
};

}  // namespace quavomat::app
