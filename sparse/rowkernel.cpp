// The sparse row kernel on a hardware fused multiply-add: x86 processors
// with AVX2 and FMA (asked at run time), aarch64, and others whose compiler
// says fma is fast. Elsewhere there is none and rowProduct does the sums.
#include "sparse/rowkernel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "matrix/exactsum.h"
#include "sparse/rows.h"

#if TMATRIX_FMA_LANES_ASKED
#include <immintrin.h>
#endif

#if TMATRIX_FMA_LANES_ASKED || TMATRIX_FMA_LANES_ALWAYS
#if TMATRIX_FMA_LANES_ASKED
TMATRIX_EXACTSUM_TARGET_BEGIN("avx2,fma")
#endif
#include "matrix/exactsum_kernel.h"
#include "matrix/exactsum_lanes.h"

namespace fullrel3 {
namespace {

// Four lanes a vector with AVX2, two elsewhere.
struct Lanes : tmatrix::exactsum::FmaLanes<Lanes> {};

using Terms = tmatrix::exactsum::ExactSum<Lanes>;
using V = Lanes::V;
using Bits = Lanes::Bits;
constexpr int kLanes = Lanes::kLanes;

// Entries ahead of a lane's sum whose x is asked for: the terms are long, so
// the processor holds few in flight, and gathered reads would wait one by
// one.
constexpr std::uint64_t kAhead = 16;

// Rows whose lengths differ by no more than this (the rows of a stencil)
// are summed kLanes at a time in step: the lanes wait for the group's
// longest row a few terms at most, and the group ends on one branch, where
// lanes out of step end on one each.
constexpr std::uint64_t kEvenRows = 3;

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
        for (int l = 0; l < kLanes; ++l) settled += !Lanes::lane(decided, l);
        y = Terms::settleLanes(y, decided, a, b, s);
      }
    }
    return y;
  }

  void prefetchAhead(std::uint64_t e) const {
    __builtin_prefetch(x + columns[std::min(e + kAhead, last_entry)]);
  }

  // Whether rows i .. i + kLanes - 1, all below last, differ in length by
  // kEvenRows entries at most.
  bool even(std::size_t i, std::size_t last) const {
    if (last - i < kLanes) return false;
    std::uint64_t shortest = offsets[i + 1] - offsets[i], longest = shortest;
#pragma GCC unroll 8
    for (int l = 1; l < kLanes; ++l) {
      shortest = std::min(shortest, offsets[i + l + 1] - offsets[i + l]);
      longest = std::max(longest, offsets[i + l + 1] - offsets[i + l]);
    }
    return longest - shortest <= kEvenRows;
  }

  // Rows i .. i + kLanes - 1 into out, row i + l in lane l, in step: term t
  // of every row that has one, the other lanes keeping their sums (their
  // term 0·0 on a sum of 1, always decided, not used).
  void group(std::size_t i, double* out) const {
    std::uint64_t start[kLanes], length[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      start[l] = offsets[i + l];
      length[l] = offsets[i + l + 1] - start[l];
    }
    std::uint64_t shortest = length[0], longest = length[0];
    for (int l = 1; l < kLanes; ++l) {
      shortest = std::min(shortest, length[l]);
      longest = std::max(longest, length[l]);
    }
    V s = {};
    Bits negative_zero = {};
    const Bits minus_zero = Terms::asBits(Lanes::splat(-0.0));
    // The terms every lane has, then those of the longer rows.
    for (std::uint64_t t = 0; t < shortest; ++t) {
      V a, b;
#pragma GCC unroll 8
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
        a[l] = on ? values[start[l] + t] : 0.0;
        b[l] = on ? x[columns[start[l] + t]] : 0.0;
        active[l] = on ? -1 : 0;
      }
      const V y = term(a, b, active ? s : Lanes::splat(1.0));
      s = active ? y : s;
      negative_zero |= active & (Terms::asBits(s) == minus_zero);
    }
    for (int l = 0; l < kLanes; ++l)
      out[l] = negative_zero[l] ? rowProduct(offsets, columns, values, order, i + l, x) : s[l];
  }

  // Rows from next to last into out[row - first]. Each lane sums one row at
  // a time, its cursor the row, its entry and the row's end, and takes the
  // next row no lane has as soon as its own ends, so that a long row shares
  // the lanes with its neighbours. A row whose sum passes through −0 is left
  // to rowProduct; a lane with no row left is idle: its term 0·x on a sum of
  // 1 is always decided, and its sum is not used. Returns the next row when
  // every lane came free at once before rows to sum in step, else last.
  std::size_t lanes(std::size_t next, std::size_t first, std::size_t last, double* out) const {
    std::size_t row[kLanes] = {};
    std::uint64_t entry[kLanes] = {}, end[kLanes] = {};
    V s = {};
    Bits busy = {}, negative_zero = {};
    int busy_lanes = 0;
    const Bits minus_zero = Terms::asBits(Lanes::splat(-0.0));
    // Lane l takes the next row that has entries (the sum of a row without
    // any is +0), or goes idle.
    const auto take = [&](int l) {
      while (next < last && offsets[next] == offsets[next + 1]) out[next++ - first] = 0.0;
      negative_zero[l] = 0;
      if (next == last) {
        busy[l] = 0;
        entry[l] = last_entry;
        s[l] = 1.0;
        return;
      }
      busy[l] = -1;
      ++busy_lanes;
      row[l] = next;
      entry[l] = offsets[next];
      end[l] = offsets[next + 1];
      ++next;
      s[l] = 0.0;
    };
#pragma GCC unroll 8
    for (int l = 0; l < kLanes; ++l) take(l);
    while (busy_lanes > 0) {
      V a, b;
#pragma GCC unroll 8
      for (int l = 0; l < kLanes; ++l) {
        a[l] = values[entry[l]];
        b[l] = x[columns[entry[l]]];
        prefetchAhead(entry[l]);
      }
      s = term(Terms::asDouble(Terms::asBits(a) & busy), b, s);
      negative_zero |= Terms::asBits(s) == minus_zero;
      unsigned ended = 0;  // the lanes whose row has no terms left
#pragma GCC unroll 8
      for (int l = 0; l < kLanes; ++l) {
        if (!busy[l] || ++entry[l] != end[l]) continue;
        out[row[l] - first] =
            negative_zero[l] ? rowProduct(offsets, columns, values, order, row[l], x) : s[l];
        --busy_lanes;
        ended |= 1u << l;
      }
      if (!ended) continue;
      if (busy_lanes == 0 && even(next, last)) return next;
#pragma GCC unroll 8
      for (int l = 0; l < kLanes; ++l)
        if ((ended >> l) & 1) take(l);
    }
    return last;
  }

  // Rows [first, last) into out: kLanes rows at a time in step while they
  // differ little in length (group), else on the lanes of `lanes` until
  // every lane comes free at once before such rows.
  void sum(std::size_t first, std::size_t last, double* out) const {
    std::size_t next = first;
    while (next < last) {
      for (; even(next, last); next += kLanes) group(next, out + (next - first));
      if (next < last) next = lanes(next, first, last, out);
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
  rows.sum(first, last, out);
  return rows.settled;
}

}  // namespace
}  // namespace fullrel3
#if TMATRIX_FMA_LANES_ASKED
TMATRIX_EXACTSUM_TARGET_END()
#endif

namespace fullrel3 {

const SparseRowKernel* sparseRowKernelOfMachine() {
  static const SparseRowKernel kernel{laneRows, "lanes"};
  if (!tmatrix::fmaLanesRun()) return nullptr;
  return &kernel;
}

}  // namespace fullrel3

#else
namespace fullrel3 {
const SparseRowKernel* sparseRowKernelOfMachine() { return nullptr; }
}  // namespace fullrel3
#endif
