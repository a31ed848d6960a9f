#include "relax/sparse_solve.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "parallel/workers.h"
#include "relax/sparse_steps.h"
#include "sparse/rows.h"

namespace {

using fullrel3::SolveStatus;
using fullrel3::SparseMatrix;
using fullrel3::Triplet;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Norms as the observer saw them.
struct Seen {
  std::vector<extended::Extended> norms;
  fullrel3::SolveObserver observer() {
    return [this](std::int32_t, extended::Extended norm) { norms.push_back(norm); };
  }
};

// A random system of order n: a strong diagonal (now and then zero or not
// stored), off-diagonal entries with tiny values whose products underflow,
// stored zeros, and a b with zeros of both signs; rows with the diagonal
// alone among them.
struct System {
  std::vector<Triplet> entries;
  TMatrix<double> dense, b_dense;
  std::vector<double> b;
};

// With `tiny`, b and the entries off the diagonal are zeros and values near
// 1e-200 alone: x stays tiny, and sums underflow to −0 at every step.
System randomSystem(std::mt19937_64& rng, int n, bool zero_diagonal, bool tiny) {
  static const double off[] = {1e-200, -1e-200, 0.0, -0.0, 0.25, -0.5, 1e-170, -0.125};
  static const double rhs[] = {0.0, -0.0, 1e-200, -1e-200, 1.0, -3.0, 1e-170};
  const unsigned kinds = tiny ? 4 : 7;
  System s{{},
           TMatrix<double>(static_cast<std::int16_t>(n), static_cast<std::int16_t>(n)),
           TMatrix<double>(static_cast<std::int16_t>(n), 1),
           std::vector<double>(n)};
  const int single = static_cast<int>(rng() % 3);  // every single-th row: the diagonal alone
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double v;
      if (i == j)
        v = (rng() % 2 ? 1 : -1) * (2.0 + static_cast<double>(rng() % 7));
      else if (single != 0 && i % (single + 1) == 0)
        continue;
      else if (rng() % 3 == 0)
        v = off[rng() % (kinds + 1)];
      else
        continue;
      s.entries.push_back({i, j, v});
      s.dense(static_cast<std::int16_t>(i + 1), static_cast<std::int16_t>(j + 1)) = v;
    }
    s.b[i] = rhs[rng() % kinds];
    s.b_dense(static_cast<std::int16_t>(i + 1), 1) = s.b[i];
  }
  if (zero_diagonal) {  // a zero or a missing diagonal in a row past the first
    const int row = static_cast<int>(rng() % n);
    for (Triplet& t : s.entries)
      if (t.row == row && t.column == row) t.value = 0.0;
    if (rng() % 2)
      std::erase_if(s.entries, [&](const Triplet& t) { return t.row == row && t.column == row; });
    s.dense(static_cast<std::int16_t>(row + 1), static_cast<std::int16_t>(row + 1)) = 0.0;
  }
  return s;
}

