#pragma once
// Hand-made frames for the room tests: a grey room at 5-pixel cells (160 x 120, 32 x 24 cells;
// the picture is mirrored, so grid column c is pixel columns (31 - c) * 5 onwards), and the three
// switches those tests place.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/MotionAnalyser.h"
#include "core/Frame.h"
#include "layout/SwitchModel.h"
#include "midi/MidiOut.h"

namespace quavomat::test {

inline Frame uniform(uint8_t value) {
  Frame f(160, 120);
  for (int32_t y = 0; y < 120; ++y) std::fill_n(f.row(y), 160 * 3, value);
  return f;
}

// Darkens pixel columns [from, to) of grid cell (col, row) by perPixel, counted from the side
// a hand comes in (from the cell's left edge in the frame).
inline Frame darkenColumns(Frame f, int32_t col, int32_t row, int32_t from, int32_t to, int32_t perPixel) {
  const int32_t x0 = (31 - col) * 5;
  for (int32_t y = row * 5; y < row * 5 + 5; ++y)
    for (int32_t x = x0 + from; x < x0 + to; ++x)
      for (int ch = 0; ch < 3; ++ch) f.row(y)[3 * x + ch] = static_cast<uint8_t>(f.row(y)[3 * x + ch] - perPixel);
  return f;
}

// Darkens every pixel of grid cell (col, row) by perPixel.
inline Frame darkenCell(Frame f, int32_t col, int32_t row, int32_t perPixel) {
  return darkenColumns(std::move(f), col, row, 0, 5, perPixel);
}

// Darkens the cells of columns [col0, col1] and rows [row0, row1] by perPixel.
inline Frame darkenArea(Frame f, int32_t col0, int32_t col1, int32_t row0, int32_t row1, int32_t perPixel) {
  for (int32_t row = row0; row <= row1; ++row)
    for (int32_t col = col0; col <= col1; ++col) f = darkenCell(std::move(f), col, row, perPixel);
  return f;
}

// Scales pixel rows [from, to) by percent, up to full scale: an exposure step or a flicker band.
inline Frame scaleRows(Frame f, int32_t from, int32_t to, int32_t percent) {
  for (int32_t y = from; y < to; ++y)
    for (int32_t i = 0; i < 160 * 3; ++i) f.row(y)[i] = static_cast<uint8_t>(std::min(255, f.row(y)[i] * percent / 100));
  return f;
}

inline void placeSwitch(SwitchModel& model, int32_t index, int32_t col, int32_t row, int32_t note) {
  TSwitch& s = model.Switches[index];
  s.X = col;
  s.Y = row;
  s.Note = note;
  s.Channel = 0;
  model.CellMap[row][col] = index + 1;
}

// Switches 0, 1 and 2 (notes 3C, 3E and 40 in hex) at cells (3, 2), (17, 9) and (28, 20).
inline void placeRoomSwitches(SwitchModel& model) {
  placeSwitch(model, 0, 3, 2, 60);
  placeSwitch(model, 1, 17, 9, 62);
  placeSwitch(model, 2, 28, 20, 64);
}

// Plays frames through the analyser, each compared with the one before, stepMs apart, and returns
// the presses as "frame:note" (the note in hex, as sent). slideBack: the slide catch's older frame
// that many frames back (the first frame before that), or none.
inline std::vector<std::string> playPresses(MotionAnalyser& analyser, SwitchModel& model, AnalysisSettings& settings,
                                            midi::MidiOut& out, midi::RecordingSink& sent,
                                            const std::vector<Frame>& frames, int64_t stepMs = 66,
                                            size_t slideBack = 0) {
  std::vector<std::string> presses;
  for (size_t i = 1; i < frames.size(); ++i) {
    settings.SlideOld = slideBack > 0 ? frames[i >= slideBack ? i - slideBack : 0].view() : FrameView{};
    sent.clear();
    MotionAnalyser::CountDownNotes(model, out);
    analyser.AnalyseFrame(frames[i].view(), frames[i - 1].view(), model, settings, out);
    settings.FrameTimeMs += stepMs;
    for (const std::string& m : sent.texts())
      if (m.starts_with("90 ")) presses.push_back(std::to_string(i) + ":" + m.substr(3, 2));
  }
  return presses;
}

}  // namespace quavomat::test
