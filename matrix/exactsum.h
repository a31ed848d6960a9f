// The sum of products of the matrix product on the double hardware, bit for
// bit the element rule of elementrule.h: for each term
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
// Each instruction set has a translation unit of its own
// (exactsum_avx2.cpp, exactsum_avx512.cpp, exactsum_neon.cpp,
// exactsum_scalar.cpp), built from the one kernel of exactsum_kernel.h;
// exactsum.cpp picks among those the machine runs.
//
// Why the result is the rule's. RN is double rounding to nearest even, u =
// 2^-53, U = 2^-64. For doubles a, b, s the kernel computes (termStep)
//
//   y = RN(a*b + s)   (one fused operation: the new sum)
//   w = RN(y - s), bb = RN(w - y),
//   nw = RN(RN(RN(w - bb) - y) + RN(bb + s))   (2Sum, negated: y - s = w - nw)
//   nr = RN(RN(w - a*b) - nw)   (a fused operation, then one)
//   ey = 2^e with 2^e <= |RN(y * (1 - u))| < 2^(e+1), or 0
//   limit = RN(RN(ey * K - B) - c * |w|)   K = u - 2^-64 - 2^-99,
//                                          B = 2^-1000, c = U + 2^-84
//
// and takes y when |nr| < limit, or when y = 0 and a = 0 or b = 0. Only the
// fused y lies on the chain from one term's sum to the next; the rest
// decides whether y stands.
//
// 1. Overflow gives an infinity, and infinities and NaNs reach nr or limit
//    (through y, w or nw) as NaN or an infinity that fails |nr| < limit; so
//    a taken lane had no overflow, 2Sum is exact, and nw = w - (y - s).
// 2. With V = a*b + s: |V - y| <= u|y|, and V - y = (a*b - w) + nw, so
//    |w - a*b| <= u|y| + |nw| <= u(|y| + |w|). The rounding errors of
//    RN(w - a*b) and of nr then give |(V - y) + nr| <= u^2 (|y| + |w|) +
//    u|nr| + 2^-1074.
// 3. y - s = a*b - (V - y), so |a*b| <= (1 + u)|w| + u|y|.
// 4. A taken lane has limit > 0, so ey * K > B: y is normal, ey > 2^-947.
//    ey is the binade of |y| (half of it when |y| is a power of two), so the
//    doubles next to y are at least 2 ey u away on either side and |y| <= 2 ey;
//    limit <= (1 + u)^2 ey K - c|w|.
// 5. The rule computes X = round_64(a*b) + s = V + d2, |d2| <= U|a*b|, and
//    Z = round_64(X) = X + d3, with |d3| <= U ey while X lies within ey u of
//    y (on y's side of its binade; 2 U ey above a power of two, where the gap
//    above is twice as wide). Summing 2. to 5.: the |w| terms cancel
//    (c > U(1 + u) + u^2) and |Z - y| < ey (K + 2^-64 + 2^-100) + 2^-1073
//    (the terms of second order are below 10 u^2 ey) = ey (u - 2^-100) +
//    2^-1073 < ey u, strictly inside y's rounding interval, so round_53(Z) =
//    y.
// 6. y = 0 with a = 0 or b = 0: a*b is an exact zero, so s is a zero too
//    (else y = s), and y = RN(a*b + s) is IEEE's zero sum of the two zeros,
//    which the x87 gives as well.
// 7. |y| = 2^e, a power of two: ey = 2^(e-1) and the bound above covers
//    only the narrower gap below y, while the sums of converged systems
//    (b all ones) land on such a y often. A lane the bound left undecided
//    is taken all the same when limit > 0, -nr has y's sign (so V lies
//    beyond y, away from zero) and |nr| < limit2 = RN(RN(2 ey K - B) - c|w|).
//    Say y > 0 (the other sign is the mirror). limit > 0 gives 1. to 4.,
//    and RN(ey K - B) > c|w|, so c|w| < ey K. Above y: 2. to 5. with 2 ey
//    = |y| in place of ey hold (|d3| <= U 2 ey within 2 ey u of y on either
//    side), so Z - y < 2 ey u, half the gap above. Below: if X >= y then Z
//    >= y (round_64 is monotone and keeps y); else |d3| <= U ey and, as -nr
//    >= 0, Z - y >= -(u^2(|y| + |w|) + u|nr| + 2^-1074 + U|a*b| + U ey)
//    > -(c|w| + ey (2^-64 + 2^-104) + 2^-1074) > -ey (u - 2^-100) -
//    2^-1074 > -ey u, half the gap below. So round_53(Z) = y.
// 8. A term exact in the extended format: the bound fails at every tie of
//    two doubles (|nr| is then half a unit), which sums of small integers
//    times x meet often. A lane is taken when p = RN(a*b) has a*b - p = 0
//    (one fused operation, exact: |p| > 2^-968 keeps that difference above
//    the subnormals, so it is 0 only when a*b = p), y is at least 2^-1000,
//    and the error t = p + s - y (2Sum, exact for finite values, as |t| <
//    2^E checks) is a multiple of 2^(E-63), 2^E <= |y| < 2^(E+1): (t + G)
//    - G = t for G = 1.5 * 2^(E-11), whose last place is 2^(E-63). Then
//    round_64(a*b) = p, X = p + s = y + t lies within half a unit of y, on
//    the 64-bit grid of [2^E, 2^(E+1)) and so of the finer one below 2^E,
//    hence Z = X and round_53(Z) = RN(X) = RN(a*b + s) = y.
//
// Lanes fail the test with probability about 2^-11 (|nr| near half a unit,
// where the two roundings can meet a tie) plus 2^-11 |w| / ey (a product
// far larger than the sum), and always at zero sums of non-zero products,
// sums below 2^-946 and at infinities and NaNs.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

