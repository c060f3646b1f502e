<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>quavomat::app::MidiLearnDialog</name>
    <message>
        <source>MIDI学習</source>
        <translation>MIDI Learn</translation>
    </message>
    <message>
        <source>学習</source>
        <translation>Learn</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>保存…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>MIDIマップを保存</source>
        <translation>Save MIDI Map</translation>
    </message>
    <message>
        <source>MIDIマップ (*.json)</source>
        <translation>MIDI maps (*.json)</translation>
    </message>
    <message>
        <source>MIDIを待っています…</source>
        <translation>Waiting for MIDI…</translation>
    </message>
</context>
<context>
    <name>quavomat::app::ProjectorView</name>
    <message>
        <source>Quavomat - プロジェクター</source>
        <translation>Quavomat - Projector</translation>
    </message>
</context>
<context>
    <name>quavomat::app::SwitchDialog</name>
    <message>
        <source>このチャンネルには音色を送りません</source>
        <translation>No program is sent on this channel</translation>
    </message>
    <message>
        <source>チャンネル %1 の音色: %2</source>
        <translation>Channel %1 plays program %2</translation>
    </message>
    <message>
        <source>スイッチの設定 %1</source>
        <translation>Switch settings %1</translation>
    </message>
    <message>
        <source>試聴</source>
        <translation>Listen</translation>
    </message>
    <message>
        <source>音</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>チャンネル</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>ノート</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>コントロールチェンジ</source>
        <translation>Control change</translation>
    </message>
    <message>
        <source>送るもの</source>
        <translation>Sends</translation>
    </message>
    <message>
        <source>コントローラー番号</source>
        <translation>Controller</translation>
    </message>
    <message>
        <source>アタック</source>
        <translation>Attack</translation>
    </message>
    <message>
        <source>リリース</source>
        <translation>Release</translation>
    </message>
