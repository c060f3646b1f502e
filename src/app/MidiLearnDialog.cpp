/*
 * Lets the player bind incoming MIDI to a control or to the panic, and edit and save the resulting
 * map. The map itself belongs to the remote; the list is only a copy of it, redrawn after a
 * binding is learnt or removed. The learn button's checked state drives learning: checking it
 * starts a learn, and whatever unchecks it (a click, another target, a finished binding) goes
 * through the same cancelling path. Row numbers carry meaning in both lists, so their order must
 * stay that of the controls and of the bindings.
 */
#include "app/MidiLearnDialog.h"

#include <QComboBox>
#include <QEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/ControlNames.h"

namespace quavomat::app {

namespace {
// The class has no Q_OBJECT, so tr() would look in QDialog's context; the context is named here
// and must match the one in each QT_TRANSLATE_NOOP.
QString text(const char* japanese) { return QCoreApplication::translate("quavomat::app::MidiLearnDialog", japanese); }
constexpr const char* PanicName = "panic";

QString bindingText(const engine::MidiBinding& b) {
  QString line = QString::fromStdString(engine::triggerText(b)) + QString::fromUtf8(" → ");
  // A binding without a control is the panic.
  line += b.control ? QString::fromUtf8(engine::controlName(*b.control).data(), engine::controlName(*b.control).size())
                    : QString::fromLatin1(PanicName);
  if (b.value) line += QString(" = %1").arg(*b.value);
  return line;
}
}  // namespace

MidiLearnDialog::MidiLearnDialog(QWidget* parent, engine::MidiRemote& remote) : QDialog(parent), remote_(remote) {
  setObjectName("MidiLearnDialog");
  LearnTarget = new QComboBox(this);
  LearnTarget->setObjectName("LearnTarget");
  // Filled in enum order, so that a row's index is the control's value; startLearning casts it
  // back.
  for (size_t i = 0; i < engine::ControlCount; ++i) {
    const std::string_view name = engine::controlName(static_cast<engine::Control>(i));
    LearnTarget->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  LearnTarget->addItem(PanicName);
  LearnButton = new QPushButton(this);
  LearnButton->setObjectName("LearnButton");
  LearnButton->setCheckable(true);
  LearnMap = new QListWidget(this);
  LearnMap->setObjectName("LearnMap");
  LearnRemove = new QPushButton(this);
  LearnRemove->setObjectName("LearnRemove");
  LearnSave = new QPushButton(this);
  LearnSave->setObjectName("LearnSave");

  auto* top = new QHBoxLayout;
  top->addWidget(LearnTarget, 1);
  top->addWidget(LearnButton);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(LearnRemove);
  bottom->addStretch(1);
  bottom->addWidget(LearnSave);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(LearnMap, 1);
  layout->addLayout(bottom);

  connect(LearnButton, &QPushButton::toggled, this, [this](bool on) { on ? startLearning() : stopLearning(); });
  // A learn under way was for the former target, so it is ended rather than redirected.
  connect(LearnTarget, &QComboBox::currentIndexChanged, this, [this] { LearnButton->setChecked(false); });
  connect(LearnRemove, &QPushButton::clicked, this, &MidiLearnDialog::removeSelected);
  connect(LearnSave, &QPushButton::clicked, this, &MidiLearnDialog::save);
  chooseFile = [this] {
    return QFileDialog::getSaveFileName(this, text(QT_TRANSLATE_NOOP("quavomat::app::MidiLearnDialog", "MIDIマップを保存")),
                                        QFile::decodeName(remote_.mapFile().c_str()),
                                        text(QT_TRANSLATE_NOOP("quavomat::app::MidiLearnDialog", "MIDIマップ (*.json)")));
  };
  retranslate();
  showMap();
}

void MidiLearnDialog::retranslate() {
  setWindowTitle(text(QT_TRANSLATE_NOOP("quavomat::app::MidiLearnDialog", "MIDI学習")));
  LearnButton->setText(LearnButton->isChecked()
                           ? text(QT_TRANSLATE_NOOP("quavomat::app::MidiLearnDialog", "MIDIを待っています…"))
                           : text(QT_TRANSLATE_NOOP("quavomat::app::MidiLearnDialog", "学習")));
  LearnRemove->setText(text(QT_TRANSLATE_NOOP("quavomat::app::MidiLearnDialog", "削除")));
  LearnSave->setText(text(QT_TRANSLATE_NOOP("quavomat::app::MidiLearnDialog", "保存…")));
}

void MidiLearnDialog::changeEvent(QEvent* event) {
  // Installing a translator tells every window; the texts follow it.
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

// The callback handed to learn() captures this dialog and must not outlive it.
MidiLearnDialog::~MidiLearnDialog() { remote_.cancelLearn(); }

void MidiLearnDialog::showMap() {
  LearnMap->clear();
  for (const engine::MidiBinding& b : remote_.map().bindings) LearnMap->addItem(bindingText(b));
}

void MidiLearnDialog::startLearning() {
  const int index = LearnTarget->currentIndex();
  // The row after the last control, index ControlCount, is the panic and gives nullopt.
  const std::optional<engine::Control> control =
      index < static_cast<int>(engine::ControlCount) ? std::optional(static_cast<engine::Control>(index)) : std::nullopt;
  retranslate();
  remote_.learn(control, [this](const engine::MidiBinding& b) {
    showMap();
    // Redrawing cleared the selection, so the new binding's row is found again by its text; if
    // several rows read alike, the last is selected.
    for (int row = 0; row < LearnMap->count(); ++row)
      if (LearnMap->item(row)->text() == bindingText(b)) LearnMap->setCurrentRow(row);
    // This runs stopLearning, so cancelLearn is called from within the learn callback.
    LearnButton->setChecked(false);
  });
}

void MidiLearnDialog::stopLearning() {
  remote_.cancelLearn();
  retranslate();
}

void MidiLearnDialog::removeSelected() {
  const int row = LearnMap->currentRow();
  if (row < 0) return;
  engine::MidiMap map = remote_.map();
  // The list may be older than the map: with two bindings left, row 2 is out of range.
  if (row >= static_cast<int>(map.bindings.size())) return;
  map.bindings.erase(map.bindings.begin() + row);
  remote_.editMap(std::move(map));
  showMap();
}

void MidiLearnDialog::save() {
  // An unset chooseFile counts as a cancelled dialog.
  const QString path = chooseFile ? chooseFile() : QString();
  if (path.isEmpty()) return;
  if (const auto error = remote_.saveMap(QFile::encodeName(path).toStdString())) {
    // open() returns at once, so the box lives on the heap and deletes itself when closed.
    auto* box = new QMessageBox(QMessageBox::Warning, "Quavomat", QString::fromStdString(error->message), QMessageBox::Ok, this);
    box->setObjectName("LearnMessage");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return;
  }
  if (onSaved) onSaved();
}

}  // namespace quavomat::app
