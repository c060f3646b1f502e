// Processors without a vector kernel of ours run the plain analysis.

#include "analysis/MotionKernels.h"

namespace quavomat::kernels {

std::span<const KernelEntry> vectorKernels() { return {}; }

}  // namespace quavomat::kernels
