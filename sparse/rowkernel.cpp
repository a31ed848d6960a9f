// The sparse row kernel on a hardware fused multiply-add: x86 processors
// with AVX2 and FMA (asked at run time), aarch64, and others whose compiler
// says fma is fast. Elsewhere there is none and rowProduct does the sums.
#include "sparse/rowkernel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "matrix/exactsum.h"
#include "sparse/rows.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define FULLREL3_SPARSE_FMA_ASKED 1
#include <immintrin.h>
#elif defined(__GNUC__) && (defined(__aarch64__) || defined(__FP_FAST_FMA))
#define FULLREL3_SPARSE_FMA_ALWAYS 1
#endif

#if FULLREL3_SPARSE_FMA_ASKED || FULLREL3_SPARSE_FMA_ALWAYS
#if FULLREL3_SPARSE_FMA_ASKED
TMATRIX_EXACTSUM_TARGET_BEGIN("avx2,fma")
#endif
#include "matrix/exactsum_kernel.h"

namespace fullrel3 {
namespace {

#if FULLREL3_SPARSE_FMA_ASKED
using V4 = double __attribute__((vector_size(32)));

// Four rows a vector.
struct Lanes : tmatrix::exactsum::VectorLanes<V4, Lanes> {
  [[maybe_unused]] static constexpr int kGroupsAtOnce = 1;
  [[gnu::always_inline]] static inline V fused(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  [[gnu::always_inline]] static inline V fusedNeg(V a, V b, V c) {
    return _mm256_fnmadd_pd(a, b, c);
  }
  [[gnu::always_inline]] static inline bool allLanes(Mask m) {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 0xF;
  }
  [[gnu::always_inline]] static inline V splat(double x) { return _mm256_set1_pd(x); }
};
#else
using V2 = double __attribute__((vector_size(16)));

// Two rows a vector (a vector of one double would live in memory, and the
// running sums' chain with it).
struct Lanes : tmatrix::exactsum::VectorLanes<V2, Lanes> {
  [[maybe_unused]] static constexpr int kGroupsAtOnce = 1;
  [[gnu::always_inline]] static inline V fused(V a, V b, V c) {
    return V{__builtin_fma(a[0], b[0], c[0]), __builtin_fma(a[1], b[1], c[1])};
  }
  [[gnu::always_inline]] static inline V fusedNeg(V a, V b, V c) {
    return V{__builtin_fma(-a[0], b[0], c[0]), __builtin_fma(-a[1], b[1], c[1])};
  }
  [[gnu::always_inline]] static inline bool allLanes(Mask m) { return (m[0] & m[1]) != 0; }
  [[gnu::always_inline]] static inline V splat(double x) { return V{x, x}; }
};
#endif

using Terms = tmatrix::exactsum::ExactSum<Lanes>;
using V = Lanes::V;
using Bits = Lanes::Bits;
constexpr int kLanes = Lanes::kLanes;

// A row longer than this is summed alone, so that it does not hold the
// lanes of its short neighbours idle.
constexpr std::uint64_t kLongRow = 32;

// Entries ahead of a lane's sum whose x is asked for: the terms are long, so
// the processor holds few in flight, and gathered reads would wait one by
// one.
constexpr std::uint64_t kAhead = 16;

// The arrays of the matrix and the column x.
struct Rows {
  const std::uint64_t* offsets;
  const std::uint32_t* columns;
  const double* values;
  std::size_t order;
  const double* x;
  std::uint64_t last_entry;  // the index of the last entry (there is one)

  // Terms the bound could not decide, summed by the element operation.
  mutable std::size_t settled = 0;

  // One term of every lane: termStep, and where its bound fails (a zero sum
  // of a zero factor aside) the element operation, counted.
  V term(V a, V b, V s) const {
    Lanes::Mask decided = Lanes::kAllLanes;
    V y = Terms::termStep(a, b, s, decided);
    if (!Lanes::allLanes(decided)) [[unlikely]] {
      decided |= Terms::rightAllTheSame(y, a, b, s);
      if (!Lanes::allLanes(decided)) {
        ++settled;
        y = Terms::settleLanes(y, decided, a, b, s);
      }
    }
    return y;
  }

