// AnalyseFrame on frames of any size, stride and content, a few frames in a row, with
// every kernel this CPU runs compared byte for byte against the plain one, also through the
// path the room guards take.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "analysis/MotionAnalyser.h"
#include "layout/Patterns.h"
#include "midi/MidiOut.h"
#include "support/SlideReference.h"

using namespace quavomat;

namespace {

constexpr AnalysisKernel kAllKernels[] = {AnalysisKernel::Reference, AnalysisKernel::Ssse3, AnalysisKernel::Avx2,
                                          AnalysisKernel::Avx512};

// One analyser with its own model and port, as the window holds them.
struct Lane {
  explicit Lane(AnalysisKernel kernel) : Lane(MotionAnalyser(kernel)) {}
  // The program's own choice of kernel for each cell size.
  Lane() : Lane(MotionAnalyser()) {}
  explicit Lane(MotionAnalyser&& chosen) : analyser(std::move(chosen)) {
    auto sink = std::make_unique<midi::RecordingSink>();
    sent = sink.get();
    out.setOutput(std::move(sink));
  }
  MotionAnalyser analyser;
  SwitchModel model;
  midi::MidiOut out;
  midi::RecordingSink* sent = nullptr;
};

// A frame of the given shape; its bytes repeat the fuzzer's bytes, so a short input can
// still fill a full-size frame. Exactly as large as the frame: the last row ends at its last
// pixel, so that a kernel reading one byte too far is caught.
std::vector<uint8_t> makePixels(FuzzedDataProvider& fdp, int32_t width, int32_t height, ptrdiff_t stride) {
  const size_t bytes = height > 0 ? static_cast<size_t>((height - 1) * stride + 3 * width) : 0;
  std::vector<uint8_t> pixels(bytes);
  const std::vector<uint8_t> seed = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 512));
  if (seed.empty()) return pixels;
  for (size_t at = 0; at < pixels.size(); at += seed.size())
    std::memcpy(pixels.data() + at, seed.data(), std::min(seed.size(), pixels.size() - at));
  return pixels;
}

void checkSame(const Lane& ref, const Lane& lane, int frame) {
  const char* name = MotionAnalyser::KernelName(lane.analyser.kernel(lane.model.CellSize));
  const Frame& a = ref.analyser.DiffBmp;
  const Frame& b = lane.analyser.DiffBmp;
  const size_t rowBytes = static_cast<size_t>(3 * a.width());
  for (int32_t y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.row(y), b.row(y), rowBytes) == 0) continue;
    size_t x = 0;
    while (a.row(y)[x] == b.row(y)[x]) ++x;
    FUZZ_CHECK(false, "%s: difference byte %zu of row %d, frame %d: %d, plain %d", name, x, y, frame, b.row(y)[x],
               a.row(y)[x]);
  }
  FUZZ_CHECK(ref.analyser.Level == lane.analyser.Level, "%s: afterimage levels differ at frame %d", name, frame);
  FUZZ_CHECK(ref.analyser.LastMaxSum == lane.analyser.LastMaxSum, "%s: strongest sum %d, plain %d at frame %d", name,
             lane.analyser.LastMaxSum, ref.analyser.LastMaxSum, frame);
  FUZZ_CHECK(ref.analyser.ColSum == lane.analyser.ColSum, "%s: cell sums differ at frame %d", name, frame);
  FUZZ_CHECK(ref.analyser.SlideSum == lane.analyser.SlideSum, "%s: slide sums differ at frame %d", name, frame);
  FUZZ_CHECK(ref.analyser.MapBmp.Pixels == lane.analyser.MapBmp.Pixels, "%s: switch map differs at frame %d", name,
             frame);
  FUZZ_CHECK(ref.sent->messages() == lane.sent->messages(), "%s: MIDI differs at frame %d (%zu vs %zu messages)", name,
             frame, lane.sent->messages().size(), ref.sent->messages().size());
  for (size_t i = 0; i < ref.model.Switches.size(); ++i)
    FUZZ_CHECK(ref.model.Switches[i] == lane.model.Switches[i], "%s: switch %zu differs at frame %d", name, i, frame);
}

