#pragma once
// The floor the analysis is measured against: a saturating subtract of the whole frame,
// old - new into a difference image, in the instruction set of the given kernel.

#include <vector>

#include "analysis/MotionAnalyser.h"

namespace quavomat {

// Registers "floor/saturatingSubtract/<kernel>" over the scene's frames, where this build and
// CPU have it.
void registerSubtractFloor(AnalysisKernel kernel, std::vector<Frame> scene);

}  // namespace quavomat
