// The exact sum-of-products kernel, one body for every instruction set: the
// arithmetic and its proof are in exactsum.h. ExactSum<Isa> is the kernel
// for the lane operations Isa gives:
//
//   V         a GCC vector of kLanes doubles, Bits the vector of 64-bit
//             integers of the same size, Mask a set of kLanes lane bits
//             (taking & and |);
//   kLanes    the lanes of V (1, 2, 4 or 8);
//   kGroupsAtOnce      vectors of rows summed side by side;
//   fused(a, b, c)     = a * b + c, rounded once;
//   fusedNeg(a, b, c)  = c - a * b, rounded once;
//   splat(x)           x in every lane;
//   less(a, b), equal(a, b): the lanes where a < b, a == b (a Mask);
//   allLanes(m), lane(m, l), kAllLanes: all set, lane l set, every lane.
//
// VectorLanes gives kLanes and the masks of a V compared by the vector
// operators.
//
// Each exactsum_<set>.cpp includes this header once, after
// TMATRIX_EXACTSUM_TARGET_BEGIN of its instruction set where the build's
// default is not enough,
// and after the headers this one includes, so that only the kernel's own
// functions are built for that instruction set. It instantiates ExactSum
// with an Isa of its anonymous namespace: the code of one instruction set
// has no name another translation unit could take.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "matrix/elementrule.h"
#include "matrix/exactsum.h"

namespace tmatrix::exactsum {

// The lane operations of a V whose comparisons give a vector of 64-bit
// lanes, as Mask (AVX2, NEON, one lane); Isa names the user, so that each
// gets a copy of its own.
template <class V_, class Isa>
struct VectorLanes {
  using V = V_;
  using Bits = decltype(V{} < V{});
  using Mask = Bits;
  static constexpr int kLanes = sizeof(V) / sizeof(double);
  static constexpr Mask kAllLanes = ~Mask{};
  [[gnu::always_inline]] static inline Mask less(V a, V b) { return a < b; }
  [[gnu::always_inline]] static inline Mask equal(V a, V b) { return a == b; }
  [[gnu::always_inline]] static inline bool lane(Mask m, int l) { return m[l] != 0; }
};

template <class Isa>
struct ExactSum {
  using V = typename Isa::V;
  using Bits = typename Isa::Bits;
  using Mask = typename Isa::Mask;
  static constexpr int kLanes = Isa::kLanes;
  static constexpr int kGroupsAtOnce = Isa::kGroupsAtOnce;

  // Bit masks and constants of termStep (see the proof in exactsum.h).
  static constexpr std::int64_t kAbsBits = 0x7FFFFFFFFFFFFFFF;
  static constexpr std::int64_t kExponentBits = 0x7FF0000000000000;
  static constexpr double kBelowOne = 1.0 - 0x1p-53;                      // 1 - u
  static constexpr double kShareOfHalfGap = 0x1p-53 - 0x1p-64 - 0x1p-99;  // K
  static constexpr double kMinusFloor = -0x1p-1000;                       // -B
  static constexpr double kShareOfProduct = 0x1p-64 + 0x1p-84;            // c
  // Of exactInExtended: a number whose last place is 2^-63 of the binade
  // 2^0, what a product p below 2^-968 could round away from, the least y.
  static constexpr double kExtendedGrid = 0x1.8p-11;
  static constexpr double kExactProductFloor = 0x1p-968;
  static constexpr double kExactSumFloor = 0x1p-1000;

  [[gnu::always_inline]] static inline V asDouble(Bits m) { return reinterpret_cast<V>(m); }
  [[gnu::always_inline]] static inline Bits asBits(V v) { return reinterpret_cast<Bits>(v); }

  // d - (a - b) exactly for d = a - b rounded (no overflow): 2Sum on a and -b,
  // every step negated.
  [[gnu::always_inline]] static inline V differenceErrorNegated(V a, V b, V d) {
    const V bb = d - a;
    return ((d - bb) - a) + (bb + b);
  }

