// The exact kernel on AVX-512: eight rows a vector, with mask registers.
#include "matrix/exactsum.h"

#if TMATRIX_EXACTSUM_AVX512
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "matrix/elementrule.h"

// Only what is defined below is built for AVX-512; the processor is asked
// before the kernel is chosen (exactsum.cpp).
TMATRIX_EXACTSUM_TARGET_BEGIN("avx512f,avx512dq,avx2,fma")
#include "matrix/exactsum_kernel.h"

namespace tmatrix {
namespace {

struct Avx512 {
  using V = double __attribute__((vector_size(64)));
  using Bits = std::int64_t __attribute__((vector_size(64)));
  using Mask = __mmask8;
  static constexpr Mask kAllLanes = 0xFF;
  static constexpr int kLanes = 8;
  // Two vectors of rows: two chains side by side keep the vector units
  // busier than one, and sixteen row streams still prefetched well
  // (bench/step_floor, bench/RESULTS.md).
  static constexpr int kGroupsAtOnce = 2;
  [[gnu::always_inline]] static inline V fused(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
  [[gnu::always_inline]] static inline V fusedNeg(V a, V b, V c) {
    return _mm512_fnmadd_pd(a, b, c);
  }
  [[gnu::always_inline]] static inline Mask less(V a, V b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ);
  }
  [[gnu::always_inline]] static inline Mask equal(V a, V b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ);
  }
  [[gnu::always_inline]] static inline bool allLanes(Mask m) { return _kortestc_mask8_u8(m, m); }
  [[gnu::always_inline]] static inline bool lane(Mask m, int l) { return (m >> l) & 1; }
  [[gnu::always_inline]] static inline V splat(double x) { return _mm512_set1_pd(x); }
};

}  // namespace

constinit const ExactSumKernel kExactSumAvx512 = exactsum::ExactSum<Avx512>::kernel("avx512");

}  // namespace tmatrix
TMATRIX_EXACTSUM_TARGET_END()
#endif
