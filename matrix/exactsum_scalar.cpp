// The exact kernel with one lane, on the hardware fma of a processor without
// vectors the kernel knows (riscv64): eight rows at once.
#include "matrix/exactsum.h"

#if TMATRIX_EXACTSUM_SCALAR
#include <cmath>

#include "matrix/exactsum_kernel.h"

namespace tmatrix {
namespace {

using V1 = double __attribute__((vector_size(8)));

struct Scalar : exactsum::VectorLanes<V1, Scalar> {
  static constexpr int kGroupsAtOnce = 8;
  [[gnu::always_inline]] static inline V fused(V a, V b, V c) {
    return V{std::fma(a[0], b[0], c[0])};
  }
  [[gnu::always_inline]] static inline V fusedNeg(V a, V b, V c) {
    return V{std::fma(-a[0], b[0], c[0])};
  }
  [[gnu::always_inline]] static inline bool allLanes(Mask m) { return m[0] != 0; }
  [[gnu::always_inline]] static inline V splat(double x) { return V{x}; }
};

}  // namespace

constinit const ExactSumKernel kExactSumScalar = exactsum::ExactSum<Scalar>::kernel("scalar");

}  // namespace tmatrix
#endif
