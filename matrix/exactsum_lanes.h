// Lane operations of the exact kernels for the files that build their own on
// them (exactsum_avx2.cpp, the sparse rows, the sparse update): AVX2 and FMA
// on x86, four doubles a vector, and two doubles with the hardware fma
// elsewhere. Like exactsum_kernel.h, it is included after the instruction
// set's TMATRIX_EXACTSUM_TARGET_BEGIN, and each user names itself as User
// (struct Lanes : Avx2Lanes<Lanes, 1> {}) so that its code is its own.
#pragma once

#include "matrix/exactsum_kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tmatrix::exactsum {

#if defined(__x86_64__) || defined(__i386__)
using V4 = double __attribute__((vector_size(32)));

// Four lanes a vector; kGroups vectors of rows side by side.
template <class User, int kGroups>
struct Avx2Lanes : VectorLanes<V4, User> {
  using V = V4;
  using Mask = typename VectorLanes<V4, User>::Mask;
  [[maybe_unused]] static constexpr int kGroupsAtOnce = kGroups;
  [[gnu::always_inline]] static inline V fused(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  [[gnu::always_inline]] static inline V fusedNeg(V a, V b, V c) {
    return _mm256_fnmadd_pd(a, b, c);
  }
  [[gnu::always_inline]] static inline bool allLanes(Mask m) {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 0xF;
  }
  [[gnu::always_inline]] static inline V splat(double x) { return _mm256_set1_pd(x); }
};
#endif

using V2 = double __attribute__((vector_size(16)));

// Two lanes a vector on the hardware fma (a vector of one double would live
// in memory, and the running sums' chain with it).
template <class User, int kGroups>
struct PairLanes : VectorLanes<V2, User> {
  using V = V2;
  using Mask = typename VectorLanes<V2, User>::Mask;
  [[maybe_unused]] static constexpr int kGroupsAtOnce = kGroups;
  [[gnu::always_inline]] static inline V fused(V a, V b, V c) {
    return V{__builtin_fma(a[0], b[0], c[0]), __builtin_fma(a[1], b[1], c[1])};
  }
  [[gnu::always_inline]] static inline V fusedNeg(V a, V b, V c) {
    return V{__builtin_fma(-a[0], b[0], c[0]), __builtin_fma(-a[1], b[1], c[1])};
  }
  [[gnu::always_inline]] static inline bool allLanes(Mask m) { return (m[0] & m[1]) != 0; }
  [[gnu::always_inline]] static inline V splat(double x) { return V{x, x}; }
};

// The lanes of the sparse kernels and their tests: four with AVX2 on x86,
// two elsewhere.
#if TMATRIX_FMA_LANES_ASKED
template <class User>
struct FmaLanes : Avx2Lanes<User, 1> {};
#else
template <class User>
struct FmaLanes : PairLanes<User, 1> {};
#endif

}  // namespace tmatrix::exactsum
