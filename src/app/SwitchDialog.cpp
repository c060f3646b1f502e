/*
 * Builds the dialog for one switch and keeps its controls consistent as the user edits them. The
 * note, channel and send settings live only in the controls: the getters compute them from there
 * and the setters write them back, clamping note and channel first. The constructor fills the
 * controls through those same setters and connects the change signals afterwards. Both callbacks
 * are optional and are tested before they are called.
 */
#include "app/SwitchDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

#include "layout/SwitchModel.h"
#include "layout/SwitchTable.h"

namespace quavomat::app {

namespace {
// The position is the note number modulo 12, so the list must start at C and keep its twelve
// entries in order: 61 % 12 = 1 gives C#.
constexpr const char* PitchNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr int LowestOctave = -1;
constexpr int HighestOctave = 9;
constexpr int TitleBarChrome = 160;  // the icon and three buttons of a common title bar, with margins
// The context here must equal the one in each QT_TRANSLATE_NOOP mark, or the lookup fails and the
// Japanese source text is shown.
QString text(const char* japanese) { return QCoreApplication::translate("quavomat::app::SwitchDialog", japanese); }
}  // namespace

SwitchDialog::SwitchDialog(QWidget* parent, int32_t index, int32_t note, int32_t channel) : QDialog(parent) {
  setObjectName("SwitchDialog");
  setWindowTitle(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "スイッチの設定 %1")).arg(QString::fromStdString(PointNumberText(index))));
  NoteName = new QComboBox(this);
  NoteName->setObjectName("NoteName");
  for (const char* name : PitchNames) NoteName->addItem(name);
  Octave = new QSpinBox(this);
  Octave->setObjectName("Octave");
  Octave->setRange(LowestOctave, HighestOctave);
  NoteText = new QLabel(this);
  NoteText->setObjectName("NoteText");
  Channel = new QSpinBox(this);
  Channel->setObjectName("Channel");
  // Counted from 1 for the player; channel() and setChannel() convert to and from the data's
  // 0-based number.
  Channel->setRange(1, ChannelCount);
  ChannelProgram = new QLabel(this);
  ChannelProgram->setObjectName("ChannelProgram");
  Audition = new QPushButton(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "試聴")), this);
  Audition->setObjectName("Audition");
  SendMode = new QComboBox(this);
  SendMode->setObjectName("SendMode");
  SendMode->addItem(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "ノート")));
  SendMode->addItem(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "コントロールチェンジ")));
  Controller = new QSpinBox(this);
  Controller->setObjectName("Controller");
  Controller->setRange(0, 127);
  const auto timeBox = [this](const char* name) {
    auto* box = new QSpinBox(this);
    box->setObjectName(name);
    box->setRange(0, MaxSmoothingMs);
    box->setSingleStep(10);
    box->setSuffix(" ms");
    return box;
  };
  AttackMs = timeBox("AttackMs");
  ReleaseMs = timeBox("ReleaseMs");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("Buttons");

  auto* noteRow = new QHBoxLayout;
  noteRow->addWidget(NoteName);
  noteRow->addWidget(Octave);
  noteRow->addWidget(NoteText);
  auto* form = new QFormLayout(this);
  form->addRow(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "音")), noteRow);
  form->addRow(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "チャンネル")), Channel);
  // The empty label keeps this row in the field column, under the channel it describes.
  form->addRow("", ChannelProgram);
  form->addRow("", Audition);
  form->addRow(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "送るもの")), SendMode);
  form->addRow(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "コントローラー番号")), Controller);
  form->addRow(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "アタック")), AttackMs);
  form->addRow(text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "リリース")), ReleaseMs);
  form->addRow(buttons);

  // The change signals are not connected yet, so setNote() and setSend() refresh their dependent
  // controls themselves. ChannelProgram stays empty until showChannelProgram() runs, since
  // channelProgram can only be set after construction.
  setNote(note);
  setChannel(channel);
  setSend({});
  connect(SendMode, &QComboBox::currentIndexChanged, this, &SwitchDialog::showSendMode);
  connect(NoteName, &QComboBox::currentIndexChanged, this, &SwitchDialog::showNote);
  connect(Octave, &QSpinBox::valueChanged, this, &SwitchDialog::showNote);
  connect(Channel, &QSpinBox::valueChanged, this, &SwitchDialog::showChannelProgram);
  connect(Audition, &QPushButton::clicked, this, [this] {
    // Without this->, the names would mean the constructor's parameters instead of the current
    // choice.
    if (audition) audition(this->note(), this->channel());
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A window manager elides a title wider than its window ("Switch … ngs 1-0"): room for the
  // title in a title bar's larger bold font, beside the icon and the bar's buttons.
  QFont titleFont = font();
  titleFont.setBold(true);
  // QFontInfo gives the pixel size in use even when the font was set in points, where
  // QFont::pixelSize() is -1. A 12 pixel font is measured at 15.
  titleFont.setPixelSize(QFontInfo(font()).pixelSize() * 5 / 4);
  setMinimumWidth(QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + TitleBarChrome);
}

// C4 is (4 + 1) * 12 + 0 = 60. The cap matters while octave 9 is paired with a name above G: B9
// would be 131.
int32_t SwitchDialog::note() const {
  return std::min((Octave->value() + 1) * 12 + NoteName->currentIndex(), HighestNote);
}

int32_t SwitchDialog::channel() const { return Channel->value() - 1; }

// 61 becomes octave 61 / 12 - 1 = 4 and name 61 % 12 = 1, C#.
void SwitchDialog::setNote(int32_t note) {
  note = std::clamp(note, LowestNote, HighestNote);
  // The octave first: with the name first, an octave 9 left from before could clip it.
  Octave->setValue(note / 12 - 1);
  NoteName->setCurrentIndex(note % 12);
  // Called directly because the controls emit no signal when their value stays the same.
  showNote();
}

void SwitchDialog::setChannel(int32_t channel) { Channel->setValue(std::clamp(channel, 0, ChannelCount - 1) + 1); }

SwitchSend SwitchDialog::send() const {
  // A note keeps no controller settings, so choosing the note again is no edit.
  if (SendMode->currentIndex() != 1) return {};
  return {.Mode = SendMode->currentIndex() == 1 ? SwitchMode::Controller : SwitchMode::Note,
          .Controller = Controller->value(), .AttackMs = AttackMs->value(), .ReleaseMs = ReleaseMs->value()};
}

void SwitchDialog::setSend(const SwitchSend& send) {
  Controller->setValue(send.Controller);
  AttackMs->setValue(send.AttackMs);
  ReleaseMs->setValue(send.ReleaseMs);
  SendMode->setCurrentIndex(send.controller() ? 1 : 0);
  showSendMode();
}

// The boxes are disabled but keep their values, so going back to the controller brings its
// settings back.
void SwitchDialog::showSendMode() {
  const bool controller = SendMode->currentIndex() == 1;
  for (QSpinBox* box : {Controller, AttackMs, ReleaseMs}) box->setEnabled(controller);
}

void SwitchDialog::showChannelProgram() {
  // With no callback set, the label reads as for a channel that gets no program.
  const int32_t program = channelProgram ? channelProgram(channel()) : -1;
  ChannelProgram->setText(
      program < 0 ? text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "このチャンネルには音色を送りません"))
                  : text(QT_TRANSLATE_NOOP("quavomat::app::SwitchDialog", "チャンネル %1 の音色: %2"))
                        .arg(channel() + 1)
                        .arg(program));
}

void SwitchDialog::showNote() {
  // Octave 9 ends at G; a name beyond it there becomes G, so the controls show what plays.
  if ((Octave->value() + 1) * 12 + NoteName->currentIndex() > HighestNote) {
    // The signal's nested call finds exactly 127 and writes the label, so this outer call has
    // nothing left to do.
    NoteName->setCurrentIndex(HighestNote % 12);  // runs showNote again
    return;
  }
  // Qualified because the member NoteText, a label, hides the function of that name.
  NoteText->setText(QString::fromStdString(quavomat::NoteText(note())));
}

}  // namespace quavomat::app
