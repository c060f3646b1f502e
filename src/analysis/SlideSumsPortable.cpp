// Processors without a vector path of ours take the plain slide sums.

#include "analysis/SlideSums.h"

namespace quavomat::kernels {

std::span<const SlideEntry> vectorSlideKernels() { return {}; }

}  // namespace quavomat::kernels
