// The sparse row kernel on a hardware fused multiply-add: x86 processors
// that have FMA (asked at run time), aarch64, and others whose compiler says
// fma is fast. Elsewhere there is none and rowProduct does the sums.
#include "sparse/rowkernel.h"

#include <bit>
#include <cmath>

#include "matrix/exactsum.h"
#include "sparse/rows.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define FULLREL3_SPARSE_FMA_ASKED 1
#elif defined(__GNUC__) && (defined(__aarch64__) || defined(__FP_FAST_FMA))
#define FULLREL3_SPARSE_FMA_ALWAYS 1
#endif

#if FULLREL3_SPARSE_FMA_ASKED || FULLREL3_SPARSE_FMA_ALWAYS
#if FULLREL3_SPARSE_FMA_ASKED
TMATRIX_EXACTSUM_TARGET_BEGIN("fma")
#endif
#include "matrix/exactsum_kernel.h"

namespace fullrel3 {
namespace {

// Two lanes holding the same term: a vector of one double lives in memory,
// one of two in a register, so the running sum's chain is the fused
// operation alone. Rows' chains are independent, and the processor overlaps
// neighbouring rows by itself.
using V2 = double __attribute__((vector_size(16)));

struct PairFma : tmatrix::exactsum::VectorLanes<V2, PairFma> {
  static constexpr int kGroupsAtOnce = 1;
  [[gnu::always_inline]] static inline V fused(V a, V b, V c) {
    return V{__builtin_fma(a[0], b[0], c[0]), __builtin_fma(a[1], b[1], c[1])};
  }
  [[gnu::always_inline]] static inline V fusedNeg(V a, V b, V c) {
    return V{__builtin_fma(-a[0], b[0], c[0]), __builtin_fma(-a[1], b[1], c[1])};
  }
  [[gnu::always_inline]] static inline bool allLanes(Mask m) { return (m[0] & m[1]) != 0; }
  [[gnu::always_inline]] static inline V splat(double x) { return V{x, x}; }
};

using Terms = tmatrix::exactsum::ExactSum<PairFma>;

constexpr std::uint64_t kNegativeZero = std::uint64_t{1} << 63;

void fmaRows(const std::uint64_t* offsets, const std::uint32_t* columns, const double* values,
             std::size_t order, const double* x, std::size_t first, std::size_t last, double* out) {
  for (std::size_t i = first; i < last; ++i) {
    V2 s = {0.0, 0.0};
    bool negative_zero = false;
    const std::uint64_t end = offsets[i + 1];
    for (std::uint64_t e = offsets[i]; e < end; ++e) {
      s = Terms::settledTerm(PairFma::splat(values[e]), PairFma::splat(x[columns[e]]), s);
      negative_zero |= std::bit_cast<std::uint64_t>(s[0]) == kNegativeZero;
    }
    out[i - first] = negative_zero ? rowProduct(offsets, columns, values, order, i, x) : s[0];
  }
}

}  // namespace
}  // namespace fullrel3
#if FULLREL3_SPARSE_FMA_ASKED
TMATRIX_EXACTSUM_TARGET_END()
#endif

namespace fullrel3 {

const SparseRowKernel* sparseRowKernelOfMachine() {
  static const SparseRowKernel kernel{fmaRows, "fma"};
#if FULLREL3_SPARSE_FMA_ASKED
  static const bool has_fma = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
  }();
  if (!has_fma) return nullptr;
#endif
  return &kernel;
}

}  // namespace fullrel3

#else
namespace fullrel3 {
const SparseRowKernel* sparseRowKernelOfMachine() { return nullptr; }
}  // namespace fullrel3
#endif
