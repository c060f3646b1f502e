// Processors without a vector path of ours take the plain slide sums.

#include "analysis/SlideSums.h"

namespace quavomat::kernels {

SlideKernel vectorSlideKernel() { return nullptr; }

}  // namespace quavomat::kernels
