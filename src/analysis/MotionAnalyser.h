#pragma once
// Turns two successive frames into switch presses: the difference image, per-cell sums,
// afterimage levels, the switch-map bytes and the MIDI notes. UI thread only; nothing
// is allocated per frame.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Frame.h"
#include "analysis/Dynamics.h"
#include "analysis/MotionKernels.h"
#include "analysis/Presence.h"
#include "core/FrameObserver.h"
#include "analysis/RoomGuards.h"
#include "analysis/RoomModel.h"
#include "analysis/SlideSums.h"
#include "layout/SwitchModel.h"
#include "core/MessageSink.h"

namespace quavomat {

// What the analysis reads from the controls at the moment of a frame.
struct AnalysisSettings {
  int32_t Threshold = 30;  // 0..255: average darkening per pixel a cell must exceed
  int32_t NoteLength = 7;  // analysed frames a pressed note sounds
  bool Velocity = false;   // loudness follows the strength of the motion
  VelocityCurve Curve{};   // how, while Velocity is on
  int32_t FramesPerSecond = 15;  // the input's rate: how far one frame moves the controllers
  int64_t FrameTimeMs = 0;  // the frame's time, for the guards' clocks only
  bool Fade = true;         // quiet cells' afterimages fall one level in this frame
  // The frame the slide catch's steps before cur, while the catch is on; no data: none yet.
  FrameView SlideOld{};
};

inline constexpr uint8_t FullLevel = 15;
inline constexpr uint8_t SwitchMark = 64;
inline constexpr uint8_t SelectedMark = 128;

using LevelGrid = std::array<std::array<uint8_t, MaxGridCols>, MaxGridRows>;

// What QUAVOMAT_KERNEL asks for: no kernel when it is unset or empty; a problem, naming the
// value, when it names no kernel or one this CPU or build cannot run.
struct KernelRequest {
  std::optional<AnalysisKernel> kernel;
  std::string problem;
};

class MotionAnalyser {
 public:
  // Runs the kernel QUAVOMAT_KERNEL names, else for each cell size the fastest this CPU runs;
  // throws std::invalid_argument with the problem if QUAVOMAT_KERNEL names none it can run.
  MotionAnalyser();
  // Runs the given kernel at every cell size; throws std::invalid_argument if this CPU cannot
  // run it.
  explicit MotionAnalyser(AnalysisKernel kernel);
  // One kernel for 5-pixel cells (and the sizes the plain path takes), another for 8; the
  // frame's cell size picks between them.
  MotionAnalyser(AnalysisKernel forFivePixelCells, AnalysisKernel forEightPixelCells);

  static constexpr const char* KernelVariable = "QUAVOMAT_KERNEL";
  // The fastest kernel this CPU runs for the cell size (Reference where no vector kernel does,
  // and for sizes other than 5 and 8, which take the plain path); without one, for the
  // default 5-pixel cells.
  static AnalysisKernel FastestKernel(int32_t cellSize = 5);
  static bool KernelSupported(AnalysisKernel kernel);
  static const char* KernelName(AnalysisKernel kernel);
  // A kernel's name as KernelName gives it, checked against this CPU; empty: no request.
  static KernelRequest ParseKernel(std::string_view name);
  // ParseKernel of QUAVOMAT_KERNEL.
  static KernelRequest RequestedKernel();
  // The kernel that runs at this cell size.
  AnalysisKernel kernel(int32_t cellSize) const;

  // Every sounding note loses one frame; a note that runs out is stopped (and told to the
  // observer, if there is one).
  static void CountDownNotes(SwitchModel& model, midi::MidiSink& out, FrameObserver* observer = nullptr);

  // Compares cur with old (the frame before it). Darkening counts, brightening does not,
  // and the picture is mirrored left to right. Uses at most their top-left 160 x 120.
  // Every kernel gives the same results; cell sizes other than 5 and 8 take the plain path.
  void AnalyseFrame(const FrameView& cur, const FrameView& old, SwitchModel& model,
                    const AnalysisSettings& settings, midi::MidiSink& out);

  Frame DiffBmp{ViewWidth, ViewHeight};  // darkening per channel of the mirrored frame
  MapBitmap MapBmp;                       // level + switch marks, one byte per cell
  LevelGrid Level{};                      // afterimage 0..15; never reset
  std::array<int32_t, MaxGridCols> ColSum{};  // sums of the band being read; 0 between bands
  int32_t LastMaxSum = 0;                 // the strongest cell's sum in the last analysed frame
  FrameObserver* Observer = nullptr;      // told of each press; not owned