  // |v| in every lane.
  [[gnu::always_inline]] static inline V magnitude(V v) { return asDouble(asBits(v) & kAbsBits); }

  // The binade of |v| as the bound takes it: half of it at a power of two
  // above 2^-1022, 0 below 2^-1022.
  [[gnu::always_inline]] static inline V binade(V v) {
    return asDouble(asBits(v * kBelowOne) & kExponentBits);
  }

  // RN(ey * share - B): the bound's part of the half gap at binade ey.
  [[gnu::always_inline]] static inline V gapShare(V ey, double share) {
    return Isa::fused(ey, Isa::splat(share), Isa::splat(kMinusFloor));
  }

  // What termStep's bound is made of, for y = RN(a*b + s): w = y - s, nr
  // (about y - (a*b + s)) and y's binade ey.
  struct TermError {
    V w, nr, ey;
  };
  [[gnu::always_inline]] static inline TermError termError(V y, V a, V b, V s) {
    const V w = y - s;
    const V nw = differenceErrorNegated(y, s, w);  // y - s = w - nw exactly
    return {w, Isa::fusedNeg(a, b, w) - nw, binade(y)};
  }

  // The bound on |nr| with `share` of the half gap at ey: RN(RN(ey * share -
  // B) - c|w|).
  [[gnu::always_inline]] static inline V termLimit(const TermError& e, double share) {
    return Isa::fusedNeg(magnitude(e.w), Isa::splat(kShareOfProduct), gapShare(e.ey, share));
  }

  // One term of kLanes running sums: returns y = round_53(round_64(round_64(a*b)
  // + s)) in every lane whose bit in `decided` stays set; clears the others.
  // The zero sums of a zero factor and the sums beyond a power of two are
  // left to rightAllTheSame, off the hot path.
  [[gnu::always_inline]] static inline V termStep(V a, V b, V s, Mask& decided) {
    const V y = Isa::fused(a, b, s);  // a*b + s rounded once: the new sum
    const TermError e = termError(y, a, b, s);
    decided &= Isa::less(magnitude(e.nr), termLimit(e, kShareOfHalfGap));
    return y;
  }

  // The lanes of termStep's y that are right although its bound failed: y = 0
  // with a = 0 or b = 0.
  [[gnu::always_inline]] static inline Mask zeroTerms(V y, V a, V b) {
    const V zeros = {};
    return Isa::equal(y, zeros) & (Isa::equal(a, zeros) | Isa::equal(b, zeros));
  }

  // The lanes of termStep's y on a power of two whose exact sum lies beyond
  // it, away from zero, within the bound of the wider gap there (case 7 of
  // the proof in exactsum.h): termStep's bound, and the bound with twice its
  // ey.
  static Mask beyondPowerOfTwo(V y, V a, V b, V s) {
    const V zeros = {};
    const TermError e = termError(y, a, b, s);
    const V nr_signed_by_y = asDouble(asBits(e.nr) ^ (asBits(y) & ~kAbsBits));  // nr * sign(y)
    return Isa::equal(magnitude(y), e.ey + e.ey) & Isa::less(zeros, termLimit(e, kShareOfHalfGap)) &
           Isa::less(nr_signed_by_y, zeros) &
           Isa::less(magnitude(e.nr), termLimit(e, 2 * kShareOfHalfGap));
  }

  // The lanes whose term is exact in the extended format (case 8 of the
  // proof): a * b is the double p, and the error t of y = RN(p + s) lies on
  // the 64-bit grid of y's binade, as a tie of two doubles does.
  static Mask exactInExtended(V y, V a, V b, V s) {
    const V zeros = {};
    const V p = a * b;
    const V yp = y - p;
    const V t = (p - (y - yp)) + (s - yp);  // p + s - y exactly (2Sum)
    const V ey = asDouble(asBits(y) & kExponentBits);
    const V grid = ey * Isa::splat(kExtendedGrid);
    return Isa::equal(Isa::fusedNeg(a, b, p), zeros) &
           Isa::less(Isa::splat(kExactProductFloor), magnitude(p)) &
           Isa::less(Isa::splat(kExactSumFloor), ey) & Isa::less(magnitude(t), ey) &
           Isa::equal((t + grid) - grid, t);
  }