// The instruction sets of the exact kernel this build has: AVX2 and AVX-512
// on x86 (picked at run time), NEON on aarch64, one lane with the hardware
// fma elsewhere.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TMATRIX_EXACTSUM_AVX2 1
#define TMATRIX_EXACTSUM_AVX512 1
#elif defined(__GNUC__) && defined(__aarch64__)
#define TMATRIX_EXACTSUM_NEON 1
#elif defined(__GNUC__) && defined(__FP_FAST_FMA)
#define TMATRIX_EXACTSUM_SCALAR 1
#endif

// Where the lanes of exactsum_lanes.h are built: asked of the processor on
// x86 (AVX2 and FMA), always there on aarch64 and wherever the compiler says
// fma is fast.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TMATRIX_FMA_LANES_ASKED 1
#elif defined(__GNUC__) && (defined(__aarch64__) || defined(__FP_FAST_FMA))
#define TMATRIX_FMA_LANES_ALWAYS 1
#endif

// The part of a kernel's translation unit between these two is built for
// the instruction set `set` (as a target attribute names it), and what comes
// before it, the headers included, is not.
#define TMATRIX_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define TMATRIX_EXACTSUM_TARGET_BEGIN(set) \
  TMATRIX_PRAGMA(clang attribute push(__attribute__((target(set))), apply_to = function))
#define TMATRIX_EXACTSUM_TARGET_END() TMATRIX_PRAGMA(clang attribute pop)
#else
#define TMATRIX_EXACTSUM_TARGET_BEGIN(set) \
  TMATRIX_PRAGMA(GCC push_options) TMATRIX_PRAGMA(GCC target(set))
#define TMATRIX_EXACTSUM_TARGET_END() TMATRIX_PRAGMA(GCC pop_options)
#endif

namespace tmatrix {

// The exact kernel of one instruction set.
struct ExactSumKernel {
  // Rows [first, last) of the matrix whose row i starts at a + i * lda (p
  // elements) times the column x, into c.
  void (*columnRows)(const double* a, std::size_t lda, const double* x, double* c, std::size_t p,
                     std::size_t first, std::size_t last);
  // Rows [first, last) of the product of the row-major n x p matrix a and
  // p x q matrix b into c.
  void (*wideRows)(const double* a, const double* b, double* c, std::size_t p, std::size_t q,
                   std::size_t first, std::size_t last);
  // The one row a (p elements) times the column b: one running sum, whose
  // chain no lanes can share.
  double (*singleRow)(const double* a, const double* b, std::size_t p);
  // Rows it sums side by side: parts of a product are best cut at multiples.
  std::size_t rowsAtOnce;
  const char* name;  // of the instruction set
};

// The kernel of each instruction set this build has (see above).
extern const ExactSumKernel kExactSumAvx2;
extern const ExactSumKernel kExactSumAvx512;
extern const ExactSumKernel kExactSumNeon;
extern const ExactSumKernel kExactSumScalar;

// The exact kernels this machine runs, the fastest first (on x86 the
// processor is asked once which vector width it has); none where there is
// no fused multiply-add in hardware.
const std::vector<const ExactSumKernel*>& exactSumKernels();

// One of exactSumKernels() in place of the fastest (tests and benchmarks);
// null goes back to the fastest.
inline std::atomic<const ExactSumKernel*> exactSumChoice{nullptr};
inline void chooseExactSumKernel(const ExactSumKernel* k) { exactSumChoice.store(k); }

// The exact kernel in use, or null where there is none.
inline const ExactSumKernel* exactSumKernel() {
  if (const ExactSumKernel* k = exactSumChoice.load()) return k;
  const auto& all = exactSumKernels();
  return all.empty() ? nullptr : all.front();
}

inline bool exactSumAvailable() { return exactSumKernel() != nullptr; }

// Whether this build has the lanes of exactsum_lanes.h and this processor
// runs them (on x86 it is asked once).
bool fmaLanesRun();

}  // namespace tmatrix
