#include "sparse/sparse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "matrix/product.h"
#include "parallel/workers.h"
#include "sparse/rowkernel.h"
#include "sparse/rows.h"

namespace {

using fullrel3::SparseMatrix;
using fullrel3::Triplet;

TEST(SparseMatrixTest, TripletsInAnyOrderBecomeSortedRows) {
  auto built = SparseMatrix::fromTriplets(
      3, {{2, 0, -1.0}, {0, 2, 5.0}, {0, 0, 4.0}, {1, 1, 0.0}, {2, 2, 7.0}});
  ASSERT_TRUE(built) << built.error();
  const SparseMatrix& a = *built;
  EXPECT_EQ(a.order(), 3);
  EXPECT_EQ(a.nonzeros(), 5u);  // the stored zero stays an entry
  EXPECT_EQ(a.offsets(), (std::vector<std::uint64_t>{0, 2, 3, 5}));
  EXPECT_EQ(a.columns(), (std::vector<std::uint32_t>{0, 2, 1, 0, 2}));
  EXPECT_EQ(a.values(), (std::vector<double>{4.0, 5.0, 0.0, -1.0, 7.0}));
  EXPECT_EQ(a.at(0, 2), 5.0);
  EXPECT_EQ(a.at(1, 0), 0.0);
  EXPECT_TRUE(SparseMatrix::fromTriplets(2, {}));  // no entries at all
}

TEST(SparseMatrixTest, RefusedTripletsSayWhy) {
  struct Case {
    std::int64_t order;
    std::vector<Triplet> entries;
    const char* error;
  };
  const Case cases[] = {
      {0, {}, "the order 0 is not in 1..2147483647"},
      {2147483648, {}, "the order 2147483648 is not in 1..2147483647"},
      {2, {{2, 0, 1.0}}, "the entry (row 2, column 0) is outside the 2 x 2 matrix"},
      {2, {{0, -1, 1.0}}, "the entry (row 0, column -1) is outside the 2 x 2 matrix"},
      {2, {{1, 0, 1.0}, {0, 0, 2.0}, {1, 0, 3.0}}, "the entry (row 1, column 0) is given twice"},
  };
  for (const Case& c : cases) {
    auto built = SparseMatrix::fromTriplets(c.order, c.entries);
    EXPECT_FALSE(built);
    EXPECT_EQ(built.error(), c.error);
  }
}

TEST(SparseMatrixTest, RefusedCompressedRowsSayWhy) {
  using Offsets = std::vector<std::uint64_t>;
  using Columns = std::vector<std::uint32_t>;
  struct Case {
    Offsets offsets;
    Columns columns;
    std::vector<double> values;
    const char* error;
  };
  const Case cases[] = {
      {{0, 1}, {0}, {1.0}, "there are 2 row offsets, not 3"},
      {{0, 1, 1}, {0}, {}, "there are 0 values for 1 columns"},
      {{0, 1, 2}, {0}, {1.0}, "the row offsets run from 0 to 2, not from 0 to 1"},
      {{0, 2, 1}, {0}, {1.0}, "the offset of row 2 is below that of row 1"},
      {{0, 1, 2}, {0, 2}, {1.0, 1.0}, "the entry (row 1, column 2) is outside the 2 x 2 matrix"},
      {{0, 2, 2}, {1, 0}, {1.0, 1.0}, "the columns of row 0 do not ascend at (row 0, column 0)"},
      {{0, 2, 2}, {1, 1}, {1.0, 1.0}, "the columns of row 0 do not ascend at (row 0, column 1)"},
  };
  for (const Case& c : cases) {
    auto built = SparseMatrix::fromCompressedRows(2, c.offsets, c.columns, c.values);
    EXPECT_FALSE(built);
    EXPECT_EQ(built.error(), c.error);
  }
  EXPECT_TRUE(SparseMatrix::fromCompressedRows(2, {0, 1, 2}, {1, 0}, {1.0, 2.0}));
}

// A large matrix's rows are checked in parts side by side: the fault named
// is the first row's, whichever part finds it, and an offset that falls
// comes before any column.
TEST(SparseMatrixTest, LargeRefusedRowsNameTheFirstFault) {
  const std::size_t n = std::size_t{1} << 20;
  std::vector<std::uint64_t> offsets(n + 1);
  std::vector<std::uint32_t> columns(n);
  for (std::size_t i = 0; i <= n; ++i) offsets[i] = i;
  for (std::size_t i = 0; i < n; ++i) columns[i] = static_cast<std::uint32_t>(i);
  const std::vector<double> values(n, 1.0);
  auto refusal = [&](const std::vector<std::uint64_t>& o, const std::vector<std::uint32_t>& c) {
    return SparseMatrix::fromCompressedRows(static_cast<std::int64_t>(n), o, c, values).error();
  };
  EXPECT_EQ(refusal(offsets, columns), "");
  auto outside = columns;
  outside[n - 5] = static_cast<std::uint32_t>(n);
  outside[n / 2 + 3] = static_cast<std::uint32_t>(n + 7);
  EXPECT_EQ(refusal(offsets, outside),
            "the entry (row 524291, column 1048583) is outside the 1048576 x 1048576 matrix");
  auto falling = offsets;
  falling[n - 9] = falling[n - 10] - 1;
  EXPECT_EQ(refusal(falling, outside), "the offset of row 1048567 is below that of row 1048566");
  // A row of two entries in the wrong order, its neighbour left empty.
  auto swapped = columns;
  auto two = offsets;
  two[1001] = 1002;
  std::swap(swapped[1000], swapped[1001]);
  EXPECT_EQ(refusal(two, swapped),
            "the columns of row 1000 do not ascend at (row 1000, column 1000)");
}

// Values whose products underflow to −0 or +0, and zeros of both signs: the
// traps of a sum that skips the missing terms.
double pick(std::mt19937_64& rng) {
  static const double pool[] = {1e-200, -1e-200, 1e-170, -3e-170, 0.0, -0.0, 1.0, -1.0, 0.75};
  std::uniform_int_distribution<int> which(0, 11);
  const int k = which(rng);
  if (k < 9) return pool[k];
  return std::uniform_real_distribution<double>(-4.0, 4.0)(rng);
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The row kernel on the double hardware where the machine has one, and the
// plain rows of the extended chain.
constexpr tmatrix::SumKernel kKernels[] = {tmatrix::SumKernel::kAuto,
                                           tmatrix::SumKernel::kExtendedChain};

// The sparse product against the dense reference of the same matrix with
// its zeros written out, bit for bit, on every thread count.
TEST(SparseProductTest, SameBitsAsTheDenseProductOnEveryThreadCount) {
  std::mt19937_64 rng(26);
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  fullrel3::sparseParallelWork = 0;
  for (int trial = 0; trial < 300; ++trial) {
    // Every fifth system nearly full: rows of up to 80 entries beside short ones.
    const bool full = trial % 5 == 4;
    const std::size_t n = 1 + rng() % (full ? 80 : 40);
    std::vector<double> dense(n * n, 0.0);
    std::vector<Triplet> entries;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        if ((full ? rng() % 8 != 0 : rng() % 4 == 0) || (trial % 3 == 0 && j == (i * 7) % n)) {
          dense[i * n + j] = pick(rng);
          entries.push_back(
              {static_cast<std::int64_t>(i), static_cast<std::int64_t>(j), dense[i * n + j]});
        }
    std::vector<double> x(n);
    for (double& v : x) v = pick(rng);
    std::vector<double> want(n);
    tmatrix::productPlain(dense.data(), x.data(), want.data(), n, n, 1);
    auto a = SparseMatrix::fromTriplets(static_cast<std::int64_t>(n), entries);
    ASSERT_TRUE(a) << a.error();
    for (auto kernel : kKernels) {
      tmatrix::setSumKernel(kernel);
      for (unsigned threads = 1; threads <= processors; ++threads) {
        parallel::setParallelThreads(static_cast<int>(threads));
        std::vector<double> got(n, 99.0);
        fullrel3::sparseProduct(*a, x.data(), got.data(), fullrel3::sparseWorkers(*a));
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(bits(got[i]), bits(want[i]))
              << "trial " << trial << " row " << i << " threads " << threads << " kernel "
              << static_cast<int>(kernel);
      }
    }
  }
  tmatrix::setSumKernel(tmatrix::SumKernel::kAuto);
  parallel::setParallelThreads(0);
  fullrel3::sparseParallelWork = std::size_t{1} << 17;
}

// The hand-made trap: a sum that underflows to −0, then a missing term
// (+0)·x(j) with x(j) >= 0 makes it +0; with x(j) = −0 it stays −0.
TEST(SparseProductTest, AMissingTermTurnsANegativeZeroSum) {
  auto a = SparseMatrix::fromTriplets(3, {{0, 0, -1e-200}, {1, 0, -1e-200}, {1, 1, 1.0}});
  ASSERT_TRUE(a);
  for (auto kernel : kKernels) {
    tmatrix::setSumKernel(kernel);
    for (double gap : {0.0, -0.0, 2.0, -2.0}) {
      const std::vector<double> x = {1e-200, gap, 5.0};
      std::vector<double> got(3);
      fullrel3::sparseProduct(*a, x.data(), got.data(), 1);
      std::vector<double> dense = {-1e-200, 0, 0, -1e-200, 1.0, 0, 0, 0, 0};
      std::vector<double> want(3);
      tmatrix::productPlain(dense.data(), x.data(), want.data(), 3, 3, 1);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(got[i]), bits(want[i])) << gap << " row " << i;
    }
  }
  tmatrix::setSumKernel(tmatrix::SumKernel::kAuto);
}

// The same trap in a long row and a short one beside it: x
// has the sign bit everywhere but in the last column, which both rows leave
// out, so that x(40) alone decides.
TEST(SparseProductTest, AMissingTermTurnsANegativeZeroSumInLongRows) {
  const std::int64_t n = 41;
  std::vector<Triplet> entries;
  for (std::int64_t j = 0; j < n - 1; ++j) entries.push_back({0, j, 1e-200});
  entries.push_back({1, 0, 1e-200});
  entries.push_back({1, 1, 1e-200});
  for (std::int64_t i = 2; i < n; ++i) entries.push_back({i, i, 1.0});
  auto a = SparseMatrix::fromTriplets(n, entries);
  ASSERT_TRUE(a);
  std::vector<double> dense(n * n, 0.0);
  for (const Triplet& t : entries) dense[t.row * n + t.column] = t.value;
  for (auto kernel : kKernels) {
    tmatrix::setSumKernel(kernel);
    for (double gap : {0.0, -0.0, 2.0, -2.0}) {
      std::vector<double> x(n, -1e-200);
      x[n - 1] = gap;
      std::vector<double> got(n), want(n);
      fullrel3::sparseProduct(*a, x.data(), got.data(), 1);
      tmatrix::productPlain(dense.data(), x.data(), want.data(), n, n, 1);
      for (std::int64_t i = 0; i < n; ++i)
        EXPECT_EQ(bits(got[i]), bits(want[i])) << gap << " row " << i;
    }
  }
  tmatrix::setSumKernel(tmatrix::SumKernel::kAuto);
}

// A square matrix of order n whose first rows have the given numbers of
// entries (columns drawn at random, values from pick) and whose other rows
// hold their diagonal.
SparseMatrix rowsOfLengths(const std::vector<int>& lengths, std::int64_t n, std::mt19937_64& rng) {
  std::vector<Triplet> entries;
  for (std::int64_t i = 0; i < n; ++i) {
    if (i >= static_cast<std::int64_t>(lengths.size())) {
      entries.push_back({i, i, 1.0});
      continue;
    }
    std::vector<std::int64_t> columns(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) columns[static_cast<std::size_t>(j)] = j;
    std::shuffle(columns.begin(), columns.end(), rng);
    for (int k = 0; k < lengths[static_cast<std::size_t>(i)]; ++k)
      entries.push_back({i, columns[static_cast<std::size_t>(k)], pick(rng)});
  }
  auto a = SparseMatrix::fromTriplets(n, entries);
  EXPECT_TRUE(a) << a.error();
  return std::move(*a);
}

// The machine's row kernel against rowProduct, its plain twin, where the
// lanes take rows out of step, on every range of rows of each shape.
TEST(SparseRowKernelTest, LanesTakingRowsOutOfStepGiveThePlainBits) {
  const fullrel3::SparseRowKernel* kernel = fullrel3::sparseRowKernelOfMachine();
  if (!kernel) GTEST_SKIP() << "this build and processor have no row kernel";
  const std::vector<std::vector<int>> shapes = {
      {300},                                      // fewer rows than lanes
      {1, 0, 2},                                  //
      {0, 0, 0, 0, 0},                            // no entries in the range
      {200, 150, 90, 300, 120, 64, 250},          // every row long
      {0, 1, 250, 1, 0, 0, 1, 180, 0, 1, 1, 90},  // rows of 0 and 1 between long ones
      {5, 5, 5, 5, 5, 5, 5, 40},                  // the last row on a refilled lane
      {3, 2, 90, 2, 2, 2, 2, 2, 2, 2, 2, 0, 7},   // one lane long, the others refilled
      {7, 6, 7, 5, 7, 7, 7, 7, 4, 5, 6, 7},       // rows of a stencil, in step
      {6, 7, 5, 7, 30, 7, 7, 7, 7, 6, 6, 6, 6},   // out of step and back
  };
  const std::int64_t n = 320;
  std::mt19937_64 rng(2626);
  for (const auto& shape : shapes) {
    for (int trial = 0; trial < 20; ++trial) {
      const SparseMatrix a = rowsOfLengths(shape, n, rng);
      std::vector<double> x(n);
      for (double& v : x) v = pick(rng);
      for (std::size_t first = 0; first < shape.size(); ++first)
        for (std::size_t last = first + 1; last <= shape.size(); ++last) {
          std::vector<double> got(last - first, 99.0);
          kernel->rows(a.offsets().data(), a.columns().data(), a.values().data(), n, x.data(),
                       first, last, got.data());
          for (std::size_t i = first; i < last; ++i)
            ASSERT_EQ(bits(got[i - first]), bits(fullrel3::rowProduct(a, i, x.data())))
                << "shape " << &shape - shapes.data() << " trial " << trial << " rows " << first
                << ".." << last << " row " << i;
        }
    }
  }
}

// Every term of a sum below the bound's floor goes to the element
// operation, and the kernel counts each one, in whichever lane it ran; the
// terms of rows of ones on ones are all decided. Rows of uneven lengths and
// rows of a stencil's (summed in step).
TEST(SparseRowKernelTest, CountsEveryTermItLeavesToTheElementOperation) {
  const fullrel3::SparseRowKernel* kernel = fullrel3::sparseRowKernelOfMachine();
  if (!kernel) GTEST_SKIP() << "this build and processor have no row kernel";
  const std::vector<int> shapes[] = {{1, 40, 3, 0, 7, 2, 100, 1, 5, 5, 64, 2, 9},
                                     {5, 4, 5, 5, 3, 5, 5, 4, 5}};
  for (const auto& lengths : shapes) {
    const std::int64_t n = 128;
    std::vector<Triplet> entries;
    std::size_t tiny = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const int length = lengths[static_cast<std::size_t>(i) % lengths.size()];
      const double value = i % 3 == 1 ? 1e-300 : 1.0;
      for (std::int64_t j = 0; j < length; ++j) entries.push_back({i, (i + j) % n, value});
      if (value != 1.0) tiny += static_cast<std::size_t>(length);
    }
    auto a = SparseMatrix::fromTriplets(n, entries);
    ASSERT_TRUE(a) << a.error();
    const std::vector<double> x(n, 1.0);
    std::vector<double> got(n);
    EXPECT_EQ(kernel->rows(a->offsets().data(), a->columns().data(), a->values().data(), n,
                           x.data(), 0, n, got.data()),
              tiny);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
      ASSERT_EQ(bits(got[i]), bits(fullrel3::rowProduct(*a, i, x.data()))) << i;
  }
}

