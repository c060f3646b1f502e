/*
 * Holds the window's captions and tooltips in one table and writes them, translated, onto the
 * objects they belong to. The table is keyed by object name and keeps the Japanese source strings;
 * translation happens only when applyWindowTexts() walks it. Because each pass starts from the
 * source and not from what a widget shows, the function can run again after the language changes.
 * How a caption is set depends on the object's type, and a label is also resized to fit its new
 * text.
 */
#include "app/WindowTexts.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>

namespace quavomat::app {

// Each entry gives an object name, a caption and a tooltip. A nullptr leaves that property of the
// object as it is: ScrollBar5 gets only a tooltip, Exit1 only a caption. The names must match the
// objectName set where the object is made; VelocityLinear, for one, is set by VelocityCurveMenu,
// whose own Japanese caption is replaced here.
const std::vector<WindowText>& windowTexts() {
  // Built on the first call and shared from then on, which is why a reference can be returned.
  // QT_TRANSLATE_NOOP only marks a literal for Qt's extraction tool and yields it unchanged, so no
  // translation is frozen into the table. About is unmarked and so is not collected, though it
  // goes through the same lookup. An ampersand before a letter, as in (&X), makes that letter the
  // keyboard mnemonic and should survive translation.
  static const std::vector<WindowText> table = {
      {"Exit1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "終了(&X)"), nullptr},
      {"About1", "About", nullptr},
      {"InputMenu", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "入力"), nullptr},
      {"OutputMenu", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "MIDI出力"), nullptr},
      {"Panic1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "全消音(&P)"), nullptr},
      {"LanguageMenu", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "言語"), nullptr},
      {"RoomMenu", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ルーム"), nullptr},
      {"SceneGuard1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "シーンガード"), nullptr},
      {"SlideCatch1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ゆっくりした動きも拾う"), nullptr},
      {"Room1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "部屋に合わせる"), nullptr},
      {"Calibrate1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ノイズ較正…"), nullptr},
      {"MuteCells1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "鳴らない場所を描く"), nullptr},
      {"UnmuteAll1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "鳴らない場所をすべて消す"), nullptr},
      {"RoomStatus", nullptr,
       QT_TRANSLATE_NOOP("quavomat::app::TForm1",
                         "最も動いたマスのしきい値に対する割合、シーンガードが止めたフレーム (the strongest cell as a "
                         "share of the threshold; frames the scene guard held back in the last second)")},

      {"GroupBox1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "入力画像"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "カメラの映像 (the camera's picture)")},
      {"Label1", nullptr, QT_TRANSLATE_NOOP("quavomat::app::TForm1", "入力の状態 (the input's state)")},
      {"Button1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ﾌｫｰﾏｯﾄ設定"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "映像の形式を選ぶ (choose the video format)")},
      {"Button2", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "画像調整"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "明るさなどを調整する (adjust brightness, contrast and the like)")},

      {"GroupBox2", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "差分画像"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1",
                         "前のフレームより暗くなった所 (where the picture darkened since the last frame)")},
      {"Label4", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "しきい値："),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1",
                         "小さいほど小さな動きで鳴る (threshold: the lower, the smaller the motion that plays)")},
      {"ScrollBar5", nullptr,
       QT_TRANSLATE_NOOP("quavomat::app::TForm1",
                         "小さいほど小さな動きで鳴る (threshold: the lower, the smaller the motion that plays)")},
      {"Label10", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "処理速度："),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "1フレームの解析にかかる時間 (milliseconds to analyse one frame)")},
      {"Label9", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ms/フレーム"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "1フレームの解析にかかる時間 (milliseconds to analyse one frame)")},

      {"GroupBox3", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "スイッチ"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "スイッチの配置と動き (the switches and the motion on them)")},
      {"PaintBox2", nullptr,
       QT_TRANSLATE_NOOP("quavomat::app::TForm1",
                         "クリックでスイッチを選び、ドラッグで動かす (click to pick a switch, drag to move it)")},
      {"Label13", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "パターン"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1",
                         "スイッチの並べ方 (layout: 0 arc, 1 grid, 2 row, 3 two rows, 4 three rows, 5 columns, 6 five "
                         "points, 7 scale, 8 drums)")},
      {"ScrollBar4", nullptr,
       QT_TRANSLATE_NOOP("quavomat::app::TForm1",
                         "スイッチの並べ方 (layout: 0 arc, 1 grid, 2 row, 3 two rows, 4 three rows, 5 columns, 6 five "
                         "points, 7 scale, 8 drums)")},
      {"Label6", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ﾎﾟｲﾝﾄNo.："),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "選んだスイッチ：楽器-番号 (the picked switch: instrument-number)")},
      {"Button6", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "残像の色"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "残像の色を選ぶ (choose the afterimage colour)")},

      {"GroupBox4", nullptr,
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器、コードと音の出し方 (the instruments, the chord and how notes sound)")},
      {"Label70", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器1"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器1の音色 (instrument 1's program)")},
      {"Button3", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "テスト"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器1を試しに鳴らす (play instrument 1 to hear it)")},
      {"CheckBox1", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ランダム"),
       QT_TRANSLATE_NOOP(
           "quavomat::app::TForm1",
           "切替時間ごとに楽器をランダムに変える (change the instruments at random every switching time)")},
      {"Label15", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器2"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器2の音色 (instrument 2's program)")},
      {"Button4", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "テスト"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器2を試しに鳴らす (play instrument 2 to hear it)")},
      {"Label16", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器3"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器3の音色 (instrument 3's program)")},
      {"Button5", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "テスト"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器3を試しに鳴らす (play instrument 3 to hear it)")},
      {"Label3", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "コード"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "スイッチが鳴らすコード (the chord the switches play)")},
      {"sbCode", nullptr,
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "スイッチが鳴らすコード (the chord the switches play)")},
      {"btnCode", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "テスト"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "コードを鳴らす (play the chord)")},
      {"chkCode", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ランダム"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1",
                         "切替時間ごとにコードをランダムに変える (change the chord at random every switching time)")},
      {"Label5", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "長さ"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "音の長さ（秒）(note length in seconds)")},
      {"sbSustain", nullptr, QT_TRANSLATE_NOOP("quavomat::app::TForm1", "音の長さ（秒）(note length in seconds)")},
      {"chkVelocity", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "強弱を付ける"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "動きが強いほど大きな音 (the stronger the motion, the louder)")},
      {"CheckBox2", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "小さいスイッチ"),
       QT_TRANSLATE_NOOP(
           "quavomat::app::TForm1",
           "小さいスイッチ 32×24、外すと大きいスイッチ 20×15 (small switches on 32 x 24 cells; off: large, 20 x 15)")},
      {"lblFPS", nullptr,
       QT_TRANSLATE_NOOP("quavomat::app::TForm1",
                         "1秒間に解析したフレーム / 届いたフレーム (frames analysed / frames delivered each second)")},
      {"Label11", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "切替時間"),
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ランダムに変える間隔（秒）(seconds between random changes)")},
      {"sbRand", nullptr,
       QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ランダムに変える間隔（秒）(seconds between random changes)")},

      {"InstrumentMenu", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器"), nullptr},
      {"InstrumentOpen", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器を開く…"), nullptr},
      {"InstrumentSave", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "楽器を保存"), nullptr},
      {"InstrumentSaveAs", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "名前を付けて保存…"), nullptr},
      {"RecentInstruments", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "最近の楽器"), nullptr},
      {"SwitchSettings", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "スイッチの設定…"), nullptr},
      {"VelocityCurveMenu", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "強弱のカーブ"), nullptr},
      {"VelocityLinear", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "直線"), nullptr},
      {"VelocitySoft", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "やわらかい"), nullptr},
      {"VelocityHard", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "かたい"), nullptr},
      {"VelocityRange", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "範囲…"), nullptr},
      {"ViewMenu", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "表示"), nullptr},
      {"ProjectorShow", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "プロジェクター"), nullptr},
      {"ZoomMenu", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "拡大"), nullptr},
      {"ThemeMenu", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "配色"), nullptr},
      {"ThemeLight", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ライト"), nullptr},
      {"ThemeDark", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ダーク"), nullptr},
      {"ThemeContrast", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "ハイコントラスト"), nullptr},

      {"AboutBox", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "バージョン情報"), nullptr},
      {"Comments", QT_TRANSLATE_NOOP("quavomat::app::TForm1", "このプログラムはフリーソフトです（MITライセンス）。"), nullptr},
  };
  return table;
}