void checkPlausible(const Lane& ref, const AnalysisSettings& settings) {
  const SwitchModel& m = ref.model;
  for (int32_t r = 0; r < m.GridH; ++r)
    for (int32_t c = 0; c < m.GridW; ++c) {
      const uint8_t level = ref.analyser.Level[r][c];
      FUZZ_CHECK(level <= FullLevel, "level %d at cell (%d, %d)", level, c, r);
    }
  for (const TSwitch& s : m.Switches)
    FUZZ_CHECK(s.Remain >= 0 && s.Remain <= settings.NoteLength, "Remain %d with note length %d", s.Remain,
               settings.NoteLength);
  for (const midi::ShortMessage message : ref.sent->messages()) {
    const unsigned status = midi::statusOf(message);
    const unsigned data1 = midi::data1Of(message);
    const unsigned data2 = midi::data2Of(message);
    FUZZ_CHECK(status >= 0x80 && data1 < 0x80 && data2 < 0x80, "message %s", midi::hexText(message).c_str());
    if ((status & 0xF0) == 0x90 && data2 != 0)
      FUZZ_CHECK(settings.Velocity ? (data2 >= 5 && data2 <= 125) : data2 == 96, "note-on velocity %u", data2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::vector<std::unique_ptr<Lane>> lanes;
  for (const AnalysisKernel k : kAllKernels)
    if (MotionAnalyser::KernelSupported(k)) lanes.push_back(std::make_unique<Lane>(k));
  lanes.push_back(std::make_unique<Lane>());
  // The same kernels with the scene guard at a share no frame reaches: every frame's sums are
  // taken before its cells are evaluated, and the result must still be the plain one.
  const size_t plainLanes = lanes.size();
  for (size_t i = 0; i < plainLanes; ++i) {
    lanes.push_back(std::make_unique<Lane>(
        MotionAnalyser(lanes[i]->analyser.kernel(5), lanes[i]->analyser.kernel(8))));
    lanes.back()->analyser.Guards.Scene = {.On = true, .SharePercent = 100};
  }
  // And both guards for real, with the slide catch comparing two frames back, checked for
  // plausibility: the calibration learns from the second frame and holds from the third. Every
  // kernel does the same beside the plain one and must agree with it in everything (the slide
  // catch takes the vector path of the kernel's instruction set), and the plain slide sums must
  // be those of the long way round.
  std::vector<std::unique_ptr<Lane>> guardedLanes;
  for (const AnalysisKernel k : kAllKernels)
    if (MotionAnalyser::KernelSupported(k)) guardedLanes.push_back(std::make_unique<Lane>(k));
  Lane& guarded = *guardedLanes.front();
  // And the room's measures, with the slide catch.
  Lane room(MotionAnalyser::FastestKernel());
  // And the presence of a hand against the room, with the size rule.
  Lane present(MotionAnalyser::FastestKernel());

  const bool small = fdp.ConsumeBool();
  const int32_t pattern = fdp.ConsumeIntegralInRange<int32_t>(0, PatternCount - 1);
  const int32_t chord = fdp.ConsumeIntegralInRange<int32_t>(0, 11);
  AnalysisSettings settings;
  settings.Threshold = fdp.ConsumeIntegralInRange<int32_t>(0, 255);
  settings.NoteLength = fdp.ConsumeIntegralInRange<int32_t>(1, 15);
  settings.Velocity = fdp.ConsumeBool();
  const SceneGuard scene{.On = true, .SharePercent = fdp.ConsumeIntegralInRange<int32_t>(1, 100)};
  for (auto& lane : guardedLanes) {
    lane->analyser.Guards.Scene = scene;
    lane->analyser.Guards.Calibration.start(0);
    lane->analyser.Guards.Slide.On = true;
  }
  room.analyser.Room.Settings = {.LightMatch = true, .MotionModel = true, .Rearm = true};
  room.analyser.Guards.Slide.On = true;
  present.analyser.Cover.On = true;
  present.analyser.Room.Settings.SizeRule = true;
  for (Lane* lane : [&] {
         std::vector<Lane*> all{&room, &present};
         for (auto& l : guardedLanes) all.push_back(l.get());
         for (auto& l : lanes) all.push_back(l.get());
         return all;
       }()) {
    lane->model.SetGridSize(small, lane->analyser.MapBmp);
    SetPattern(pattern, chord, lane->model, lane->out);
  }

  // Each frame is compared with the one before it, whose shape may differ.
  const int frames = fdp.ConsumeIntegralInRange<int>(1, 4);
  // The first frame is compared with the white bitmaps the window starts with.
  const Frame white(ViewWidth, ViewHeight);
  std::vector<uint8_t> oldPixels;
  std::vector<uint8_t> olderPixels;
  FrameView old = white.view();
  FrameView older = white.view();
  for (int frame = 0; frame < frames && fdp.remaining_bytes() > 0; ++frame) {
    const int32_t width = fdp.ConsumeIntegralInRange<int32_t>(0, 200);
    const int32_t height = fdp.ConsumeIntegralInRange<int32_t>(0, 150);
    const ptrdiff_t stride = 3 * width + fdp.ConsumeIntegralInRange<int32_t>(0, 70);
    std::vector<uint8_t> pixels = makePixels(fdp, width, height, stride);
    const FrameView cur{pixels.data(), width, height, stride};
    for (auto& lane : lanes) {
      lane->sent->clear();
      MotionAnalyser::CountDownNotes(lane->model, lane->out);
      lane->analyser.AnalyseFrame(cur, old, lane->model, settings, lane->out);
    }
    AnalysisSettings slide = settings;
    slide.SlideOld = older;
    for (Lane* lane : [&] {
           std::vector<Lane*> all{&room, &present};
           for (auto& l : guardedLanes) all.push_back(l.get());
           return all;
         }()) {
      lane->sent->clear();
      MotionAnalyser::CountDownNotes(lane->model, lane->out);
      lane->analyser.AnalyseFrame(cur, old, lane->model, slide, lane->out);
    }
    settings.FrameTimeMs += 66;
    checkPlausible(*lanes.front(), settings);
    checkPlausible(guarded, settings);
    checkPlausible(room, settings);
    checkPlausible(present, settings);
    for (size_t i = 1; i < guardedLanes.size(); ++i) checkSame(guarded, *guardedLanes[i], frame);
    {
      // When the slide catch compared this frame, its sums are the long way round's.
      const int32_t cellSize = guarded.model.CellSize;
      const int32_t W = std::min({ViewWidth, cur.width, old.width});
      const int32_t H = std::min({ViewHeight, cur.height, old.height});
      const int32_t bands = std::max(H, 0) / cellSize;
      if (older.data != nullptr && older.width >= W && older.height >= H && bands > 0) {
        const CellSums want =
            testing::referenceSlideSums(cur, older, W, bands, cellSize, guarded.model.GridW);
        for (int32_t r = 0; r < bands; ++r)
          for (int32_t c = 0; c < guarded.model.GridW; ++c)
            FUZZ_CHECK(guarded.analyser.SlideSum[r][c] == want[r][c], "slide sum of cell (%d, %d) %d, the long way %d, frame %d",
                       c, r, guarded.analyser.SlideSum[r][c], want[r][c], frame);
      }
    }
    for (size_t i = 1; i < lanes.size(); ++i) checkSame(*lanes.front(), *lanes[i], frame);
    olderPixels = std::move(oldPixels);
    older = old.data == white.data() ? white.view() : FrameView{olderPixels.data(), old.width, old.height, old.stride};
    oldPixels = std::move(pixels);
    old = {oldPixels.data(), width, height, stride};
  }
  return 0;
}