  void prefetchAhead(std::uint64_t e) const {
    __builtin_prefetch(x + columns[std::min(e + kAhead, last_entry)]);
  }

  // Row i alone, every lane the same term; its sum through −0 is left to
  // rowProduct.
  double single(std::size_t i) const {
    V s = {};
    Bits negative_zero = {};
    const Bits minus_zero = Terms::asBits(Lanes::splat(-0.0));
    for (std::uint64_t e = offsets[i]; e < offsets[i + 1]; ++e) {
      prefetchAhead(e);
      s = term(Lanes::splat(values[e]), Lanes::splat(x[columns[e]]), s);
      negative_zero |= Terms::asBits(s) == minus_zero;
    }
    return negative_zero[0] ? rowProduct(offsets, columns, values, order, i, x) : s[0];
  }

  // Rows i .. i + count - 1 (count <= kLanes) into out, row i + l in lane
  // l: term t of every row that has one, the other lanes keeping their sums.
  void group(std::size_t i, int count, double* out) const {
    std::uint64_t start[kLanes] = {}, length[kLanes] = {}, longest = 0;
    for (int l = 0; l < count; ++l) {
      start[l] = offsets[i + l];
      const std::uint64_t n = offsets[i + l + 1] - start[l];
      length[l] = n > kLongRow ? 0 : n;
      longest = std::max(longest, length[l]);
    }
    std::uint64_t shortest = length[0];
    for (int l = 1; l < kLanes; ++l) shortest = std::min(shortest, length[l]);
    V s = {};
    Bits negative_zero = {};
    const Bits minus_zero = Terms::asBits(Lanes::splat(-0.0));
    // The terms every lane has, then those of the longer rows alone.
    for (std::uint64_t t = 0; t < shortest; ++t) {
      V a, b;
      for (int l = 0; l < kLanes; ++l) {
        a[l] = values[start[l] + t];
        b[l] = x[columns[start[l] + t]];
        prefetchAhead(start[l] + t);
      }
      s = term(a, b, s);
      negative_zero |= Terms::asBits(s) == minus_zero;
    }
    for (std::uint64_t t = shortest; t < longest; ++t) {
      V a = {}, b = {};
      Bits active = {};
      for (int l = 0; l < kLanes; ++l) {
        const bool on = t < length[l];
        const std::uint64_t e = on ? start[l] + t : 0;
        a[l] = on ? values[e] : 0.0;
        b[l] = on ? x[columns[e]] : 0.0;
        active[l] = on ? -1 : 0;
        prefetchAhead(e);
      }
      const V y = term(a, b, s);
      s = active ? y : s;
      negative_zero |= active & (Terms::asBits(s) == minus_zero);
    }
    for (int l = 0; l < count; ++l) {
      if (offsets[i + l + 1] - start[l] > kLongRow)
        out[l] = single(i + l);
      else if (negative_zero[l])
        out[l] = rowProduct(offsets, columns, values, order, i + l, x);
      else
        out[l] = s[l];
    }
  }
};

std::size_t laneRows(const std::uint64_t* offsets, const std::uint32_t* columns,
                     const double* values, std::size_t order, const double* x, std::size_t first,
                     std::size_t last, double* out) {
  if (offsets[order] == 0) {  // no entries at all: every sum is +0
    std::fill(out, out + (last - first), 0.0);
    return 0;
  }
  const Rows rows{offsets, columns, values, order, x, offsets[order] - 1};
  for (std::size_t i = first; i < last; i += kLanes)
    rows.group(i, static_cast<int>(std::min<std::size_t>(kLanes, last - i)), out + (i - first));
  return rows.settled;
}

}  // namespace
}  // namespace fullrel3
#if FULLREL3_SPARSE_FMA_ASKED
TMATRIX_EXACTSUM_TARGET_END()
#endif

namespace fullrel3 {

const SparseRowKernel* sparseRowKernelOfMachine() {
  static const SparseRowKernel kernel{laneRows, "lanes"};
#if FULLREL3_SPARSE_FMA_ASKED
  static const bool has_lanes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  if (!has_lanes) return nullptr;
#endif
  return &kernel;
}

}  // namespace fullrel3

#else
namespace fullrel3 {
const SparseRowKernel* sparseRowKernelOfMachine() { return nullptr; }
}  // namespace fullrel3
#endif
