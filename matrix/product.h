// The matrix product kernels of TMatrix.
//
// Each term of a sum of products follows the element rule (elementrule.h);
// the product kernels keep, for every element, one running sum over
// ascending k, so the fast kernels give bit for
// bit the result of productPlain, the reference, for any thread count
// (tests/matrix/product_test.cpp holds them against each other).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>

#include "matrix/elementrule.h"
#include "matrix/exactsum.h"
#include "matrix/kernels.h"
#include "parallel/workers.h"

namespace tmatrix {

// Products below this many multiply-adds run on the calling thread alone:
// handing parts to other threads would cost more than it saves, and a small
// run never starts the worker threads.
inline constexpr std::size_t kParallelProductWork = std::size_t{1} << 17;

// Reference product of the row-major n x p matrix a and p x q matrix b into
// the n x q matrix c: each element summed from 0 in ascending k.
template <class T>
void productPlain(const T* a, const T* b, T* c, std::size_t n, std::size_t p, std::size_t q) {
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < q; ++j) {
      T s = T(0);
      for (std::size_t k = 0; k < p; ++k) s = roundedMulAdd(a[i * p + k], b[k * q + j], s);
      c[i * q + j] = s;
    }
}

// The setting of setSumKernel (kernels.h).
inline std::atomic<SumKernel> sumKernelSetting{SumKernel::kAuto};

// The kernel products of doubles use now (never kAuto): by default the exact
// kernel wherever there is one. It beats the software chain by far, and the
// hardware x87 chain too, AVX-512 and AVX2 alike (bench/RESULTS.md).
inline SumKernel activeSumKernel() {
  const SumKernel k = sumKernelSetting.load();
  if (k == SumKernel::kExtendedChain || !exactSumAvailable()) return SumKernel::kExtendedChain;
  return SumKernel::kExactSum;
}

// Rows the extended chain interleaves: independent sums hide the latency of
// each one (on x87 the rounding to double goes through memory).
inline constexpr std::size_t kRowsInterleaved = 12;

// Rows [first, last) of the matrix whose row i starts at a + i * lda (p
// elements) times the column x, into c, by the extended chain. Every element
// gets its own running sum over ascending k.
template <class T>
void chainColumnRows(const T* a, std::size_t lda, const T* x, T* c, std::size_t p,
                     std::size_t first, std::size_t last) {
  std::size_t i = first;
  for (; i + kRowsInterleaved <= last; i += kRowsInterleaved) {
    const T* r = a + i * lda;
    T s[kRowsInterleaved] = {};
    for (std::size_t k = 0; k < p; ++k) {
      const T xk = x[k];
#pragma GCC unroll 16
      for (std::size_t l = 0; l < kRowsInterleaved; ++l)
        s[l] = roundedMulAdd(r[l * lda + k], xk, s[l]);
    }
    std::copy(s, s + kRowsInterleaved, c + i);
  }
  for (; i < last; ++i) {
    const T* ai = a + i * lda;
    T s = T(0);
    for (std::size_t k = 0; k < p; ++k) s = roundedMulAdd(ai[k], x[k], s);
    c[i] = s;
  }
}

// Rows [first, last) of the matrix (rows lda apart) times the column x, by
// the active kernel.
template <class T>
void columnProductRows(const T* a, std::size_t lda, const T* x, T* c, std::size_t p,
                       std::size_t first, std::size_t last) {
  if constexpr (std::is_same_v<T, double>) {
    if (activeSumKernel() == SumKernel::kExactSum) {
      exactSumKernel()->columnRows(a, lda, x, c, p, first, last);
      return;
    }
  }
  chainColumnRows(a, lda, x, c, p, first, last);
}

// Rows [first, last) of the product. Every element still gets its own running
// sum over ascending k, so the result is bit for bit that of productPlain;
// only independent sums are interleaved.
template <class T>
void productRows(const T* a, const T* b, T* c, std::size_t p, std::size_t q, std::size_t first,
                 std::size_t last) {
  if (q == 1) {
    columnProductRows(a, p, b, c, p, first, last);
    return;
  }
  if constexpr (std::is_same_v<T, double>) {
    if (activeSumKernel() == SumKernel::kExactSum) {
      exactSumKernel()->wideRows(a, b, c, p, q, first, last);
      return;
    }
  }
  // Wider results: row i of c accumulates row k of b scaled by a(i, k), for
  // ascending k; the q sums of a row are independent of each other.
  for (std::size_t i = first; i < last; ++i) {
    T* ci = c + i * q;
    const T* ai = a + i * p;
    std::fill(ci, ci + q, T(0));
    for (std::size_t k = 0; k < p; ++k) {
      const T aik = ai[k];
      const T* bk = b + k * q;
      for (std::size_t j = 0; j < q; ++j) ci[j] = roundedMulAdd(aik, bk[j], ci[j]);
    }
  }
}

// Calls rows(first, last) over [0, n) in whole groups of the rows the active
// kernel sums side by side, on the calling thread and up to `workers` - 1
// threads of the shared pool; how the rows are shared out changes no result.
template <class Rows>
void forProductRows(std::size_t n, unsigned workers, Rows&& rows) {
  if (workers > n) workers = static_cast<unsigned>(n);
  if (workers <= 1) {
    rows(std::size_t{0}, n);
    return;
  }
  const std::size_t group =
      activeSumKernel() == SumKernel::kExactSum ? exactSumKernel()->rowsAtOnce : kRowsInterleaved;
  const std::size_t groups = (n + group - 1) / group;
  const unsigned parts = static_cast<unsigned>(
      std::min<std::size_t>(std::size_t{workers} * parallel::kPartsPerWorker, groups));
  auto bound = [&](unsigned k) { return std::min(n, groups * k / parts * group); };
  parallel::WorkerPool::shared().run(parts, workers,
                                     [&](unsigned k) { rows(bound(k), bound(k + 1)); });
}

// The product on the calling thread and up to `workers` - 1 threads.
template <class T>
void productFast(const T* a, const T* b, T* c, std::size_t n, std::size_t p, std::size_t q,
                 unsigned workers) {
  forProductRows(n, workers, [&](std::size_t first, std::size_t last) {
    productRows(a, b, c, p, q, first, last);
  });
}

// The n x p matrix whose rows lie lda elements apart (a block of a wider
// matrix, read in place) times the column x, into c; bit for bit the
// product of the block's copy.
template <class T>
void columnProductFast(const T* a, std::size_t lda, const T* x, T* c, std::size_t n, std::size_t p,
                       unsigned workers) {
  forProductRows(n, workers, [&](std::size_t first, std::size_t last) {
    columnProductRows(a, lda, x, c, p, first, last);
  });
}

// How many workers a product of n x p by p x q gets.
inline unsigned productWorkers(std::size_t n, std::size_t p, std::size_t q) {
  if (n * p * q < kParallelProductWork) return 1;
  return parallel::parallelThreads();
}

}  // namespace tmatrix
