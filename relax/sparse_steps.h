// The steps of the sparse solve, for the one loop of relax.cpp.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "extended/extended.h"
#include "matrix/elementrule.h"
#include "relax/sparse_solve.h"
#include "sparse/rows.h"

namespace fullrel3 {

// The dense residualNorm of a column of these values: the squares summed in
// a double in order, then the square root in extended precision.
inline extended::Extended residualNorm(const std::vector<double>& r) {
  double res = 0;
  for (double v : r) res = tmatrix::roundedMulAdd(v, v, res);
  return extended::sqrt(extended::Extended(res));
}

// Each step forms r = b − A·x and the corrected x row by row, in one pass
// over the rows shared by their entries, into a second x that then takes
// the first one's place; nothing is allocated per step.
class SparseSteps {
 public:
  SparseSteps(const SparseMatrix& a, const std::vector<double>& b)
      : a_(a),
        b_(b),
        x(b),
        r(b.size()),
        next_(b.size()),
        diagonal_(b.size()),
        workers_(sparseWorkers(a)),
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

  void step() {
    const std::uint64_t* offsets = a_.offsets().data();
    const std::uint32_t* columns = a_.columns().data();
    const double* values = a_.values().data();
    const std::size_t n = diagonal_.size();
    const double* px = x.data();
    forRowsByNonzeros(a_, bounds_, workers_, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) {
        const double product = rowProduct(offsets, columns, values, n, i, px);
        r[i] = tmatrix::roundedSub(b_[i], product);
        next_[i] = tmatrix::roundedAdd(px[i], tmatrix::roundedDiv(r[i], diagonal_[i]));
      }
    });
    x.swap(next_);
  }

  int order() const { return static_cast<int>(diagonal_.size()); }

 private:
  const SparseMatrix& a_;
  const std::vector<double>& b_;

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
