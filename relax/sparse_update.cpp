// The update of a sparse step's rows on a hardware fused multiply-add: x86
// processors with AVX2 and FMA (asked at run time), four rows a vector;
// aarch64, and others whose compiler says fma is fast, two. Elsewhere there
// is none and updateRowsPlain does the rows.
#include "relax/sparse_update.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "matrix/elementrule.h"
#include "matrix/exactsum.h"

#if TMATRIX_FMA_LANES_ASKED
#include <immintrin.h>
#endif

#if TMATRIX_FMA_LANES_ASKED || TMATRIX_FMA_LANES_ALWAYS
#if TMATRIX_FMA_LANES_ASKED
TMATRIX_EXACTSUM_TARGET_BEGIN("avx2,fma")
#endif
#include "matrix/exactops.h"
#include "matrix/exactsum_lanes.h"

namespace fullrel3 {
namespace {

// Four lanes a vector with AVX2, two elsewhere.
struct Lanes : tmatrix::exactsum::FmaLanes<Lanes> {};

using Ops = tmatrix::exactsum::ExactOps<Lanes>;
using V = Lanes::V;
using Mask = Lanes::Mask;
constexpr int kLanes = Lanes::kLanes;

// Loads kLanes doubles from p, as the exact kernel does.
V load(const double* p) { return Ops::Terms::load(p); }

void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }

// The rows of lanes the bounds left undecided, again by the element
// operations, from the start.
[[gnu::noinline, gnu::cold]] void settleRows(const UpdateRows& rows, std::size_t i, Mask decided,
                                             double* residual, double* corrected) {
  for (int l = 0; l < kLanes; ++l)
    if (!Lanes::lane(decided, l)) updateRowPlain(rows, i + l, residual, corrected);
}

// kLanes rows a vector: the difference, the quotient and the weighted sum
// (a plain sum for the weight 1, whose products are exact), the lanes any
// of them left undecided settled by updateRowPlain; the rows left over past
// the last full vector by updateRowPlain too.
template <bool kUnitWeight>
bool laneUpdate(const UpdateRows& rows, double* residual, double* corrected) {
  const V omega = Lanes::splat(rows.omega);
  const V infinity = Lanes::splat(__builtin_inf());
  // The arrays in locals: the stores below could otherwise be stores into
  // `rows` for all the compiler knows, and every load would read it again.
  const double *b = rows.b, *product = rows.product, *diagonal = rows.diagonal, *x = rows.x;
  const std::size_t count = rows.count;
  Mask finite = Lanes::kAllLanes;
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Mask decided = Lanes::kAllLanes;
    const V r = Ops::difference(load(b + i), load(product + i), decided);
    const V alpha = Ops::quotient(r, load(diagonal + i), decided);
    V c = kUnitWeight ? Ops::sum(alpha, load(x + i), decided)
                      : Ops::weightedSum(omega, alpha, load(x + i), decided);
    store(residual + i, r);
    store(corrected + i, c);
    if (!Lanes::allLanes(decided)) [[unlikely]] {
      settleRows(rows, i, decided, residual, corrected);
      c = load(corrected + i);
    }
    finite &= Lanes::less(Ops::Terms::magnitude(c), infinity);
  }
  bool all_finite = Lanes::allLanes(finite);
  for (; i < count; ++i) {
    updateRowPlain(rows, i, residual, corrected);
    all_finite &= __builtin_isfinite(corrected[i]);
  }
  return all_finite;
}

bool laneUpdateRows(const UpdateRows& rows, double* residual, double* corrected) {
  return rows.omega == 1.0 ? laneUpdate<true>(rows, residual, corrected)
                           : laneUpdate<false>(rows, residual, corrected);
}

}  // namespace
}  // namespace fullrel3
#if TMATRIX_FMA_LANES_ASKED
TMATRIX_EXACTSUM_TARGET_END()
#endif

namespace fullrel3 {

UpdateKernel updateKernelOfMachine() {
  if (!tmatrix::fmaLanesRun()) return nullptr;
  return laneUpdateRows;
}

}  // namespace fullrel3

#else
namespace fullrel3 {
UpdateKernel updateKernelOfMachine() { return nullptr; }
}  // namespace fullrel3
#endif
