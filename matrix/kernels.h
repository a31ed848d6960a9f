// The element arithmetic and the matrix product kernels of TMatrix.
//
// Every element operation rounds its exact result to extended precision and
// then to the element type on store; the product kernels keep, for every
// element, one running sum over ascending k, so the fast kernels give bit for
// bit the result of productPlain, the reference, for any thread count
// (tests/matrix/product_test.cpp holds them against each other).
#pragma once

#include <algorithm>
#include <cstddef>

#include "matrix/workers.h"
#include "numtext/extended.h"

namespace tmatrix {

// Element arithmetic: the exact result of one operation on two elements is
// rounded to extended precision, then to TYPE when it is stored. Both
// roundings are written out: rounding once, straight to double, differs in
// rare halfway cases.
template <class T>
inline T roundedAdd(T a, T b) {
  return static_cast<T>(numtext::Extended(a) + b);
}
template <class T>
inline T roundedSub(T a, T b) {
  return static_cast<T>(numtext::Extended(a) - b);
}
template <class T>
inline T roundedMul(T a, T b) {
  return static_cast<T>(numtext::Extended(a) * b);
}
template <class T>
inline T roundedDiv(T a, T b) {
  return static_cast<T>(numtext::Extended(a) / b);
}
// One step of a sum of products: s <- a*b + s, the product and the sum each
// rounded to extended precision, the sum then stored back as T.
template <class T>
inline T roundedMulAdd(T a, T b, T s) {
  return static_cast<T>(numtext::Extended(a) * b + s);
}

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

inline constexpr std::size_t kRowsInterleaved = 8;

// Rows [first, last) of the product of the matrix whose row i starts at
// a + i * lda (p elements) with the column x, into c. Eight rows at once hide
// the latency of each sum (the rounding to T goes through memory on x87);
// every element still gets its own running sum over ascending k.
template <class T>
void columnProductRows(const T* a, std::size_t lda, const T* x, T* c, std::size_t p,
                       std::size_t first, std::size_t last) {
  std::size_t i = first;
  for (; i + kRowsInterleaved <= last; i += kRowsInterleaved) {
    const T* r = a + i * lda;
    T s0 = T(0), s1 = T(0), s2 = T(0), s3 = T(0), s4 = T(0), s5 = T(0), s6 = T(0), s7 = T(0);
    for (std::size_t k = 0; k < p; ++k) {
      const T xk = x[k];
      s0 = roundedMulAdd(r[k], xk, s0);
      s1 = roundedMulAdd(r[lda + k], xk, s1);
      s2 = roundedMulAdd(r[2 * lda + k], xk, s2);
      s3 = roundedMulAdd(r[3 * lda + k], xk, s3);
      s4 = roundedMulAdd(r[4 * lda + k], xk, s4);
      s5 = roundedMulAdd(r[5 * lda + k], xk, s5);
      s6 = roundedMulAdd(r[6 * lda + k], xk, s6);
      s7 = roundedMulAdd(r[7 * lda + k], xk, s7);
    }
    T* ci = c + i;
    ci[0] = s0;
    ci[1] = s1;
    ci[2] = s2;
    ci[3] = s3;
    ci[4] = s4;
    ci[5] = s5;
    ci[6] = s6;
    ci[7] = s7;
  }
  for (; i < last; ++i) {
    const T* ai = a + i * lda;
    T s = T(0);
    for (std::size_t k = 0; k < p; ++k) s = roundedMulAdd(ai[k], x[k], s);
    c[i] = s;
  }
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

// Calls rows(first, last) over [0, n) in whole groups of interleaved rows,
// on the calling thread and up to `workers` - 1 threads of the shared pool;
// how the rows are shared out changes no result.
template <class Rows>
void forProductRows(std::size_t n, unsigned workers, Rows&& rows) {
  if (workers > n) workers = static_cast<unsigned>(n);
  if (workers <= 1) {
    rows(std::size_t{0}, n);
    return;
  }
  const std::size_t groups = (n + kRowsInterleaved - 1) / kRowsInterleaved;
  const unsigned parts =
      static_cast<unsigned>(std::min<std::size_t>(std::size_t{workers} * kPartsPerWorker, groups));
  auto bound = [&](unsigned k) { return std::min(n, groups * k / parts * kRowsInterleaved); };
  WorkerPool::shared().run(parts, workers, [&](unsigned k) { rows(bound(k), bound(k + 1)); });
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
  return parallelThreads();
}

}  // namespace tmatrix