</context>
<context>
    <name>quavomat::app::TForm1</name>
    <message>
        <source>ﾌｫｰﾏｯﾄ設定</source>
        <translation>Video format</translation>
    </message>
    <message>
        <source>この入力には設定できる形式がありません。</source>
        <translation>This input has no formats to choose from.</translation>
    </message>
    <message>
        <source>画像調整</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>この入力には調整できる項目がありません。</source>
        <translation>This input has nothing to adjust.</translation>
    </message>
    <message>
        <source>露出を固定</source>
        <translation>Lock exposure</translation>
    </message>
    <message>
        <source>テストパターン</source>
        <translation>Test pattern</translation>
    </message>
    <message>
        <source>ファイルを開く…</source>
        <translation>Open file…</translation>
    </message>
    <message>
        <source>ファイルを開く</source>
        <translation>Open file</translation>
    </message>
    <message>
        <source>内蔵シンセ</source>
        <translation>Built-in synthesiser</translation>
    </message>
    <message>
        <source>仮想ポート</source>
        <translation>Virtual port</translation>
    </message>
    <message>
        <source>なし</source>
        <translation>None</translation>
    </message>
    <message>
        <source>%1秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>楽器%1：%2</source>
        <translation>Instrument %1: %2</translation>
    </message>
    <message>
        <source>最大 %1 %</source>
        <translation>max %1 %</translation>
    </message>
    <message>
        <source>保留 %1/秒</source>
        <translation>held %1/s</translation>
    </message>
    <message>
        <source>ノイズ較正: %1 / %2 マスのしきい値を上げました</source>
        <translation>Noise calibration: raised the threshold of %1 of %2 cells</translation>
    </message>
    <message>
        <source>ノイズ較正</source>
        <translation>Noise calibration</translation>
    </message>
    <message>
        <source>%1 秒間、カメラの前で動かずにいてください。</source>
        <translation>Keep still in front of the camera for %1 seconds.</translation>
    </message>
    <message>
        <source>シーンガードが2秒間すべてのフレームを止めています：画面全体が変わり続けています — ちらつく照明では？</source>
        <translation>the scene guard has held back every frame for 2 s: the picture keeps changing as a whole — a flickering lamp?</translation>
    </message>
    <message>
        <source>シーンガードがまたフレームを通しています</source>
        <translation>the scene guard lets frames through again</translation>
    </message>
    <message>
        <source>ノイズ較正が終わるはずの時から2秒たっても終わりません：学習するフレームが足りません</source>
        <translation>the noise calibration has not finished 2 s after it should have: too few frames have come in to learn from</translation>
    </message>
    <message>
        <source>スイッチの図か入力画像をドラッグして、鳴らない場所を描きます</source>
        <translation>Drag on the switch map or the picture to paint the places that never play</translation>
    </message>
    <message>
        <source>すべてのスイッチが鳴らない場所にあります：何も鳴りません</source>
        <translation>every switch lies on a cell that never plays: nothing will sound</translation>
    </message>
    <message>
        <source>ノイズ較正中…</source>
        <translation>Calibrating the noise…</translation>
    </message>
    <message>
        <source>楽器 %1 の変更を保存しますか?</source>
        <translation>Save the changes to the instrument %1?</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>保存しない</source>
        <translation>Discard</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>楽器%1の音色：%2 (instrument %1&apos;s program)</source>
        <translation>Instrument %1&apos;s program: %2</translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>入力</source>
        <translation>Input</translation>
    </message>
    <message>
        <source>MIDI出力</source>
        <translation>MIDI output</translation>
    </message>
    <message>
        <source>言語</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>ルーム</source>
        <translation>Room</translation>
    </message>
    <message>
        <source>シーンガード</source>
        <translation>Scene guard</translation>
    </message>
    <message>
        <source>ゆっくりした動きも拾う</source>
        <translation>Catch slow slides</translation>
    </message>
    <message>
        <source>鳴らない場所を描く</source>
        <translation>Paint places that never play</translation>
    </message>
    <message>
        <source>鳴らない場所をすべて消す</source>
        <translation>Clear the places that never play</translation>
    </message>
    <message>
        <source>部屋に合わせる</source>
        <translation>Suit a real room</translation>
    </message>
    <message>
        <source>ノイズ較正…</source>
        <translation>Noise calibration…</translation>
    </message>
    <message>
        <source>最も動いたマスのしきい値に対する割合、シーンガードが止めたフレーム (the strongest cell as a share of the threshold; frames the scene guard held back in the last second)</source>
        <translation>The strongest cell as a share of the threshold; frames the scene guard held back in the last second</translation>
    </message>
    <message>
        <source>入力画像</source>
        <translation>Input image</translation>
    </message>
    <message>
        <source>カメラの映像 (the camera&apos;s picture)</source>
        <translation>The camera&apos;s picture</translation>
    </message>
    <message>
        <source>入力の状態 (the input&apos;s state)</source>
        <translation>The input&apos;s state</translation>
    </message>
    <message>
        <source>映像の形式を選ぶ (choose the video format)</source>
        <translation>Choose the video format</translation>
    </message>
    <message>
        <source>明るさなどを調整する (adjust brightness, contrast and the like)</source>
        <translation>Picture settings: adjust brightness, contrast and the like</translation>
    </message>
    <message>
        <source>差分画像</source>
        <translation>Difference</translation>
    </message>
    <message>
        <source>前のフレームより暗くなった所 (where the picture darkened since the last frame)</source>
        <translation>Where the picture darkened since the last frame</translation>
    </message>
    <message>
        <source>しきい値：</source>
        <translation>Thresh.:</translation>
    </message>
    <message>
        <source>小さいほど小さな動きで鳴る (threshold: the lower, the smaller the motion that plays)</source>
        <translation>Threshold: the lower, the smaller the motion that plays a switch</translation>
    </message>
    <message>
        <source>処理速度：</source>
        <translation>Speed:</translation>
    </message>
    <message>
        <source>1フレームの解析にかかる時間 (milliseconds to analyse one frame)</source>
        <translation>Processing speed: milliseconds to analyse one frame</translation>
    </message>
    <message>
        <source>ms/フレーム</source>
        <translation>ms/frame</translation>
    </message>
    <message>
        <source>スイッチ</source>
        <translation>Switches</translation>
    </message>
    <message>
        <source>スイッチの配置と動き (the switches and the motion on them)</source>
        <translation>The switches and the motion on them</translation>
    </message>
    <message>
        <source>クリックでスイッチを選び、ドラッグで動かす (click to pick a switch, drag to move it)</source>
        <translation>Click to pick a switch, drag to move it</translation>
    </message>
    <message>
        <source>パターン</source>
        <translation>Pattern</translation>
    </message>
    <message>
        <source>スイッチの並べ方 (layout: 0 arc, 1 grid, 2 row, 3 two rows, 4 three rows, 5 columns, 6 five points, 7 scale, 8 drums)</source>
        <translation>Layout: 0 arc, 1 grid, 2 row, 3 two rows, 4 three rows, 5 columns, 6 five points, 7 scale, 8 drums</translation>
    </message>
    <message>
        <source>ﾎﾟｲﾝﾄNo.：</source>
        <translation>Point:</translation>
    </message>
    <message>
        <source>選んだスイッチ：楽器-番号 (the picked switch: instrument-number)</source>
        <translation>Point No.: the picked switch, instrument-number</translation>
    </message>
    <message>
        <source>残像の色</source>
        <translation>Trail</translation>
    </message>
    <message>
        <source>残像の色を選ぶ (choose the afterimage colour)</source>
        <translation>Afterimage colour: choose the colour of the cells that moved</translation>
    </message>
    <message>
        <source>楽器、コードと音の出し方 (the instruments, the chord and how notes sound)</source>
        <translation>The instruments, the chord and how notes sound</translation>
    </message>
    <message>
        <source>楽器1</source>
        <translation>Inst.1</translation>
    </message>
    <message>
        <source>楽器1の音色 (instrument 1&apos;s program)</source>
        <translation>Instrument 1&apos;s program</translation>
    </message>
    <message>
        <source>テスト</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>楽器1を試しに鳴らす (play instrument 1 to hear it)</source>
        <translation>Play instrument 1 to hear it</translation>
    </message>
    <message>
        <source>ランダム</source>
        <translation>Rand.</translation>
    </message>
    <message>
        <source>切替時間ごとに楽器をランダムに変える (change the instruments at random every switching time)</source>
        <translation>Random instruments: change the instruments at random every interval</translation>
    </message>
    <message>
        <source>楽器2</source>
        <translation>Inst.2</translation>
    </message>
    <message>
        <source>楽器2の音色 (instrument 2&apos;s program)</source>
        <translation>Instrument 2&apos;s program</translation>
    </message>
    <message>
        <source>楽器2を試しに鳴らす (play instrument 2 to hear it)</source>
        <translation>Play instrument 2 to hear it</translation>
    </message>
    <message>
        <source>楽器3</source>
        <translation>Inst.3</translation>
    </message>
    <message>
        <source>楽器3の音色 (instrument 3&apos;s program)</source>
        <translation>Instrument 3&apos;s program</translation>
    </message>
    <message>
        <source>楽器3を試しに鳴らす (play instrument 3 to hear it)</source>
        <translation>Play instrument 3 to hear it</translation>
    </message>
    <message>
        <source>コード</source>
        <translation>Chord</translation>
    </message>
    <message>
        <source>スイッチが鳴らすコード (the chord the switches play)</source>
        <translation>The chord the switches play</translation>
    </message>
    <message>
        <source>コードを鳴らす (play the chord)</source>
        <translation>Play the chord</translation>
    </message>
    <message>
        <source>切替時間ごとにコードをランダムに変える (change the chord at random every switching time)</source>
        <translation>Random chord: change the chord at random every interval</translation>
    </message>
    <message>
        <source>長さ</source>
        <translation>Len.</translation>
    </message>
    <message>
        <source>音の長さ（秒）(note length in seconds)</source>
        <translation>Length of the notes in seconds</translation>
    </message>
    <message>
        <source>強弱を付ける</source>
        <translation>Dynamics</translation>
    </message>
    <message>
        <source>動きが強いほど大きな音 (the stronger the motion, the louder)</source>
        <translation>Velocity by motion: the stronger the motion, the louder the note</translation>
    </message>
    <message>
        <source>小さいスイッチ</source>
        <translation>Small cells</translation>
    </message>
    <message>
        <source>小さいスイッチ 32×24、外すと大きいスイッチ 20×15 (small switches on 32 x 24 cells; off: large, 20 x 15)</source>
        <translation>Small switches on 32 x 24 cells; off: large switches on 20 x 15</translation>
    </message>
    <message>
        <source>1秒間に解析したフレーム / 届いたフレーム (frames analysed / frames delivered each second)</source>
        <translation>Frames analysed / frames delivered each second</translation>
    </message>
    <message>
        <source>切替時間</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>ランダムに変える間隔（秒）(seconds between random changes)</source>
        <translation>Interval: seconds between random changes</translation>
    </message>
    <message>
        <source>バージョン情報</source>
        <translation>About Quavomat</translation>
    </message>
    <message>
        <source>このプログラムはフリーソフトです（MITライセンス）。</source>
        <translation>This program is free software (MIT licence).</translation>
    </message>
    <message>
        <source>%1 — 2秒ごとに再試行</source>
        <translation>%1 — retrying every 2 s</translation>
    </message>
    <message>
        <source>無音</source>
        <translation>Silent</translation>
    </message>
    <message>
        <source>%1：MIDI出力を選んでいません</source>
        <translation>%1: no MIDI output is chosen</translation>
    </message>
    <message>
        <source>%1：音声デバイスがないため音が出ません</source>
        <translation>%1: no audio device, so nothing sounds</translation>
    </message>
    <message>
        <source>%1：切断</source>
        <translation>%1: lost</translation>
    </message>
    <message>
        <source>● 録音</source>
        <translation>● REC</translation>
    </message>
    <message>
        <source>録音中：%1</source>
        <translation>Recording: %1</translation>
    </message>
    <message>
        <source>全消音：%1音を止め、16チャンネルをリセットしました</source>
        <translation>Panic: %1 notes stopped, all 16 channels reset</translation>
    </message>
    <message>
        <source>全消音(&amp;P)</source>
        <translation>&amp;Panic</translation>
    </message>
    <message>
        <source>楽器を開く</source>
        <translation>Open Instrument</translation>
    </message>
    <message>
        <source>楽器 (*.json);;すべて (*)</source>
        <translation>Instruments (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>名前を付けて保存</source>
        <translation>Save Instrument As</translation>
    </message>
    <message>
        <source>楽器 (*.json)</source>
        <translation>Instruments (*.json)</translation>
    </message>
    <message>
        <source>楽器</source>
        <translation>Instrument</translation>
    </message>
    <message>
        <source>楽器を開く…</source>
        <translation>Open Instrument…</translation>
    </message>
    <message>
        <source>楽器を保存</source>
        <translation>Save Instrument</translation>
    </message>
    <message>
        <source>名前を付けて保存…</source>
        <translation>Save Instrument As…</translation>
    </message>
    <message>
        <source>スイッチの設定…</source>
        <translation>Switch Settings…</translation>
    </message>
    <message>
        <source>表示</source>
        <translation>View</translation>
    </message>
    <message>
        <source>プロジェクター</source>
        <translation>Projector</translation>
    </message>
    <message>
        <source>毎秒%1フレーム</source>
        <translation>%1 frames a second</translation>
    </message>
    <message>
        <source>30・60では66ミリ秒前の画像と比べ、同じ動きで同じスイッチが早く鳴ります（30 and 60 compare with the picture 66 ms before: the same switches, sooner）</source>
        <translation>At 30 and 60 each frame is compared with the picture 66 ms before it: the same motion plays the same switches, sooner</translation>
    </message>
    <message>
        <source>解析レート</source>
        <translation>Analysis rate</translation>
    </message>
    <message>
        <source>MIDI入力</source>
        <translation>MIDI input</translation>
    </message>
    <message>
        <source>MIDI学習…</source>
        <translation>MIDI Learn…</translation>
    </message>
    <message>
        <source>拡大</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>配色</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>ライト</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>ダーク</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>ハイコントラスト</source>
        <translation>High contrast</translation>
    </message>
    <message>
        <source>最近の楽器</source>
        <translation>Recent instruments</translation>
    </message>
    <message>
        <source>強弱のカーブ</source>
        <translation>Velocity curve</translation>
    </message>
    <message>
        <source>直線</source>
        <translation>Linear</translation>
    </message>
    <message>
        <source>やわらかい</source>
        <translation>Soft</translation>
    </message>
    <message>
        <source>かたい</source>
        <translation>Hard</translation>
    </message>
    <message>
        <source>範囲…</source>
        <translation>Range…</translation>
    </message>
</context>
<context>
    <name>quavomat::app::VelocityRangeDialog</name>
    <message>
        <source>強弱の範囲</source>
        <translation>Velocity range</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Maximum</translation>
    </message>
</context>
</TS>
