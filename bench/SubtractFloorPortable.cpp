#include "SubtractFloor.h"

namespace quavomat {

// No vector kernel here, so no vector floor either.
void registerSubtractFloor(AnalysisKernel, std::vector<Frame>) {}

}  // namespace quavomat
