// The steps of the sparse solve, for the one loop of relax.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "extended/extended.h"
#include "matrix/elementrule.h"
#include "matrix/product.h"
#include "relax/cancel.h"
#include "relax/sparse_solve.h"
#include "relax/sparse_update.h"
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
// times itself. Its one running sum is a chain of fused operations, about
// four cycles a term, where the extended chain stores and loads every sum.
inline double sumOfSquares(const std::vector<double>& r) {
  if (tmatrix::activeSumKernel() != tmatrix::SumKernel::kExactSum) return sumOfSquaresPlain(r);
  return tmatrix::exactSumKernel()->singleRow(r.data(), r.data(), r.size());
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
// test for that x (of a.order() finite values), the product on `threads`
// workers (0: the process's setting). Memory refused throws std::bad_alloc.
inline extended::Extended sparseResidualNorm(const SparseMatrix& a, std::span<const double> b,
                                             std::span<const double> x, int threads = 0) {
  std::vector<double> r(b.size());
  sparseProduct(a, x.data(), r.data(), sparseWorkers(a, threads));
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
        r_ahead_(b.size()),
        diagonal_(b.size()),
        workers_(sparseWorkers(a, threads)),
        bounds_(rowPartsFor(a, workers_)),
        plain_steps_(bounds_.size() - 1) {
    for (std::size_t i = 0; i < diagonal_.size(); ++i)
      diagonal_[i] = a.at(static_cast<std::int64_t>(i), static_cast<std::int64_t>(i));
  }

  void start() {}

  int firstZeroDiagonal() const {
    for (std::size_t i = 0; i < diagonal_.size(); ++i)
      if (diagonal_[i] == 0.0) return static_cast<int>(i + 1);
    return 0;
  }

  // Takes the step the last norm() computed ahead, or computes one. False,
  // x untouched, when `cancel` stopped that step; it is then asked on until
  // the solve ends, the step ahead included.
  bool step(const SolveCancel& cancel) {
    cancel_ = cancel ? &cancel : nullptr;
    if (ahead_) {
      r.swap(r_ahead_);
      finite_ = finite_ahead_.load();
      ahead_ = false;
    } else {
      finite_ = true;
      const auto parts = static_cast<unsigned>(bounds_.size() - 1);
      auto part = [&](unsigned k) {
        if (!rows(k, r.data(), next_.data())) finite_ = false;
      };
      if (workers_ <= 1) {
        for (unsigned k = 0; k < parts; ++k) part(k);
      } else {
        parallel::WorkerPool::shared().run(parts, workers_, part);
      }
    }
    if (cancelled_) return false;
    x.swap(next_);
    return true;
  }

  // Whether every value of x is finite (a step that overflowed is not).
  bool xFinite() const { return finite_; }

  // The norm of r. On more than one worker the next step runs beside it, on
  // the other workers, from x into the spare r and x: x does not depend on
  // the norm, and a step the loop does not take is never seen.
  extended::Extended norm() {
    if (workers_ <= 1 || bounds_.size() <= 2) return residualNorm(r);
    extended::Extended result;
    const auto parts = static_cast<unsigned>(bounds_.size() - 1);
    finite_ahead_ = true;
    parallel::WorkerPool::shared().run(parts + 1, workers_, [&](unsigned k) {
      if (k == 0)
        result = residualNorm(r);
      else if (!rows(k - 1, r_ahead_.data(), next_.data()))
        finite_ahead_ = false;
    });
    ahead_ = true;
    return result;
  }

  int order() const { return static_cast<int>(diagonal_.size()); }

 private:
  static constexpr std::size_t kBlockRows = 256;
  static_assert(kCancelSparseRows % kBlockRows == 0);
  // More settled terms than one in kSettledShare rows turn a part to the
  // plain rows for kPlainSteps steps.
  static constexpr std::size_t kSettledShare = 4;
  static constexpr std::uint8_t kPlainSteps = 8;

  // The rows of part k of a step from x: r = b − A·x into `residual`, the
  // corrected x into `corrected`. False when a corrected value is not finite.
  // A part whose terms the row kernel often leaves to the element operation
  // (sums that land on a power of two, as those of a converged b of ones
  // do) takes the plain rows for a while: the same bits, sooner.
  bool rows(unsigned k, double* residual, double* corrected) {
    const std::size_t first = bounds_[k], last = bounds_[k + 1];
    const SparseRowKernel* kernel = activeRowKernel();
    const UpdateKernel update_kernel = activeUpdateKernel();
    if (plain_steps_[k] > 0) {
      --plain_steps_[k];
      kernel = nullptr;
    }
    std::size_t settled = 0;
    bool finite = true;
    const double* px = x.data();
    // The products of a block of rows, kept in the cache for their updates.
    double product[kBlockRows];
    for (std::size_t block = first; block < last; block += kBlockRows) {
      if (cancel_ && (block - first) % kCancelSparseRows == 0 && cancelledNow()) return finite;
      const std::size_t end = std::min(last, block + kBlockRows);
      settled += productRows(kernel, a_.offsets().data(), a_.columns().data(), a_.values().data(),
                             diagonal_.size(), px, block, end, product);
      const UpdateRows update{.b = b_.data() + block,
                              .product = product,
                              .diagonal = diagonal_.data() + block,
                              .x = px + block,
                              .omega = omega_,
                              .count = end - block};
      finite &= updateRows(update_kernel, update, residual + block, corrected + block);
    }
    if (kernel && settled * kSettledShare > last - first) plain_steps_[k] = kPlainSteps;
    return finite;
  }

  // Whether the request of the step in progress says stop (or said it).
  bool cancelledNow() {
    if (cancelled_.load(std::memory_order_relaxed)) return true;
    if (!(*cancel_)()) return false;
    cancelled_.store(true, std::memory_order_relaxed);
    return true;
  }

  const SparseMatrix& a_;
  const std::vector<double>& b_;
  double omega_;
  const SolveCancel* cancel_ = nullptr;  // the last step's, when it has one
  std::atomic<bool> cancelled_{false};

 public:
  std::vector<double> x;
  std::vector<double> r;

 private:
  std::vector<double> next_;
  std::vector<double> r_ahead_;
  bool ahead_ = false;
  // Whether x, and the x computed ahead, are finite: set by the parts.
  std::atomic<bool> finite_{true};
  std::atomic<bool> finite_ahead_{true};
  std::vector<double> diagonal_;
  unsigned workers_;
  std::vector<std::size_t> bounds_;
  std::vector<std::uint8_t> plain_steps_;  // of each part: steps left on the plain rows
};

}  // namespace fullrel3