  // All off unless the player turns them on; then (and while some cell is muted) every cell's sum
  // of a frame is taken before any cell of it is evaluated. With them off and no cell muted the
  // analysis is the plain one, bit for bit.
  RoomGuards Guards;
  CellSums CellSum{};  // a frame's sums, while a guard is on
  CellSums SlideSum{};  // the slide catch's slower comparison of the frame, while it is on
  RoomModel Room;       // the room's measures, all off unless turned on
  // With it on, a cell presses when a hand covers it, against the room without it, in place of
  // the frame-to-frame comparison.
  Presence Cover;
  RoomModel::CellFlags Moving{};  // the frame's moving cells, for the size rule
  // The controller switches' values; sent after the frame's notes, in switch order.
  ControllerSwitches Controllers;

 private:
  void analyseMotion(const FrameView& cur, const FrameView& old, SwitchModel& model,
                     const AnalysisSettings& settings, midi::MidiSink& out);
  void analyseReference(const FrameView& cur, const FrameView& old, SwitchModel& model,
                        const AnalysisSettings& settings, midi::MidiSink& out);
  void evaluateBand(int32_t row, int32_t thresholdSum, SwitchModel& model,
                    const AnalysisSettings& settings, midi::MidiSink& out);
  // The whole bands of a frame by the kernel's frame step, if it takes them; then the presses.
  bool stepFrame(const kernels::Band& band, int32_t bands, int32_t thresholdSum, SwitchModel& model,
                 const AnalysisSettings& settings, midi::MidiSink& out);
  void analyseGuarded(const FrameView& cur, const FrameView& old, SwitchModel& model,
                      const AnalysisSettings& settings, midi::MidiSink& out);
  // What the guards decided for the whole frame.
  struct FrameVerdict {
    bool held = false;        // the scene guard holds the frame back
    bool calibrated = false;  // the calibration's thresholds apply
    bool slideSums = false;   // SlideSum holds this frame's slower comparison
    bool slidePresses = false;  // and it may press
  };
  void slideSums(const FrameView& cur, const FrameView& old, const SwitchModel& model, int32_t W, int32_t bands);
  // The pixel work of every whole band into diff, each cell's sum into sums; returns the bands.
  int32_t sumBands(const FrameView& cur, const FrameView& old, Frame& diff, const SwitchModel& model, int32_t W,
                   int32_t H, CellSums& sums);
  void evaluateGuardedBand(int32_t row, int32_t thresholdSum, const FrameVerdict& verdict, SwitchModel& model,
                           const AnalysisSettings& settings, midi::MidiSink& out);
  void evaluateCovered(int32_t row, int32_t col, int32_t n, bool plays, int32_t thresholdSum,
                       const FrameVerdict& verdict, SwitchModel& model, const AnalysisSettings& settings,
                       midi::MidiSink& out);
  void press(int32_t index, SwitchModel& model, int32_t S, int32_t thresholdSum, const AnalysisSettings& settings,
             midi::MidiSink& out);

  // The kernel of each cell size, [0] for 5 (and the sizes the plain path takes), [1] for 8;
  // the one of the frame's cell size is put in bandKernel_ and evaluator_ as it comes.
  struct KernelChoice {
    AnalysisKernel kind = AnalysisKernel::Reference;
    kernels::BandKernel run = nullptr;
    kernels::BandEvaluator evaluate = nullptr;
    kernels::FrameStep frame = nullptr;
  };
  explicit MotionAnalyser(const std::array<AnalysisKernel, 2>& kinds);
  void useKernelFor(int32_t cellSize) {
    const KernelChoice& c = choice_[cellSize == 8 ? 1 : 0];
    bandKernel_ = c.run;
    evaluator_ = c.evaluate;
    frameStep_ = c.frame;
  }
  std::array<KernelChoice, 2> choice_{};
  kernels::BandKernel bandKernel_ = nullptr;  // nullptr: the plain loop
  kernels::BandEvaluator evaluator_ = nullptr;  // nullptr: the plain loop
  kernels::FrameStep frameStep_ = nullptr;      // nullptr: band by band
  CellSums rowSums_{};                          // the frame step's sums of each band
  std::array<uint32_t, MaxGridRows> rowPresses_{};  // and each grid row's presses
  kernels::Scratch scratch_{};
  kernels::SlideScratch slideScratch_{};
};

}  // namespace quavomat
