// The exact kernel on NEON (aarch64, where it is always there): two rows a
// vector, four vectors at once.
#include "matrix/exactsum.h"

#if TMATRIX_EXACTSUM_NEON
#include <arm_neon.h>

#include "matrix/exactsum_kernel.h"

namespace tmatrix {
namespace {

struct Neon : exactsum::VectorLanes<float64x2_t, Neon> {
  static constexpr int kGroupsAtOnce = 4;
  [[gnu::always_inline]] static inline V fused(V a, V b, V c) { return vfmaq_f64(c, a, b); }
  [[gnu::always_inline]] static inline V fusedNeg(V a, V b, V c) { return vfmsq_f64(c, a, b); }
  [[gnu::always_inline]] static inline bool allLanes(Mask m) { return (m[0] & m[1]) != 0; }
  [[gnu::always_inline]] static inline V splat(double x) { return vdupq_n_f64(x); }
};

}  // namespace

constinit const ExactSumKernel kExactSumNeon = exactsum::ExactSum<Neon>::kernel("neon");

}  // namespace tmatrix
#endif