namespace {

// TextContext has to be the same context as in the table's marks; a string not found under it
// comes back as the Japanese source.
QString translated(const char* text) { return QCoreApplication::translate(TextContext, text); }

// Fits the label's width to its text, keeping its top and height. A right-aligned label grows to
// the left and any other to the right, so the edge the text is aligned to stays in place.
void setLabelText(QLabel& l, const QString& text) {
  // Taken before the geometry changes. QRect::right() is x + width - 1, hence the + 1 when the
  // left edge is computed: a label at x 100, 50 wide, has right 149, and with a new width of 70 it
  // moves to x 80 and still ends at 149.
  const int right = l.geometry().right();
  l.setText(text);
  // Must follow setText(), as the hint is computed from the new text. The floor of 1 keeps the
  // width positive whatever the hint says.
  const int width = std::max(l.sizeHint().width(), 1);
  if (l.alignment() & Qt::AlignRight)
    l.setGeometry(right - width + 1, l.y(), width, l.height());
  else
    l.resize(width, l.height());
}

}  // namespace

// Applies the whole table to root and everything below it. Names are searched at any depth and the
// first match is used, so a name from the table should occur once under a root.
void applyWindowTexts(QWidget& root) {
  for (const WindowText& entry : windowTexts()) {
    // findChild() looks only at descendants, so root is compared separately; otherwise an entry
    // naming the window itself would never be found.
    QObject* object = root.objectName() == entry.objectName ? &root : root.findChild<QObject*>(entry.objectName);
    // Not an error: a root need not contain every object in the table, and entries for others are
    // passed over.
    if (!object) continue;
    const QString text = entry.text ? translated(entry.text) : QString();
    // An action is a QObject but no widget, so it has to be handled before the widget cast below,
    // which would drop it. A tooltip in an action's entry would have no effect, since this branch
    // leaves the loop pass before tooltips are set.
    if (auto* action = qobject_cast<QAction*>(object)) {
      if (entry.text) action->setText(text);
      continue;
    }
    // A menu is a widget and, being a popup, also counts as a window. Without this earlier test it
    // would reach the last branch below and get a window title, while its title in the menu bar or
    // parent menu stayed unchanged. As with actions, a tooltip in its entry is not used.
    if (auto* menu = qobject_cast<QMenu*>(object)) {
      if (entry.text) menu->setTitle(text);
      continue;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    // Objects that are neither action, menu nor widget have nothing here to set.
    if (!widget) continue;
    // Comes before the caption test, so that entries with only a tooltip, such as Label1 or
    // PaintBox2, still get it.
    if (entry.toolTip) widget->setToolTip(translated(entry.toolTip));
    if (!entry.text) continue;
    // The specific types come first and the window test last, so a window title is set only on a
    // widget that is no label, button or group box. A widget matching none of these, such as a
    // scroll bar inside the window, would have its caption ignored. Labels go through
    // setLabelText() because a translation may be longer or shorter than the text it replaces; the
    // other types keep their size here.
    if (auto* label = qobject_cast<QLabel*>(widget))
      setLabelText(*label, text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
      button->setText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(widget))
      box->setTitle(text);
    else if (widget->isWindow())
      widget->setWindowTitle(text);
  }
}

}  // namespace quavomat::app
