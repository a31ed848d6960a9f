// The steps of the sparse solve, for the one loop of relax.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "extended/extended.h"
#include "matrix/elementrule.h"
#include "matrix/product.h"
#include "relax/cancel.h"
#include "relax/sparse_solve.h"
#include "sparse/rows.h"

namespace fullrel3 {

// The squares of r summed in a double from 0, in order, by the element
// rule: the plain loop.
inline double sumOfSquaresPlain(const std::vector<double>& r) {
  double res = 0;
  for (double v : r) res = tmatrix::roundedMulAdd(v, v, res);
  return res;
}

// The same sum, on the exact kernel where it runs: r as a one-row matrix
// times itself. Its one running sum is a chain of fused operations, twice as
// fast as the extended chain's stores and loads on a million rows.
inline double sumOfSquares(const std::vector<double>& r) {
  if (r.empty() || tmatrix::activeSumKernel() != tmatrix::SumKernel::kExactSum)
    return sumOfSquaresPlain(r);
  double res = 0;
  tmatrix::exactSumKernel()->columnRows(r.data(), 0, r.data(), &res, r.size(), 0, 1);
  return res;
}

// The dense residualNorm of a column of these values: the squares summed in
// a double in order, then the square root in extended precision.
inline extended::Extended residualNorm(const std::vector<double>& r) {
  return extended::sqrt(extended::Extended(sumOfSquares(r)));
}

// The workers of a sparse solve: `threads` when it is large enough for
// more than one (0: the process's setting).
inline unsigned sparseWorkers(const SparseMatrix& a, int threads) {
  const unsigned workers = sparseWorkers(a);
  return threads > 0 && workers > 1 ? static_cast<unsigned>(threads) : workers;
}

// The norm of b − A·x by the steps' own rule: the norm the next step would
// test for that x (of a.order() finite values). Memory refused throws
// std::bad_alloc.
inline extended::Extended sparseResidualNorm(const SparseMatrix& a, const std::vector<double>& b,
                                             const std::vector<double>& x) {
  std::vector<double> r(b.size());
  sparseProduct(a, x.data(), r.data(), sparseWorkers(a));
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = tmatrix::roundedSub(b[i], r[i]);
  return residualNorm(r);
}

// Each step forms r = b − A·x and the corrected x row by row, in one pass
// over the rows shared by their entries, into a second x that then takes
// the first one's place; nothing is allocated per step. x starts from x0
// (b when empty), and every correction is weighted by omega as the dense
// steps weight it.
class SparseSteps {
 public:
  SparseSteps(const SparseMatrix& a, const std::vector<double>& b, std::span<const double> x0,
              double omega, int threads)
      : a_(a),
        b_(b),
        omega_(omega),
        x(x0.empty() ? b : std::vector<double>(x0.begin(), x0.end())),
        r(b.size()),
        next_(b.size()),
        diagonal_(b.size()),
        workers_(sparseWorkers(a, threads)),
        bounds_(rowPartsFor(a, workers_)) {
    for (std::size_t i = 0; i < diagonal_.size(); ++i)
      diagonal_[i] = a.at(static_cast<std::int64_t>(i), static_cast<std::int64_t>(i));
  }

  void start() {}

  int firstZeroDiagonal() const {
    for (std::size_t i = 0; i < diagonal_.size(); ++i)
      if (diagonal_[i] == 0.0) return static_cast<int>(i + 1);
    return 0;
  }

  // False, x untouched, when `cancel` stopped the pass.
  bool step(const SolveCancel& cancel) {
    const std::uint64_t* offsets = a_.offsets().data();
    const std::uint32_t* columns = a_.columns().data();
    const double* values = a_.values().data();
    const std::size_t n = diagonal_.size();
    const double* px = x.data();
    CancellableRows blocks(cancel, kCancelSparseRows);
    forRowsByNonzeros(a_, bounds_, workers_, [&](std::size_t first, std::size_t last) {
      blocks(first, last, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          const double product = rowProduct(offsets, columns, values, n, i, px);
          r[i] = tmatrix::roundedSub(b_[i], product);
          next_[i] = tmatrix::roundedMulAdd(omega_, tmatrix::roundedDiv(r[i], diagonal_[i]), px[i]);
        }
      });
    });
    if (blocks.cancelled()) return false;
    x.swap(next_);
    return true;
  }

  int order() const { return static_cast<int>(diagonal_.size()); }

 private:
  const SparseMatrix& a_;
  const std::vector<double>& b_;
  double omega_;

 public:
  std::vector<double> x;
  std::vector<double> r;

 private:
  std::vector<double> next_;
  std::vector<double> diagonal_;
  unsigned workers_;
  std::vector<std::size_t> bounds_;
};

}  // namespace fullrel3