// Converged sums of a b of ones land on 1 and its neighbours: row i is s_i
// + a_i with a_i = 1 + 2^-k and s_i = -2^-k + j 2^(-k-53), its sum 1 + j
// 2^(-k-53), j from 2^(k-1) + 1 to 2^k - 1: past the narrow gap below 1 and
// short of the tie above it. The row kernel decides all of them itself,
// with the plain loop's bits.
TEST(SparseProductTest, SumsJustAboveAPowerOfTwoStayOnTheLanes) {
  const fullrel3::SparseRowKernel* kernel = fullrel3::sparseRowKernelOfMachine();
  if (!kernel) GTEST_SKIP() << "no fused multiply-add in hardware here";
  std::vector<Triplet> entries;
  std::int64_t row = 0;
  for (int k = 2; k <= 7; ++k)
    for (int j = (1 << (k - 1)) + 1; j < 1 << k; ++j, ++row) {
      entries.push_back({row, 0, -std::ldexp(1.0, -k) + j * std::ldexp(1.0, -k - 53)});
      entries.push_back({row, 1, 1 + std::ldexp(1.0, -k)});
    }
  auto a = SparseMatrix::fromTriplets(row, entries);
  ASSERT_TRUE(a) << a.error();
  std::vector<double> x(static_cast<std::size_t>(row), 0.0);
  x[0] = x[1] = 1.0;
  std::vector<double> got(x.size()), want(x.size());
  const std::size_t settled =
      kernel->rows(a->offsets().data(), a->columns().data(), a->values().data(), x.size(), x.data(),
                   0, x.size(), got.data());
  EXPECT_EQ(settled, 0u);
  tmatrix::setSumKernel(tmatrix::SumKernel::kExtendedChain);
  fullrel3::sparseProduct(*a, x.data(), want.data(), 1);
  tmatrix::setSumKernel(tmatrix::SumKernel::kAuto);
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(got[i], 1.0) << "row " << i;
    EXPECT_EQ(bits(got[i]), bits(want[i])) << "row " << i;
  }
}

TEST(SparseProductTest, RowsAreSharedByTheirEntries) {
  // Row 0 holds 1000 entries and each other row one: row 0 is a part of its own.
  std::vector<Triplet> entries;
  for (int j = 0; j < 1000; ++j) entries.push_back({0, j, 1.0});
  for (int i = 1; i < 1000; ++i) entries.push_back({i, i, 1.0});
  auto a = SparseMatrix::fromTriplets(1000, entries);
  ASSERT_TRUE(a);
  // A row's work is its entries and one: 2999 in all, parts at 749, 1499
  // and 2249; rows r >= 1 have 999 + 2r before them.
  EXPECT_EQ(fullrel3::rowParts(*a, 4), (std::vector<std::size_t>{0, 1, 250, 625, 1000}));
  EXPECT_EQ(fullrel3::rowParts(*a, 1), (std::vector<std::size_t>{0, 1000}));
}

}  // namespace
