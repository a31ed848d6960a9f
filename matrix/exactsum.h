// The sum of products of the matrix product on the double hardware, bit for
// bit the element rule of kernels.h: for each term
//
//   s <- round_53(round_64(round_64(a * b) + s))
//
// (round_64: to a 64-bit significand, nearest even, the x87 exponent range;
// round_53: to double, nearest even, with double's subnormals and overflow).
// Each term is computed exactly enough on doubles, with a fused
// multiply-add, several lanes at once; the rare term whose result the error
// bound below cannot decide goes to roundedMulAdd, the element operation
// itself. Where the machine has no fused multiply-add in hardware,
// exactSumAvailable() is false and the caller keeps the extended chain.
//
// Why the result is the rule's. RN is double rounding to nearest even, u =
// 2^-53, U = 2^-64. For doubles a, b, s the kernel computes (termStep)
//
//   ph = RN(a*b)   npl = RN(ph - a*b)   (one fused operation)
//   h = RN(ph + s), bb = RN(h - ph), t2 = RN(h - bb),
//   nt = RN(RN(t2 - ph) + RN(bb - s))   (2Sum, negated: ph + s = h - nt)
//   ne = RN(nt + npl)   y = RN(h - ne)   r = RN(RN(h - y) - ne)
//   ey = 2^e with 2^e <= |RN(y * (1 - u))| < 2^(e+1), or 0
//   limit = RN(RN(ey * K - B) - c * |ph|)   K = u - 2^-63, B = 2^-1000,
//                                           c = U + 2^-84
//
// and takes y when |r| < limit, or when y = 0 and a = 0 or b = 0.
//
// 1. Overflow gives an infinity, and infinities and NaNs reach r or limit
//    (through h, ne, y or ph) as NaN or an infinity that fails |r| < limit;
//    so a taken lane had no overflow, 2Sum is exact, and nt = -(ph + s - h).
// 2. npl is ph - a*b exactly unless that needs bits below 2^-1074; then it
//    is off by at most 2^-1075. With V = a*b + s: V = h - (nt + npl) + d1,
//    |d1| <= 2^-1075; |nt| <= u|h|, |npl| <= u|ph| (+ 2^-1075).
// 3. The rounding errors of ne, y - h and r give |(V - y) - r| <=
//    3u^2 (|y| + |ph|) + u|r| + 2^-1073 (|h - y| <= |ne| + u|h - ne|).
// 4. A taken lane has limit > 0, so ey * K > B: y is normal, ey > 2^-947.
//    ey is the binade of |y| (half of it when |y| is a power of two), so the
//    doubles next to y are at least 2 ey u away on either side and |y| <= 2 ey;
//    limit <= (1 + u)^2 ey K - c|ph|.
// 5. The rule computes X = round_64(a*b) + s = V + d2, |d2| <= U|a*b|, and
//    Z = round_64(X) = X + d3, with |d3| <= U ey while X lies within ey u of
//    y (on y's side of its binade; 2 U ey above a power of two, where the gap
//    above is twice as wide). Summing 2. to 5.: the |ph| terms cancel
//    (c > U(1 + u) + 3u^2) and |Z - y| < ey (K + 2^-64 + 2^-100) + 2^-1073
//    < ey u, strictly inside y's rounding interval, so round_53(Z) = y.
// 6. y = 0 with a = 0 or b = 0: a*b is an exact zero of the sign of ph, s is
//    then a zero too (else y = s), npl = +0, so ne = +0 and y = h = ph + s
//    with IEEE's sign of a zero sum, which the x87 gives as well.
//
// Lanes fail the test with probability about 2^-10 (|r| near half a unit,
// where the two roundings can meet a tie) plus 2^-11 |ph| / ey (a product
// far larger than the sum), and always at zero sums of non-zero products,
// sums below 2^-946 and at infinities and NaNs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numtext/extended.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TMATRIX_EXACTSUM_AVX2 1
#elif defined(__GNUC__) && defined(__aarch64__)
#include <arm_neon.h>
#define TMATRIX_EXACTSUM_NEON 1
#elif defined(__GNUC__) && defined(__FP_FAST_FMA)
#define TMATRIX_EXACTSUM_SCALAR 1
#endif

