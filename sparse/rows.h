// The sparse product's rows: each row's sum over its stored entries gives
// bit for bit the dense rule's sum over every column (matrix/elementrule.h),
// and the rows are shared among the workers by their entries.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "matrix/elementrule.h"
#include "matrix/product.h"
#include "parallel/workers.h"
#include "sparse/rowkernel.h"
#include "sparse/sparse.h"

namespace fullrel3 {

// Row i of a times the column x (finite values, as many as the order): the
// dense sum from 0.0 over ascending columns, term by term through
// roundedMulAdd. A missing entry is a term (+0)·x(j), which changes the
// running sum only when that sum is −0 and x(j) has no sign bit: −0 + +0 is
// +0. The sum is −0 only after an underflow, so the gap behind such an entry
// is seldom looked at.
inline double rowProduct(const std::uint64_t* offsets, const std::uint32_t* columns,
                         const double* values, std::size_t order, std::size_t i, const double* x) {
  double s = 0.0;
  const std::uint64_t last = offsets[i + 1];
  for (std::uint64_t e = offsets[i]; e < last; ++e) {
    s = tmatrix::roundedMulAdd(values[e], x[columns[e]], s);
    if (s == 0.0 && std::signbit(s)) [[unlikely]] {
      const std::size_t gap_end = e + 1 < last ? columns[e + 1] : order;
      for (std::size_t j = columns[e] + std::size_t{1}; j < gap_end; ++j)
        if (!std::signbit(x[j])) {
          s = 0.0;
          break;
        }
    }
  }
  return s;
}

inline double rowProduct(const SparseMatrix& a, std::size_t i, const double* x) {
  return rowProduct(a.offsets().data(), a.columns().data(), a.values().data(),
                    static_cast<std::size_t>(a.order()), i, x);
}

// The row kernel where the exact kernels are in use and the machine has one.
inline const SparseRowKernel* activeRowKernel() {
  return tmatrix::activeSumKernel() == tmatrix::SumKernel::kExactSum ? sparseRowKernelOfMachine()
                                                                     : nullptr;
}

// out[i - first] = rowProduct of row i, for the rows [first, last): on
// `kernel`, or by rowProduct itself (the plain twin) when it is null.
// Returns the terms the kernel left to the element operation.
inline std::size_t productRows(const SparseRowKernel* kernel, const std::uint64_t* offsets,
                               const std::uint32_t* columns, const double* values,
                               std::size_t order, const double* x, std::size_t first,
                               std::size_t last, double* out) {
  if (kernel) return kernel->rows(offsets, columns, values, order, x, first, last, out);
  for (std::size_t i = first; i < last; ++i)
    out[i - first] = rowProduct(offsets, columns, values, order, i, x);
  return 0;
}

// Products of less work than this (entries and rows) run on the calling
// thread alone; tests lower it to share small products as well.
inline std::atomic<std::size_t> sparseParallelWork{std::size_t{1} << 17};

// How many workers a product of a gets.
inline unsigned sparseWorkers(const SparseMatrix& a) {
  if (a.nonzeros() + static_cast<std::size_t>(a.order()) < sparseParallelWork.load()) return 1;
  return parallel::parallelThreads();
}

// The row bounds of `parts` parts of about the same work, a row costing one
// more than its entries: bounds[k] .. bounds[k + 1] is part k.
inline std::vector<std::size_t> rowParts(const SparseMatrix& a, unsigned parts) {
  const std::size_t n = static_cast<std::size_t>(a.order());
  const std::vector<std::uint64_t>& offsets = a.offsets();
  const std::uint64_t work = offsets[n] + n;
  std::vector<std::size_t> bounds(parts + std::size_t{1}, n);
  bounds[0] = 0;
  for (unsigned k = 1; k < parts; ++k) {
    const std::uint64_t target = work * k / parts;
    // The first row r whose work before it, offsets[r] + r, reaches target.
    std::size_t lo = bounds[k - 1], hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (offsets[mid] + mid < target)
        lo = mid + 1;
      else
        hi = mid;
    }
    bounds[k] = lo;
  }
  return bounds;
}

// Calls rows(first, last) over [0, order) in parts of about the same work, on
// the calling thread and up to `workers` - 1 threads of the shared pool.
// Every row is computed on its own, so the sharing changes no result.
template <class Rows>
void forRowsByNonzeros(const SparseMatrix& a, const std::vector<std::size_t>& bounds,
                       unsigned workers, Rows&& rows) {
  const auto parts = static_cast<unsigned>(bounds.size() - 1);
  if (workers <= 1 || parts <= 1) {
    rows(std::size_t{0}, static_cast<std::size_t>(a.order()));
    return;
  }
  parallel::WorkerPool::shared().run(parts, workers,
                                     [&](unsigned k) { rows(bounds[k], bounds[k + 1]); });
}

// The parts forRowsByNonzeros takes for `workers` workers.
inline std::vector<std::size_t> rowPartsFor(const SparseMatrix& a, unsigned workers) {
  if (workers <= 1) return rowParts(a, 1);
  const std::size_t n = static_cast<std::size_t>(a.order());
  const std::size_t parts = std::min<std::size_t>(
      {std::size_t{workers} * parallel::kPartsPerWorker, n, parallel::WorkerPool::kMaxParts});
  return rowParts(a, static_cast<unsigned>(parts));
}

// y = a·x on up to `workers` threads.
inline void sparseProduct(const SparseMatrix& a, const double* x, double* y, unsigned workers) {
  forRowsByNonzeros(a, rowPartsFor(a, workers), workers, [&](std::size_t first, std::size_t last) {
    productRows(activeRowKernel(), a.offsets().data(), a.columns().data(), a.values().data(),
                static_cast<std::size_t>(a.order()), x, first, last, y + first);
  });
}

}  // namespace fullrel3