  // The lanes termStep left undecided whose y is right all the same.
  [[gnu::always_inline]] static inline Mask rightAllTheSame(V y, V a, V b, V s) {
    return zeroTerms(y, a, b) | beyondPowerOfTwo(y, a, b, s) | exactInExtended(y, a, b, s);
  }

  // Loads kLanes doubles from p (any alignment).
  [[gnu::always_inline]] static inline V load(const double* p) {
    V v = {};
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  // The kLanes x kLanes block rows[l][k0 + j] as columns: column j holds
  // element k0 + j of every row, lane l from rows[l].
  [[gnu::always_inline]] static inline void loadColumns(const double* const* rows, std::size_t k0,
                                                        V (&col)[kLanes]) {
    if constexpr (kLanes == 1) {
      col[0] = load(rows[0] + k0);
    } else if constexpr (kLanes == 2) {
      const V r0 = load(rows[0] + k0), r1 = load(rows[1] + k0);
      col[0] = __builtin_shufflevector(r0, r1, 0, 2);
      col[1] = __builtin_shufflevector(r0, r1, 1, 3);
    } else if constexpr (kLanes == 8) {
      V r[8], t[8], u[8];
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) r[i] = load(rows[i] + k0);
#pragma GCC unroll 8
      for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
      }
#pragma GCC unroll 8
      for (int i = 0; i < 8; i += 4)
#pragma GCC unroll 8
        for (int j = 0; j < 2; ++j) {
          u[i + j] = __builtin_shufflevector(t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
          u[i + j + 2] =
              __builtin_shufflevector(t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
#pragma GCC unroll 8
      for (int j = 0; j < 4; ++j) {
        col[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        col[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
      }
    } else {
      const V r0 = load(rows[0] + k0), r1 = load(rows[1] + k0);
      const V r2 = load(rows[2] + k0), r3 = load(rows[3] + k0);
      const V t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
      const V t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
      const V t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
      const V t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
      col[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
      col[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
      col[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
      col[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
  }

  // The lanes termStep left undecided, each by the element operation itself.
  [[gnu::noinline, gnu::cold]] static V settleLanes(V y, Mask decided, V a, V b, V s) {
    for (int l = 0; l < kLanes; ++l)
      if (!Isa::lane(decided, l)) y[l] = roundedMulAdd(a[l], b[l], s[l]);
    return y;
  }

  // termStep's y with its undecided lanes settled: those rightAllTheSame
  // finds here (rows of zeros are common enough in sparse systems, and sums
  // on a power of two in converged ones, to stay off the call), the rest by
  // settleLanes.
  [[gnu::always_inline]] static inline V settle(V y, Mask decided, V a, V b, V s) {
    decided |= rightAllTheSame(y, a, b, s);
    if (!Isa::allLanes(decided)) y = settleLanes(y, decided, a, b, s);
    return y;
  }

  // One term of kLanes running sums, every lane decided: termStep, then
  // settle where its bound failed.
  [[gnu::always_inline]] static inline V settledTerm(V a, V b, V s) {
    Mask decided = Isa::kAllLanes;
    const V y = termStep(a, b, s, decided);
    return Isa::allLanes(decided) ? y : settle(y, decided, a, b, s);
  }

  // Elements ahead of the loads that the row streams are prefetched: eight
  // cache lines of each row, as fast as 16 or 32 and kinder to the cache.
  static constexpr std::size_t kPrefetchAhead = 64;

  // Asks for the cache line kPrefetchAhead elements after p, which may lie
  // past the end of the row or of the matrix (a prefetch never faults; the
  // address is formed as an integer, not as a pointer out of bounds).
  [[gnu::always_inline]] static inline void prefetch(const double* p) {
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(p) + kPrefetchAhead * sizeof *p;
    __builtin_prefetch(reinterpret_cast<const void*>(ahead));
  }

  // kGroups * kLanes rows (row g * kLanes + l at rows[g * kLanes + l]) times
  // the column x of p elements: out[r] = the sum of row r.
  template <int kGroups>
  static void columnGroup(const double* const* rows, const double* x, std::size_t p, double* out) {
    V s[kGroups] = {};
    std::size_t k = 0;
    for (; k + kLanes <= p; k += kLanes) {
      V col[kGroups][kLanes];
      // One cache line (8 elements) of every row for each 8 elements summed,
      // kPrefetchAhead ahead of the loads: the hardware prefetchers do not
      // follow this many streams far enough.
      if (k % 8 == 0) {
#pragma GCC unroll 32
        for (int r = 0; r < kGroups * kLanes; ++r) prefetch(rows[r] + k);
      }
#pragma GCC unroll 8
      for (int g = 0; g < kGroups; ++g) loadColumns(rows + g * kLanes, k, col[g]);
#pragma GCC unroll 8
      for (int j = 0; j < kLanes; ++j) {
        const V xk = Isa::splat(x[k + j]);
        Mask decided[kGroups];
        V y[kGroups];
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
          decided[g] = Isa::kAllLanes;
          y[g] = termStep(col[g][j], xk, s[g], decided[g]);
        }
        Mask all = decided[0];
#pragma GCC unroll 8
        for (int g = 1; g < kGroups; ++g) all &= decided[g];
        if (__builtin_expect(!Isa::allLanes(all), 0)) {
          for (int g = 0; g < kGroups; ++g)
            if (!Isa::allLanes(decided[g])) y[g] = settle(y[g], decided[g], col[g][j], xk, s[g]);
        }
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) s[g] = y[g];
      }
    }
    for (; k < p; ++k) {
      const V xk = Isa::splat(x[k]);
      for (int g = 0; g < kGroups; ++g) {
        V a = {};
        for (int l = 0; l < kLanes; ++l) a[l] = rows[g * kLanes + l][k];
        s[g] = settledTerm(a, xk, s[g]);
      }
    }
    for (int g = 0; g < kGroups; ++g)
      for (int l = 0; l < kLanes; ++l) out[g * kLanes + l] = s[g][l];
  }

  // Rows [first, last) of the matrix whose row i starts at a + i * lda (p
  // elements) times the column x, into c[first, last). Rows go in groups of
  // kRowsAtOnce; a last, short group repeats its final row in the lanes left
  // over and keeps only the sums of its own rows.
  static constexpr std::size_t kRowsAtOnce = kGroupsAtOnce * kLanes;

  static void columnRows(const double* a, std::size_t lda, const double* x, double* c,
                         std::size_t p, std::size_t first, std::size_t last) {
    const double* rows[kRowsAtOnce];
    double out[kRowsAtOnce];
    for (std::size_t i = first; i < last; i += kRowsAtOnce) {
      const std::size_t count = std::min(kRowsAtOnce, last - i);
      for (std::size_t r = 0; r < kRowsAtOnce; ++r)
        rows[r] = a + (i + std::min(r, count - 1)) * lda;
      if (count == kRowsAtOnce) {
        columnGroup<kGroupsAtOnce>(rows, x, p, c + i);
      } else {
        columnGroup<kGroupsAtOnce>(rows, x, p, out);
        std::copy(out, out + count, c + i);
      }
    }
  }

  // Rows [first, last) of the product of the n x p matrix a and the p x q
  // matrix b (both row-major) into c, q > 1: the sums of kLanes neighbouring
  // elements of a row of c at once, ascending k; the last, short chunk of a
  // row reads and keeps only its own columns.
  static void wideRows(const double* a, const double* b, double* c, std::size_t p, std::size_t q,
                       std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const double* ai = a + i * p;
      double* ci = c + i * q;
      for (std::size_t j = 0; j < q; j += kLanes) {
        const std::size_t count = std::min<std::size_t>(kLanes, q - j);
        V s = {};
        for (std::size_t k = 0; k < p; ++k) {
          const V ak = Isa::splat(ai[k]);
          V bk = {};
          if (count == kLanes) {
            bk = load(b + k * q + j);
          } else {
            for (std::size_t l = 0; l < kLanes; ++l) bk[l] = b[k * q + j + std::min(l, count - 1)];
          }
          s = settledTerm(ak, bk, s);
        }
        for (std::size_t l = 0; l < count; ++l) ci[j + l] = s[l];
      }
    }
  }

  // Terms of singleRow's chain in a block.
  static constexpr std::size_t kChainBlock = 32;

  // How many of the first m terms sums[t + 1] = a[t] * b[t] + sums[t] (each
  // the fused sum) the bound decides before the first it leaves undecided:
  // kLanes terms a check, a short last vector repeating its final term.
  static std::size_t decidedTerms(const double* a, const double* b, const double* sums,
                                  std::size_t m) {
    for (std::size_t t = 0; t < m; t += kLanes) {
      V va, vb, vs;
      if (t + kLanes <= m) {
        va = load(a + t), vb = load(b + t), vs = load(sums + t);
      } else {
        for (int l = 0; l < kLanes; ++l) {
          const std::size_t i = std::min(t + l, m - 1);
          va[l] = a[i], vb[l] = b[i], vs[l] = sums[i];
        }
      }
      Mask decided = Isa::kAllLanes;
      const V y = termStep(va, vb, vs, decided);
      if (!Isa::allLanes(decided)) [[unlikely]] {
        decided |= rightAllTheSame(y, va, vb, vs);
        for (int l = 0; l < kLanes; ++l)
          if (!Isa::lane(decided, l)) return std::min(t + l, m - 1);
      }
    }
    return m;
  }

  // The sum of a[k] * b[k], k ascending, from +0: the fused sums run as one
  // chain, a block at a time, and each block is checked in the lanes while
  // the chain runs through the next one, off its path; from the first term
  // the bound leaves undecided, that term is settled by the element
  // operation and the chain goes on from it, the block after dropped. A term
  // waits only for the fused sum before it.
  static double singleRow(const double* a, const double* b, std::size_t p) {
    double sums[2][kChainBlock + 1];
    std::size_t start[2] = {}, length[2] = {};
    int unchecked = -1;  // the block chained but not yet checked
    double s = 0.0;
    std::size_t k = 0;
    for (int block = 0;; block ^= 1) {
      const std::size_t m = std::min(kChainBlock, p - k);
      double* chain = sums[block];
      chain[0] = s;
      for (std::size_t t = 0; t < m; ++t)
        chain[t + 1] = __builtin_fma(a[k + t], b[k + t], chain[t]);
      start[block] = k, length[block] = m;
      s = chain[m], k += m;
      if (unchecked >= 0) {
        const double* before = sums[unchecked];
        const std::size_t first = start[unchecked];
        const std::size_t decided = decidedTerms(a + first, b + first, before, length[unchecked]);
        if (decided < length[unchecked]) {
          s = roundedMulAdd(a[first + decided], b[first + decided], before[decided]);
          k = first + decided + 1;
          unchecked = -1;
          continue;
        }
      }
      if (m == 0) return s;
      unchecked = block;
    }
  }

  // The kernel's entry in the table of exactsum.cpp.
  static constexpr ExactSumKernel kernel(const char* name) {
    return {columnRows, wideRows, singleRow, kRowsAtOnce, name};
  }
};

}  // namespace tmatrix::exactsum