namespace tmatrix {

// One step of a sum of products: s <- a*b + s, the product and the sum each
// rounded to extended precision, the sum then stored back as T.
template <class T>
inline T roundedMulAdd(T a, T b, T s) {
  return static_cast<T>(numtext::Extended(a) * b + s);
}

#if TMATRIX_EXACTSUM_AVX2
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace exactsum_avx2 {
using V = double __attribute__((vector_size(32)));
using M = decltype(V{} < V{});
inline constexpr int kLanes = 4;
inline constexpr int kGroupsAtOnce = 4;
[[gnu::always_inline]] inline V fused(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
[[gnu::always_inline]] inline V fusedNeg(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
[[gnu::always_inline]] inline bool allLanes(M m) {
  return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 0xF;
}
#include "matrix/exactsum_body.h"
}  // namespace exactsum_avx2
#pragma GCC pop_options
#endif

#if TMATRIX_EXACTSUM_NEON
namespace exactsum_neon {
using V = float64x2_t;
using M = decltype(V{} < V{});
inline constexpr int kLanes = 2;
inline constexpr int kGroupsAtOnce = 4;
[[gnu::always_inline]] inline V fused(V a, V b, V c) { return vfmaq_f64(c, a, b); }
[[gnu::always_inline]] inline V fusedNeg(V a, V b, V c) { return vfmsq_f64(c, a, b); }
[[gnu::always_inline]] inline bool allLanes(M m) { return (m[0] & m[1]) != 0; }
#include "matrix/exactsum_body.h"
}  // namespace exactsum_neon
#endif

#if TMATRIX_EXACTSUM_SCALAR
namespace exactsum_scalar {
using V = double __attribute__((vector_size(8)));
using M = decltype(V{} < V{});
inline constexpr int kLanes = 1;
inline constexpr int kGroupsAtOnce = 8;
[[gnu::always_inline]] inline V fused(V a, V b, V c) { return V{std::fma(a[0], b[0], c[0])}; }
[[gnu::always_inline]] inline V fusedNeg(V a, V b, V c) { return V{std::fma(-a[0], b[0], c[0])}; }
[[gnu::always_inline]] inline bool allLanes(M m) { return m[0] != 0; }
#include "matrix/exactsum_body.h"
}  // namespace exactsum_scalar
#endif

// Whether this machine runs the exact kernel (a fused multiply-add in
// hardware; on x86 the processor is asked once).
inline bool exactSumAvailable() {
#if TMATRIX_EXACTSUM_AVX2
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
#elif TMATRIX_EXACTSUM_NEON || TMATRIX_EXACTSUM_SCALAR
  return true;
#else
  return false;
#endif
}

// Rows the exact kernel sums side by side; parts of a product are best cut
// at multiples of it.
inline constexpr std::size_t kExactSumRows =
#if TMATRIX_EXACTSUM_AVX2
    exactsum_avx2::kRowsAtOnce;
#elif TMATRIX_EXACTSUM_NEON
    exactsum_neon::kRowsAtOnce;
#elif TMATRIX_EXACTSUM_SCALAR
    exactsum_scalar::kRowsAtOnce;
#else
    8;
#endif

// Rows [first, last) of the matrix whose row i starts at a + i * lda (p
// elements) times the column x, into c; only when exactSumAvailable().
inline void exactColumnRows(const double* a, std::size_t lda, const double* x, double* c,
                            std::size_t p, std::size_t first, std::size_t last) {
#if TMATRIX_EXACTSUM_AVX2
  exactsum_avx2::columnRows(a, lda, x, c, p, first, last);
#elif TMATRIX_EXACTSUM_NEON
  exactsum_neon::columnRows(a, lda, x, c, p, first, last);
#elif TMATRIX_EXACTSUM_SCALAR
  exactsum_scalar::columnRows(a, lda, x, c, p, first, last);
#else
  (void)a, (void)lda, (void)x, (void)c, (void)p, (void)first, (void)last;
#endif
}

// Rows [first, last) of the product of the row-major n x p matrix a and p x q
// matrix b into c; only when exactSumAvailable().
inline void exactWideRows(const double* a, const double* b, double* c, std::size_t p, std::size_t q,
                          std::size_t first, std::size_t last) {
#if TMATRIX_EXACTSUM_AVX2
  exactsum_avx2::wideRows(a, b, c, p, q, first, last);
#elif TMATRIX_EXACTSUM_NEON
  exactsum_neon::wideRows(a, b, c, p, q, first, last);
#elif TMATRIX_EXACTSUM_SCALAR
  exactsum_scalar::wideRows(a, b, c, p, q, first, last);
#else
  (void)a, (void)b, (void)c, (void)p, (void)q, (void)first, (void)last;
#endif
}

}  // namespace tmatrix