// The sparse solve against the dense solve of the same matrix with its
// zeros written out: status, steps, row, every norm and x, bit for bit, on
// every thread count.
TEST(SparseSolveTest, SameBitsAsTheDenseSolveOnEveryThreadCount) {
  std::mt19937_64 rng(2026);
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  fullrel3::sparseParallelWork = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 30);
    const System s = randomSystem(rng, n, trial % 10 == 9, trial % 2 == 1);
    const double sigma = trial % 4 == 0 ? 0.0 : 1e-12;
    const std::int32_t max_step = 1 + static_cast<std::int32_t>(rng() % 60);
    Seen dense_seen;
    const fullrel3::SolveResult want =
        fullrel3::solveFullRelaxation(s.dense, s.b_dense, sigma, max_step, dense_seen.observer());
    auto a = SparseMatrix::fromTriplets(n, s.entries);
    ASSERT_TRUE(a) << a.error();
    for (unsigned run = 0; run < 2 * processors; ++run) {
      // Every thread count, on the row kernel where there is one, then on
      // the plain rows.
      const unsigned threads = 1 + run % processors;
      tmatrix::setSumKernel(run < processors ? tmatrix::SumKernel::kAuto
                                             : tmatrix::SumKernel::kExtendedChain);
      parallel::setParallelThreads(static_cast<int>(threads));
      Seen seen;
      const fullrel3::SparseSolveResult got =
          fullrel3::solveFullRelaxation(*a, s.b, sigma, max_step, seen.observer());
      SCOPED_TRACE(testing::Message() << "trial " << trial << " run " << run);
      ASSERT_EQ(got.status, want.status);
      ASSERT_EQ(got.steps, want.steps);
      ASSERT_EQ(got.row, want.row);
      ASSERT_EQ(bits(got.residual), bits(want.residual));
      ASSERT_EQ(seen.norms, dense_seen.norms);
      ASSERT_EQ(got.x.size(), static_cast<std::size_t>(want.x.getSizeRow()));
      for (std::size_t i = 0; i < got.x.size(); ++i)
        ASSERT_EQ(bits(got.x[i]), bits(want.x(static_cast<std::int16_t>(i + 1), 1))) << i;
    }
  }
  tmatrix::setSumKernel(tmatrix::SumKernel::kAuto);
  parallel::setParallelThreads(0);
  fullrel3::sparseParallelWork = std::size_t{1} << 17;
}

// The norm's sum on the exact kernel against the plain loop, on values from
// the subnormals to near the overflow of a square.
TEST(SparseSolveTest, SumOfSquaresIsThePlainLoop) {
  std::mt19937_64 rng(9);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> r(1 + rng() % 3000);
    const int scale = static_cast<int>(rng() % 7);
    for (double& v : r) {
      const int e = scale == 0 ? static_cast<int>(rng() % 1100) - 1074
                               : static_cast<int>(rng() % 40) - 20 + 100 * (scale - 3);
      v = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), e);
      if (rng() % 50 == 0) v = rng() % 2 ? 0.0 : -0.0;
    }
    for (auto kernel : {tmatrix::SumKernel::kAuto, tmatrix::SumKernel::kExtendedChain}) {
      tmatrix::setSumKernel(kernel);
      ASSERT_EQ(bits(fullrel3::sumOfSquares(r)), bits(fullrel3::sumOfSquaresPlain(r)))
          << "trial " << trial;
    }
  }
  tmatrix::setSumKernel(tmatrix::SumKernel::kAuto);
}

// x overflows in the second step while r and its norm stay finite: that
// step is not counted, on one worker and on more (where it has run beside
// the first step's norm).
TEST(SparseSolveTest, AnXThatOverflowsEndsTheSolveAsInTheDenseSolve) {
  const std::vector<Triplet> entries = {{0, 0, 0.5}, {1, 0, -1e3}, {1, 1, 1e-305}, {2, 2, 2.0}};
  const std::vector<double> b = {1.0, 0.0, 1.0};
  TMatrix<double> dense(3, 3), b_dense(3, 1);
  for (const Triplet& t : entries)
    dense(static_cast<std::int16_t>(t.row + 1), static_cast<std::int16_t>(t.column + 1)) = t.value;
  for (int i = 0; i < 3; ++i) b_dense(static_cast<std::int16_t>(i + 1), 1) = b[i];
  const fullrel3::SolveResult want = fullrel3::solveFullRelaxation(dense, b_dense, 0.0, 10);
  ASSERT_EQ(want.status, SolveStatus::kDiverged);
  ASSERT_EQ(want.steps, 1);
  auto a = SparseMatrix::fromTriplets(3, entries);
  ASSERT_TRUE(a);
  fullrel3::sparseParallelWork = 0;
  for (int threads : {1, 2, 3}) {
    parallel::setParallelThreads(threads);
    const auto got = fullrel3::solveFullRelaxation(*a, b, 0.0, 10);
    EXPECT_EQ(got.status, want.status) << threads;
    EXPECT_EQ(got.steps, want.steps) << threads;
  }
  parallel::setParallelThreads(0);
  fullrel3::sparseParallelWork = std::size_t{1} << 17;
}

