// Plays a short synthetic clip (a dark blob crossing a bright room) through the analysis
// and prints every MIDI message the motion sends, frame by frame.
#include <cstdio>

#include "analysis/MotionAnalyser.h"
#include "midi/MidiOut.h"

namespace {

using namespace quavomat;

class PrintingSink final : public midi::MidiSink {
 public:
  void send(midi::ShortMessage message) override {
    std::printf("frame %3d  %s\n", frame, midi::hexText(message).c_str());
  }
  int frame = 0;
};

void drawScene(Frame& f, int32_t blobX) {
  for (int32_t y = 0; y < f.height(); ++y) {
    uint8_t* row = f.row(y);
    for (int32_t x = 0; x < f.width(); ++x) {
      const bool blob = (x - blobX) * (x - blobX) + (y - 60) * (y - 60) < 12 * 12;
      for (int ch = 0; ch < 3; ++ch) row[3 * x + ch] = blob ? 40 : 220;
    }
  }
}

}  // namespace

int main() {
  SwitchModel model;
  MotionAnalyser analyser;
  model.SetGridSize(true, analyser.MapBmp);
  // A row of 16 switches across the middle of the picture, C major upwards.
  static constexpr int32_t chord[] = {0, 4, 7};
  for (int32_t i = 0; i < 16; ++i) {
    TSwitch& s = model.Switches[i];
    s.X = 2 * i;
    s.Y = 12;
    s.Note = chord[i % 3] + (i / 3) * 12 + 36;
    model.CellMap[s.Y][s.X] = i + 1;
  }

  midi::MidiOut out;
  PrintingSink printer;
  out.addRecorder(printer);
  FramePair frames;
  const AnalysisSettings settings;
  drawScene(frames.Bmp[0], -100);  // an empty room before the clip starts
  for (int frame = 1; frame <= 40; ++frame) {
    printer.frame = frame;
    frames.Cur = 1 - frames.Cur;
    drawScene(frames.newest(), 4 * frame);
    MotionAnalyser::CountDownNotes(model, out);
    analyser.AnalyseFrame(frames.newest().view(), frames.previous().view(), model, settings, out);
  }
  out.removeRecorder(printer);
  return 0;
}
