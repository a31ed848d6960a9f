// The exact kernel on AVX2 and FMA: four rows a vector, two vectors at once.
#include "matrix/exactsum.h"

#if TMATRIX_EXACTSUM_AVX2
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "matrix/elementrule.h"

// Only what is defined below is built for AVX2 and FMA; the processor is
// asked before the kernel is chosen (exactsum.cpp).
TMATRIX_EXACTSUM_TARGET_BEGIN("avx2,fma")
#include "matrix/exactsum_kernel.h"

namespace tmatrix {
namespace {

using V4 = double __attribute__((vector_size(32)));

struct Avx2 : exactsum::VectorLanes<V4, Avx2> {
  static constexpr int kGroupsAtOnce = 2;
  [[gnu::always_inline]] static inline V fused(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  [[gnu::always_inline]] static inline V fusedNeg(V a, V b, V c) {
    return _mm256_fnmadd_pd(a, b, c);
  }
  [[gnu::always_inline]] static inline bool allLanes(Mask m) {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 0xF;
  }
  [[gnu::always_inline]] static inline V splat(double x) { return _mm256_set1_pd(x); }
};

}  // namespace

constinit const ExactSumKernel kExactSumAvx2 = exactsum::ExactSum<Avx2>::kernel("avx2");

}  // namespace tmatrix
TMATRIX_EXACTSUM_TARGET_END()
#endif