// A shifted Laplacian with b all ones converges to row sums of exactly 1,
// a power of two, where the row kernel's bound leaves many terms to the
// element operation and parts turn to the plain rows for a while: the same
// bits as the dense solve throughout.
TEST(SparseSolveTest, SumsOnAPowerOfTwoKeepTheDenseBits) {
  const int n = 300;
  std::vector<Triplet> entries;
  TMatrix<double> dense(n, n), b_dense(n, 1);
  for (int i = 0; i < n; ++i) {
    for (int j : {i - 1, i, i + 1}) {
      if (j < 0 || j >= n) continue;
      const double v = i == j ? 2.1 : -1.0;
      entries.push_back({i, j, v});
      dense(static_cast<std::int16_t>(i + 1), static_cast<std::int16_t>(j + 1)) = v;
    }
    b_dense(static_cast<std::int16_t>(i + 1), 1) = 1.0;
  }
  const std::vector<double> b(n, 1.0);
  const fullrel3::SolveResult want = fullrel3::solveFullRelaxation(dense, b_dense, 0.0, 400);
  auto a = SparseMatrix::fromTriplets(n, entries);
  ASSERT_TRUE(a);
  fullrel3::sparseParallelWork = 0;
  for (int threads : {1, 2, 5}) {
    parallel::setParallelThreads(threads);
    const auto got = fullrel3::solveFullRelaxation(*a, b, 0.0, 400);
    ASSERT_EQ(got.status, want.status);
    ASSERT_EQ(bits(got.residual), bits(want.residual)) << threads;
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(bits(got.x[i]), bits(want.x(static_cast<std::int16_t>(i + 1), 1))) << i;
  }
  parallel::setParallelThreads(0);
  fullrel3::sparseParallelWork = std::size_t{1} << 17;
}

TEST(SparseSolveTest, HowItEnds) {
  auto a = SparseMatrix::fromTriplets(2, {{0, 0, 4.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 3.0}});
  ASSERT_TRUE(a);
  const auto solved = fullrel3::solveFullRelaxation(*a, {5.0, 4.0}, 1e-7, 10000);
  EXPECT_EQ(solved.status, SolveStatus::kConverged);
  EXPECT_EQ(solved.steps, 16);  // as the dense solve of the same system
  ASSERT_EQ(solved.x.size(), 2u);
  EXPECT_NEAR(solved.x[0], 1.0, 1e-7);

  EXPECT_EQ(fullrel3::solveFullRelaxation(*a, {5.0}, 1e-7, 10).status, SolveStatus::kInvalidShape);

  // The first row whose diagonal is zero or absent.
  auto holes = SparseMatrix::fromTriplets(3, {{0, 0, 1.0}, {1, 0, 1.0}, {2, 2, 0.0}});
  ASSERT_TRUE(holes);
  const auto zero = fullrel3::solveFullRelaxation(*holes, {1.0, 1.0, 1.0}, 1e-7, 10);
  EXPECT_EQ(zero.status, SolveStatus::kZeroDiagonal);
  EXPECT_EQ(zero.row, 2);
  EXPECT_TRUE(zero.x.empty());

  auto growing =
      SparseMatrix::fromTriplets(2, {{0, 0, 1.0}, {0, 1, 3.0}, {1, 0, 3.0}, {1, 1, 1.0}});
  ASSERT_TRUE(growing);
  const auto diverged = fullrel3::solveFullRelaxation(*growing, {1.0, 1.0}, 1e-7, 100000);
  EXPECT_EQ(diverged.status, SolveStatus::kDiverged);
  EXPECT_TRUE(diverged.x.empty());
}

}  // namespace
