// Every vector kernel against the plain one: two analysers fed the same frames must agree
// on every byte of the difference image, the sums, the levels, the map, the switch records
// and every MIDI message, on random scenes and on the shapes vector code gets wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/MotionAnalyser.h"
#include "midi/MidiOut.h"

namespace quavomat {

// Plays generated frame pairs through two analysers, the reference and the one under test, and
// compares their whole visible state after each pair. A Case fixes shapes, content and settings.
// From one seeded generator come the switch layout and the frames, so a failing case repeats
// exactly. The layout is made once on the reference twin and copied to the other, since both must
// start equal. For each pair the recorder is cleared and the notes are counted down before the
// analysis. The remaining tests cover how a kernel is chosen: by name, by environment variable and
// by cell size.
void PrintTo(AnalysisKernel kernel, std::ostream* os) { *os << MotionAnalyser::KernelName(kernel); }

namespace {

// A frame over exactly the bytes it needs, with any row stride: a vector load past the
// last pixel of the last row leaves the allocation, which ASan reports.
struct RawFrame {
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;
  std::vector<uint8_t> bytes;

  // The last row carries no pad, so the buffer ends at its last pixel. A 5 x 120 frame with pad 2
  // has stride 17 and 17 * 119 + 15 = 2038 bytes. Height 0 is handled apart because stride * (h -
  // 1) would be negative there.
  RawFrame(int32_t w, int32_t h, int32_t rowPad) : width(w), height(h), stride(3 * w + rowPad) {
    bytes.resize(h == 0 ? 0 : static_cast<size_t>(stride * (h - 1) + 3 * w));
  }
  uint8_t* row(int32_t y) { return bytes.data() + y * stride; }
  // The view borrows the buffer, so the RawFrame must outlive each use of it.
  FrameView view() const { return {bytes.data(), width, height, stride}; }
};

enum class Content {
  Scene,     // a textured picture with motion of random strength here and there
  Sparse,    // a still picture with a few single pixels darkened or brightened
  Uniform,   // whole frames of one value: white, black, back to white, grey steps
};

struct Shape {
  int32_t width;
  int32_t height;
  int32_t rowPad;  // stride - 3 * width
};

struct Case {
  const char* name;
  std::vector<Shape> shapes;  // frame i has shapes[i % size]; the used size is the smaller of two
  Content content;
  int32_t threshold;
  bool velocity;
};

const Shape Normal{160, 120, 0};

// Widths 160 down to 0, one per frame, so each used width follows a wider one.
std::vector<Shape> sweep() {
  std::vector<Shape> shapes;
  // Height and pad vary on different periods, so they combine differently along the way: width 160
  // gets ViewHeight - 7 and pad 0, width 159 gets ViewHeight - 6 and pad 4.
  for (int32_t w = ViewWidth; w >= 0; --w) shapes.push_back({w, ViewHeight - w % 9, w % 5});
  return shapes;
}

// The position in this table seeds the generator in the tests, so inserting or moving an entry
// changes the random scenes of those after it. The grid-change test also takes its frames from
// entry 0.
const Case Cases[] = {
    {"random scenes", {Normal, Normal}, Content::Scene, 30, true},
    {"random scenes, fixed velocity", {Normal, Normal}, Content::Scene, 12, false},
    {"threshold 0 on single pixels", {Normal, Normal}, Content::Sparse, 0, true},
    {"threshold 255", {Normal, Normal}, Content::Scene, 255, true},
    {"white, black, brightening, grey", {Normal, Normal}, Content::Uniform, 30, true},
    {"uniform frames at threshold 0", {Normal, Normal}, Content::Uniform, 0, false},
    {"padded rows", {{160, 120, 1}, {160, 120, 7}}, Content::Scene, 20, true},
    {"wide stride", {{160, 120, 333}, {160, 120, 0}}, Content::Scene, 20, true},
    {"large frames", {{320, 240, 0}, {321, 241, 3}}, Content::Scene, 25, true},
    {"one pixel wide", {{1, 120, 0}, {1, 120, 1}}, Content::Scene, 5, true},
    {"narrower than a vector", {{5, 120, 2}, {7, 120, 0}}, Content::Scene, 5, true},
    {"just over a vector", {{17, 30, 0}, {22, 30, 1}}, Content::Scene, 10, true},
    {"half width", {{80, 120, 0}, {80, 120, 0}}, Content::Scene, 20, true},
    {"odd widths", {{93, 77, 3}, {131, 64, 2}}, Content::Scene, 15, true},
    {"one short of full width", {{159, 120, 1}, {159, 120, 0}}, Content::Scene, 20, true},
    {"rows not a multiple of the cell", {{160, 118, 0}, {160, 119, 0}}, Content::Scene, 20, true},
    {"shorter than a band", {{160, 4, 0}, {160, 1, 0}}, Content::Scene, 0, true},
    {"narrow and short", {{33, 11, 1}, {41, 13, 5}}, Content::Sparse, 0, true},
    {"zero width", {{0, 120, 4}, {160, 120, 0}}, Content::Uniform, 0, true},
    {"every width and changing heights", sweep(), Content::Scene, 10, true},
};

// Saturates instead of wrapping: 240 + 30 gives 255, where the cast alone would give 14 and turn a
// brightening into a strong darkening.
uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

std::vector<RawFrame> makeFrames(const Case& c, std::mt19937& rng) {
  // One frame more than there are shapes, so the last shape is also followed by the first: the
  // sweep ends with a 160-wide frame after the empty one. At least ten frames give nine pairs.
  const int32_t count = std::max(10, static_cast<int32_t>(c.shapes.size()) + 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> strength(0, 5);
  // The index is built from the 6-pixel block, the frame number and a draw that adds 1 for about
  // one pixel in six. At x = 12, y = 6, frame 1 it is 14 + 13 + 5 = 32, and 32 % 6 = 2 picks 9;
  // with the extra 1 it picks 30.
  const int steps[] = {0, 2, 9, 30, 90, 255};
  // Consecutive values give a full darkening, no change, a full brightening, drops of 127, 1 and
  // 96, and a rise of 224. The drop from 128 to 127 is the smallest motion there is, which matters
  // at threshold 0.
  const uint8_t uniformValues[] = {255, 0, 0, 255, 128, 127, 31, 255};
  std::vector<RawFrame> frames;
  int32_t widest = 0;
  int32_t tallest = 0;
  for (const Shape& s : c.shapes) {
    widest = std::max(widest, s.width);
    tallest = std::max(tallest, s.height);
  }
  // Takes the largest width and height separately, so a frame of any shape in the case finds a
  // base pixel under each of its own: 33 x 11 and 41 x 13 share a 41 x 13 picture.
  RawFrame still(widest, tallest, 0);
  for (uint8_t& b : still.bytes) b = static_cast<uint8_t>(byte(rng));
  for (int32_t i = 0; i < count; ++i) {
    const Shape& s = c.shapes[static_cast<size_t>(i) % c.shapes.size()];
    RawFrame f(s.width, s.height, s.rowPad);
    // Random pads differ from frame to frame, so a kernel that counted them as pixels would find
    // motion the reference does not.
    for (uint8_t& b : f.bytes) b = static_cast<uint8_t>(byte(rng));  // the row pads too
    for (int32_t y = 0; y < s.height; ++y) {
      uint8_t* row = f.row(y);
      const uint8_t* base = still.row(y);
      for (int32_t x = 0; x < s.width; ++x) {
        // Motion strength changes every 6 x 6 pixels, so cells of both sizes mix quiet,
        // near-threshold and busy pixels.
        const int amount = steps[(x / 6 * 7 + y / 6 * 13 + i * 5 + strength(rng) / 5) % 6];
        for (int ch = 0; ch < 3; ++ch) {
          uint8_t& p = row[3 * x + ch];
          switch (c.content) {
            case Content::Scene:
              // Each frame strays from the same still picture and not from the frame before, so
              // the scene does not drift; two neighbouring frames can differ by the sum of their
              // two amounts.
              p = clampByte(base[3 * x + ch] + std::uniform_int_distribution<int>(-amount, amount)(rng));
              break;
            case Content::Sparse:
              // The draw is made per channel and succeeds for 3 values in 256, so a changed pixel
              // usually differs in one colour only.
              p = byte(rng) < 3 ? static_cast<uint8_t>(byte(rng)) : base[3 * x + ch];
              break;
            case Content::Uniform:
              p = uniformValues[i % 8];
              break;
          }
        }
      }
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

// One analyser with its own model and MIDI recorder.
struct Twin {
  explicit Twin(AnalysisKernel kernel) : analyser(kernel) { out.addRecorder(sent); }
  // Takes an analyser built elsewhere, for kernels chosen separately for each cell size.
  explicit Twin(MotionAnalyser&& chosen) : analyser(std::move(chosen)) { out.addRecorder(sent); }
  // The destructor body runs before the members are destroyed, so the recorder is detached while
  // both it and the output still exist.
  ~Twin() { out.removeRecorder(sent); }

  SwitchModel model;
  MotionAnalyser analyser;
  midi::RecordingSink sent;
  midi::MidiOut out;
};

// Shuffles all cell numbers and hands out the first SwitchCount, so no two switches share a cell;
// the grid must have at least that many cells. In a grid 32 wide, cell 70 becomes column 6, row 2.
void layOutRandomly(SwitchModel& model, bool smallCells, MapBitmap& map, std::mt19937& rng) {
  // Must come first: the cell list and the coordinates below are computed from the grid size set
  // here.
  model.SetGridSize(smallCells, map);
  std::vector<int32_t> cells(static_cast<size_t>(model.GridW * model.GridH));
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<int32_t>(i);
  std::shuffle(cells.begin(), cells.end(), rng);
  for (int32_t i = 0; i < SwitchCount; ++i) {
    TSwitch& s = model.Switches[i];
    s.X = cells[i] % model.GridW;
    s.Y = cells[i] / model.GridW;
    // A different note for each switch lets a wrong message be traced to its switch.
    s.Note = 30 + i;
    s.Channel = i / SwitchesPerSlot;
    // The map is indexed row first and holds the switch number plus one, so switch 0 is entered as
    // 1.
    model.CellMap[s.Y][s.X] = i + 1;
  }
  model.SelSwitch = static_cast<int32_t>(rng() % SwitchCount);
}

// Compares the image first and gives up there if it differs, since what follows is derived from
// the same frames. The later checks do not stop one another, so one run shows which results
// disagree.
void expectSame(const Twin& ref, const Twin& fast) {
  const Frame& a = ref.analyser.DiffBmp;
  const Frame& b = fast.analyser.DiffBmp;
  // The second image is read over the size of the first, so both must have the same stride and
  // height.
  const size_t size = static_cast<size_t>(a.stride() * a.height());
  const auto [ra, rb] = std::mismatch(a.data(), a.data() + size, b.data());
  // Reaching the end means no difference. The message, which dereferences both pointers, is
  // evaluated only on failure, when they point at real bytes.
  ASSERT_EQ(ra, a.data() + size) << "difference image differs first at byte " << (ra - a.data()) << ": "
                                 << int{*ra} << " in the reference, " << int{*rb} << " here";
  EXPECT_EQ(ref.analyser.ColSum, fast.analyser.ColSum);
  EXPECT_EQ(ref.analyser.Level, fast.analyser.Level);
  EXPECT_EQ(ref.analyser.MapBmp.Pixels, fast.analyser.MapBmp.Pixels);
  EXPECT_EQ(ref.analyser.LastMaxSum, fast.analyser.LastMaxSum);
  EXPECT_EQ(ref.model.Switches, fast.model.Switches);
  // The lists are compared in order, so the same messages sent in another sequence also fail.
  EXPECT_EQ(ref.sent.texts(), fast.sent.texts());
}

class KernelTest : public ::testing::TestWithParam<AnalysisKernel> {};

TEST_P(KernelTest, MatchesThePlainKernelByteForByte) {
  // Counts all MIDI messages of the reference twin, including those that end notes.
  int32_t presses = 0;
  int32_t quietCells = 0;
  for (const bool smallCells : {true, false}) {
    for (uint32_t caseIndex = 0; caseIndex < std::size(Cases); ++caseIndex) {
      const Case& c = Cases[caseIndex];
      SCOPED_TRACE(std::string(c.name) + (smallCells ? ", 5-pixel cells" : ", 8-pixel cells"));
      // Each pair of case and cell size has its own seed: case 3 uses 7 with small cells and 6
      // with large ones.
      std::mt19937 rng(2 * caseIndex + (smallCells ? 1 : 0));
      auto ref = std::make_unique<Twin>(AnalysisKernel::Reference);
      auto fast = std::make_unique<Twin>(GetParam());
      layOutRandomly(ref->model, smallCells, ref->analyser.MapBmp, rng);
      // Copied, because a second random layout would draw further numbers and put the switches
      // elsewhere.
      fast->model = ref->model;
      fast->analyser.MapBmp = ref->analyser.MapBmp;
      // Bytes the frame does not reach must keep what they held.
      Frame& diff = ref->analyser.DiffBmp;
      for (int32_t y = 0; y < diff.height(); ++y)
        for (int32_t i = 0; i < 3 * diff.width(); ++i) diff.row(y)[i] = static_cast<uint8_t>(rng());
      // Both images must start with the same noise, as the comparison covers the whole image and
      // not only the part a small frame writes.
      fast->analyser.DiffBmp = diff;
      // A length of 3 lets notes run out within a case's few frames, so the messages that end them
      // are compared too.
      const AnalysisSettings settings{.Threshold = c.threshold, .NoteLength = 3, .Velocity = c.velocity};

      const std::vector<RawFrame> frames = makeFrames(c, rng);
      for (size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // The countdown changes the model and may send messages, so both twins must run it at the
        // same point, before the analysis.
        for (Twin* t : {ref.get(), fast.get()}) {
          t->sent.clear();
          MotionAnalyser::CountDownNotes(t->model, t->out);
          t->analyser.AnalyseFrame(frames[i].view(), frames[i - 1].view(), t->model, settings, t->out);
        }
        // A fatal failure inside a helper returns only from the helper; this wrapper ends the test
        // too, before later frames repeat the same difference.
        ASSERT_NO_FATAL_FAILURE(expectSame(*ref, *fast));
        presses += static_cast<int32_t>(ref->sent.messages().size());
        for (const auto& row : ref->analyser.Level)
          quietCells += static_cast<int32_t>(std::count_if(row.begin(), row.end(), [](uint8_t l) { return l < 15; }));
      }
    }
  }
  // The agreement above means something only if the frames pressed switches and left
  // cells below the threshold.
  EXPECT_GT(presses, 100);
  // The totals span all cases and both cell sizes, because a single case, such as zero width, may
  // press nothing.
  EXPECT_GT(quietCells, 1000);
}

// With the scene guard on at a share no frame can pass, every frame's sums are taken before
// its cells are evaluated, yet the result must be the plain analysis's, bit for bit.
class GuardedPathTest : public ::testing::TestWithParam<AnalysisKernel> {};

TEST_P(GuardedPathTest, AGuardThatNeverHoldsLeavesThePlainAnalysisAsItIs) {
  int32_t presses = 0;
  for (const bool smallCells : {true, false}) {
    for (uint32_t caseIndex = 0; caseIndex < std::size(Cases); ++caseIndex) {
      const Case& c = Cases[caseIndex];
      SCOPED_TRACE(std::string(c.name) + (smallCells ? ", 5-pixel cells" : ", 8-pixel cells"));
      std::mt19937 rng(7 * caseIndex + (smallCells ? 1 : 0));
      auto ref = std::make_unique<Twin>(AnalysisKernel::Reference);
      auto guarded = std::make_unique<Twin>(GetParam());
      // A frame that goes from white to black moves the whole picture and still must not be held:
      // a share equal to the limit is not over it.
      guarded->analyser.Guards.Scene = {.On = true, .SharePercent = 100};
      layOutRandomly(ref->model, smallCells, ref->analyser.MapBmp, rng);
      guarded->model = ref->model;
      guarded->analyser.MapBmp = ref->analyser.MapBmp;
      const AnalysisSettings settings{.Threshold = c.threshold, .NoteLength = 3, .Velocity = c.velocity};
      const std::vector<RawFrame> frames = makeFrames(c, rng);
      for (size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        for (Twin* t : {ref.get(), guarded.get()}) {
          t->sent.clear();
          MotionAnalyser::CountDownNotes(t->model, t->out);
          t->analyser.AnalyseFrame(frames[i].view(), frames[i - 1].view(), t->model, settings, t->out);
        }
        ASSERT_NO_FATAL_FAILURE(expectSame(*ref, *guarded));
        EXPECT_EQ(ref->analyser.LastMaxSum, guarded->analyser.LastMaxSum);
        // Shows that the frames were evaluated and not held back.
        EXPECT_FALSE(guarded->analyser.Guards.HeldLastFrame);
        presses += static_cast<int32_t>(ref->sent.messages().size());
      }
    }
  }
  // Two analysers that stayed silent would agree as well, so a minimum of messages is required.
  EXPECT_GT(presses, 100);
}

// The reference comes first and unconditionally, so the list is never empty and the guard test
// runs on any processor.
std::vector<AnalysisKernel> kernelsOfThisCpu() {
  std::vector<AnalysisKernel> kinds{AnalysisKernel::Reference};
  for (const AnalysisKernel k : {AnalysisKernel::Ssse3, AnalysisKernel::Avx2, AnalysisKernel::Avx512})
    if (MotionAnalyser::KernelSupported(k)) kinds.push_back(k);
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, GuardedPathTest, ::testing::ValuesIn(kernelsOfThisCpu()),
                         [](const ::testing::TestParamInfo<AnalysisKernel>& param) {
                           // GoogleTest needs these suffixes to be unique and made of letters,
                           // digits or underscores, which a new kernel's name must respect.
                           return std::string(MotionAnalyser::KernelName(param.param));
                         });

// May be empty. The order of the list matters: the grid-change test takes the last entry as the
// widest kernel.
std::vector<AnalysisKernel> vectorKernelsOfThisCpu() {
  std::vector<AnalysisKernel> kinds;
  for (const AnalysisKernel k : {AnalysisKernel::Ssse3, AnalysisKernel::Avx2, AnalysisKernel::Avx512})
    if (MotionAnalyser::KernelSupported(k)) kinds.push_back(k);
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(VectorKernels, KernelTest, ::testing::ValuesIn(vectorKernelsOfThisCpu()),
                         [](const ::testing::TestParamInfo<AnalysisKernel>& param) {
                           return std::string(MotionAnalyser::KernelName(param.param));
                         });
// Processors without vector kernels run only the plain one, which has nothing to match.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelTest);

// QUAVOMAT_KERNEL set for the life of the guard, as it was before afterwards.
class KernelVariable {
 public:
  explicit KernelVariable(const char* value) {
    // The old value is copied into a string, because the pointer from getenv may no longer be
    // valid once the environment is changed.
    if (const char* before = std::getenv(MotionAnalyser::KernelVariable)) before_ = before;
    if (value != nullptr)
      setenv(MotionAnalyser::KernelVariable, value, 1);
    else
      unsetenv(MotionAnalyser::KernelVariable);
  }
  ~KernelVariable() {
    // An absent value means the variable was unset; one that was set but empty is put back as
    // empty.
    if (before_)
      setenv(MotionAnalyser::KernelVariable, before_->c_str(), 1);
    else
      unsetenv(MotionAnalyser::KernelVariable);
  }

 private:
  std::optional<std::string> before_;
};

TEST(KernelChoice, ANameIsTakenOnlyIfThisProcessorRunsIt) {
  const struct {
    const char* name;
    AnalysisKernel kernel;
  } known[] = {{"reference", AnalysisKernel::Reference},
               {"ssse3", AnalysisKernel::Ssse3},
               {"avx2", AnalysisKernel::Avx2},
               {"avx512", AnalysisKernel::Avx512}};
  for (const auto& k : known) {
    SCOPED_TRACE(k.name);
    const KernelRequest r = MotionAnalyser::ParseKernel(k.name);
    if (MotionAnalyser::KernelSupported(k.kernel)) {
      EXPECT_EQ(r.kernel, k.kernel);
      EXPECT_EQ(r.problem, "");
    } else {
      EXPECT_EQ(r.kernel, std::nullopt);
      // Searching backwards from position 0 can match only at the start, so this checks the
      // beginning of the message and leaves open which kernels are listed after it.
      EXPECT_EQ(r.problem.rfind(std::string("QUAVOMAT_KERNEL: '") + k.name +
                                    "' is not run by this processor or build; it runs reference",
                                0),
                0u)
          << r.problem;
    }
  }
  // Names must match exactly: other case, a space on either side or an unknown word is refused,
  // and the message quotes the text as given.
  for (const char* bad : {"avx3", "AVX2", " avx2", "avx2 ", "plain", "0"}) {
    const KernelRequest r = MotionAnalyser::ParseKernel(bad);
    EXPECT_EQ(r.kernel, std::nullopt) << bad;
    EXPECT_EQ(r.problem, std::string("QUAVOMAT_KERNEL: '") + bad + "' is not one of reference, ssse3, avx2, avx512");
  }
  // An empty name is no request at all, so it yields neither a kernel nor a problem.
  const KernelRequest none = MotionAnalyser::ParseKernel("");
  EXPECT_EQ(none.kernel, std::nullopt);
  EXPECT_EQ(none.problem, "");
}

TEST(KernelChoice, TheVariableForcesOneKernelAtEveryCellSize) {
  for (const AnalysisKernel k : kernelsOfThisCpu()) {
    // The variable must be set before the analyser is constructed, since that is when the choice
    // is made.
    const KernelVariable forced(MotionAnalyser::KernelName(k));
    const MotionAnalyser analyser;
    EXPECT_EQ(analyser.kernel(5), k);
    EXPECT_EQ(analyser.kernel(8), k);
  }
  {
    // The inner scope restores the variable before the next guard is created, so the two do not
    // overlap.
    const KernelVariable unknown("avx1024");
    try {
      const MotionAnalyser analyser;
      ADD_FAILURE() << "an unknown kernel was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("'avx1024'"), std::string::npos) << e.what();
    }
  }
  // Clears a value that the person running the tests may have set, which would otherwise replace
  // the automatic choice.
  const KernelVariable unset(nullptr);
  const MotionAnalyser analyser;
  for (const int32_t cellSize : {5, 8}) {
    EXPECT_EQ(analyser.kernel(cellSize), MotionAnalyser::FastestKernel(cellSize));
    EXPECT_TRUE(MotionAnalyser::KernelSupported(analyser.kernel(cellSize)));
    // Where any vector kernel runs, the plain loop is never the fastest.
    if (!vectorKernelsOfThisCpu().empty()) {
      EXPECT_NE(analyser.kernel(cellSize), AnalysisKernel::Reference);
    }
  }
  // Other sizes take the plain path whatever was chosen.
  EXPECT_EQ(analyser.kernel(6), AnalysisKernel::Reference);
}

// One analyser through frames whose grid changes between 5- and 8-pixel cells: each size's
// kernel takes over as it comes, and nothing of the other size's frames is left behind.
TEST(KernelChoice, EachCellSizeRunsItsOwnKernelAsTheGridChanges) {
  const KernelVariable unset(nullptr);
  const AnalysisKernel widest = vectorKernelsOfThisCpu().empty() ? AnalysisKernel::Reference
                                                                 : vectorKernelsOfThisCpu().back();
  const struct {
    const char* name;
    // Captureless lambdas convert to this plain function pointer. They are called further down
    // while the variable is still unset, as the first one depends on the environment.
    MotionAnalyser (*make)(AnalysisKernel widest);
  } analysers[] = {
      {"the dispatched kernels", [](AnalysisKernel) { return MotionAnalyser(); }},
      {"plain at 5, the widest at 8", [](AnalysisKernel w) { return MotionAnalyser(AnalysisKernel::Reference, w); }},
      {"the widest at 5, plain at 8", [](AnalysisKernel w) { return MotionAnalyser(w, AnalysisKernel::Reference); }},
  };
  for (const auto& a : analysers) {
    SCOPED_TRACE(a.name);
    // The same seed for each entry gives all three the same frames and layouts.
    std::mt19937 rng(11);
    auto ref = std::make_unique<Twin>(AnalysisKernel::Reference);
    auto chosen = std::make_unique<Twin>(a.make(widest));
    const std::vector<RawFrame> frames = makeFrames(Cases[0], rng);
    const AnalysisSettings settings{.Threshold = 20, .NoteLength = 2, .Velocity = true};
    int32_t presses = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
      const bool smallCells = (i / 2) % 2 == 0;
      SCOPED_TRACE("frame " + std::to_string(i) + (smallCells ? ", 5-pixel cells" : ", 8-pixel cells"));
      // A new layout comes on odd frames and serves two of them: 5-pixel cells from frame 1, 8
      // from frame 3, 5 from frame 5, and so on. The second frame of each pair runs on what the
      // first left behind.
      if (i % 2 == 1) {
        layOutRandomly(ref->model, smallCells, ref->analyser.MapBmp, rng);
        // Only the model and the map are copied. The levels, sums and difference image remain each
        // analyser's own, so anything left over from the other cell size shows up in the
        // comparison.
        chosen->model = ref->model;
        chosen->analyser.MapBmp = ref->analyser.MapBmp;
      }
      for (Twin* t : {ref.get(), chosen.get()}) {
        t->sent.clear();
        MotionAnalyser::CountDownNotes(t->model, t->out);
        t->analyser.AnalyseFrame(frames[i].view(), frames[i - 1].view(), t->model, settings, t->out);
      }
      ASSERT_NO_FATAL_FAILURE(expectSame(*ref, *chosen));
      presses += static_cast<int32_t>(ref->sent.messages().size());
    }
    // Checked for each analyser separately, as the count starts again with each entry.
    EXPECT_GT(presses, 10);
  }
}


}  // namespace
}  // namespace quavomat
