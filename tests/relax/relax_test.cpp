#include "relax/relax.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <thread>
#include <vector>

#include "matrix/errorsink.h"
#include "relax/entries.h"
#include "tests/support/console_capture.h"

namespace {

using fullrel3::SolveResult;
using fullrel3::SolveStatus;

class RelaxTest : public ConsoleCapture {
 protected:
  // a with rows (4 1) and (1 3), b = (5, 4).
  TMatrix<double> a = square({4, 1, 1, 3});
  // The exact solution is (1, 1): 4 + 1 = 5 and 1 + 3 = 4.
  TMatrix<double> b = column({5, 4});

  static TMatrix<double> column(const std::vector<double>& v) {
    TMatrix<double> m(static_cast<std::int16_t>(v.size()), 1);
    for (std::size_t i = 0; i < v.size(); ++i) m(static_cast<std::int16_t>(i + 1), 1) = v[i];
    return m;
  }
  // Needs four values, row by row; TMatrix counts from 1, so i = 2 goes to row 2, column 1.
  static TMatrix<double> square(const std::vector<double>& v) {
    TMatrix<double> m(2, 2);
    for (int i = 0; i < 4; ++i)
      m(static_cast<std::int16_t>(i / 2 + 1), static_cast<std::int16_t>(i % 2 + 1)) = v[i];
    return m;
  }
};

// What the observer saw: one call per tested norm, steps from 1.
struct Seen {
  std::vector<std::int32_t> steps;
  std::vector<double> norms;
  // The callback points to this object, so the Seen must stay in place until the solve returns.
  fullrel3::SolveObserver observer() {
    return [this](std::int32_t step, extended::Extended norm) {
      steps.push_back(step);
      norms.push_back(static_cast<double>(norm));
    };
  }
};

// The norm of every element, of an empty matrix 0, and without a line.
TEST_F(RelaxTest, NormOfEmptyColumnAndMatrix) {
  TMatrix<double> empty;
  EXPECT_EQ(fullrel3::residualNorm(empty), 0.0);
  EXPECT_EQ(fullrel3::residualNorm(column({3, 4})), 5.0);
  EXPECT_EQ(fullrel3::residualNorm(square({1, 2, 2, 4})), 5.0);
  EXPECT_EQ(lines(), "");
}

TEST_F(RelaxTest, HowTheIterationEndsAndWhatItTested) {
  struct Case {
    const char* name;
    double sigma;
    std::int32_t max_step;
    SolveStatus status;
    std::int32_t steps;
    std::size_t tested;  // norms tested
  };
  // A converged solve has tested one norm more than it counts steps, because the norm that meets
  // the tolerance ends it: 17 tests, 16 steps. A limit of 16 therefore stops one test short, and
  // 17 is the smallest that converges. With tolerance 0 no norm can be smaller, so the limit ends
  // the solve.
  const Case cases[] = {
      {"tolerance met", 1e-07, 10000, SolveStatus::kConverged, 16, 17},
      {"limit 16", 1e-07, 16, SolveStatus::kStepLimit, 16, 16},
      {"limit 17", 1e-07, 17, SolveStatus::kConverged, 16, 17},
      {"tolerance 30", 30, 10000, SolveStatus::kConverged, 0, 1},
      {"tolerance 0", 0, 25, SolveStatus::kStepLimit, 25, 25},
      {"limit 0", 1e-07, 0, SolveStatus::kStepLimit, 0, 0},
      {"limit -5", 1e-07, -5, SolveStatus::kStepLimit, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    SolveResult r = fullrel3::solveFullRelaxation(a, b, c.sigma, c.max_step, seen.observer());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(r.row, 0);
    ASSERT_EQ(seen.steps.size(), c.tested);
    for (std::size_t i = 0; i < seen.steps.size(); ++i)
      EXPECT_EQ(seen.steps[i], static_cast<std::int32_t>(i + 1));
    // The residual is the last norm tested, or 0 when the limit allowed no test.
    EXPECT_EQ(r.residual, seen.norms.empty() ? 0.0 : seen.norms.back());
    if (c.status == SolveStatus::kConverged) {
      EXPECT_LT(r.residual, c.sigma);
    }
    ASSERT_EQ(r.x.getSizeRow(), 2);
    // The same bits as the plain steps, with or without an observer.
    SolveResult plain = fullrel3::solveByValueOperations(a, b, c.sigma, c.max_step, {});
    SolveResult bare = fullrel3::solveFullRelaxation(a, b, c.sigma, c.max_step);
    // Comparing bits rather than values also tells 0.0 from -0.0.
    for (std::int16_t i = 1; i <= 2; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(r.x(i, 1)),
                std::bit_cast<std::uint64_t>(plain.x(i, 1)));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(r.x(i, 1)),
                std::bit_cast<std::uint64_t>(bare.x(i, 1)));
    }
  }
  EXPECT_EQ(lines(), "");  // writes nothing
}

TEST_F(RelaxTest, NoSolutionLeavesNoApproximation) {
  // The second diagonal entry is negative zero, which must count as zero too.
  TMatrix<double> zero = square({1, 0, 0, -0.0});
  SolveResult r = fullrel3::solveFullRelaxation(zero, b, 1e-07, 10000);
  EXPECT_EQ(r.status, SolveStatus::kZeroDiagonal);
  EXPECT_EQ(r.row, 2);
  EXPECT_EQ(r.steps, 0);
  EXPECT_EQ(r.x.getSizeRow(), 0);

  // Off-diagonal entries ten times the diagonal make the iteration grow instead of settling.
  TMatrix<double> wild = square({1, 10, 10, 1});
  Seen seen;
  r = fullrel3::solveFullRelaxation(wild, b, 1e-07, 10000, seen.observer());
  EXPECT_EQ(r.status, SolveStatus::kDiverged);
  EXPECT_EQ(r.x.getSizeRow(), 0);
  // The step that left the range is neither counted nor tested.
  EXPECT_EQ(seen.steps.size(), static_cast<std::size_t>(r.steps));
  EXPECT_EQ(r.residual, seen.norms.back());
  EXPECT_EQ(lines(), "");
}

// A diagonal of 1e-300 makes x infinite while the norm it was made from
// stays finite (1e10): that step too left the range, whatever the limit.
TEST_F(RelaxTest, DivergenceSeenOnlyInXIsDivergence) {
  TMatrix<double> tiny = square({1e-300, 0, 0, 1});
  TMatrix<double> far = column({1e10, 1});
  for (std::int32_t limit : {1, 10000}) {
    SCOPED_TRACE(limit);
    Seen seen;
    const SolveResult entries[] = {
        fullrel3::solveFullRelaxation(tiny, far, 1e-07, limit, seen.observer()),
        fullrel3::solveByValueOperations(tiny, far, 1e-07, limit, {})};
    for (const SolveResult& r : entries) {
      EXPECT_EQ(r.status, SolveStatus::kDiverged);
      EXPECT_EQ(r.steps, 0);
      EXPECT_EQ(r.x.getSizeRow(), 0);
    }
    EXPECT_TRUE(seen.steps.empty());
  }
  EXPECT_EQ(lines(), "");
}

TEST_F(RelaxTest, AugmentedSystemInPlaceGivesTheSameResult) {
  TMatrix<double> a_b(2, 4);  // a column beyond b is never read
  const double v[] = {4, 1, 5, 99, 1, 3, 4, -99};
  // k = 5 puts 3 at row 2, column 2; columns 1 and 2 hold a, column 3 holds b.
  for (int k = 0; k < 8; ++k)
    a_b(static_cast<std::int16_t>(k / 4 + 1), static_cast<std::int16_t>(k % 4 + 1)) = v[k];
  SolveResult in_place = fullrel3::solveAugmented(a_b, 1e-07, 10000, {});
  SolveResult square_solve = fullrel3::solveFullRelaxation(a, b, 1e-07, 10000);
  EXPECT_EQ(in_place.steps, square_solve.steps);
  EXPECT_EQ(in_place.residual, square_solve.residual);
  for (std::int16_t i = 1; i <= 2; ++i) EXPECT_EQ(in_place.x(i, 1), square_solve.x(i, 1));
  EXPECT_EQ(lines(), "");
}

// The norm of b − A·x for a solve's x is the one the next step tests: for x
// after k corrections, the (k + 1)-th norm of a run that goes on. Also on an
// order whose product is split among the workers.
TEST_F(RelaxTest, ResidualOfTheApproximationIsTheNextStepsNorm) {
  for (const int n : {2, 300}) {
    SCOPED_TRACE(n);
    const auto order = static_cast<std::int16_t>(n);
    TMatrix<double> a_b(order, static_cast<std::int16_t>(n + 1));
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n + 1; ++j)
        a_b(static_cast<std::int16_t>(i), static_cast<std::int16_t>(j)) =
            i == j ? n + 0.5 : 1.0 / (i + 2 * j);
    Seen on;  // every norm of a run the tolerance never ends
    fullrel3::solveAugmented(a_b, 0, 12, on.observer());
    for (const std::int32_t limit : {0, 1, 7}) {
      const SolveResult r = fullrel3::solveAugmented(a_b, 0, limit, {});
      const auto norm = fullrel3::augmentedResidualNorm(a_b, r.x);
      ASSERT_TRUE(norm.has_value());
      EXPECT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(*norm)),
                std::bit_cast<std::uint64_t>(on.norms[static_cast<std::size_t>(limit)]));
    }
    // Converged after k counted steps, x has had k + 1 corrections.
    const SolveResult met = fullrel3::solveAugmented(a_b, on.norms[4], 100, {});
    ASSERT_EQ(met.status, SolveStatus::kConverged);
    const auto norm = fullrel3::augmentedResidualNorm(a_b, met.x);
    ASSERT_TRUE(norm.has_value());
    EXPECT_EQ(static_cast<double>(*norm), on.norms[static_cast<std::size_t>(met.steps) + 1]);
  }
  EXPECT_EQ(lines(), "");
}

// An element so large that no matrix of them fits the address space: each
// is refused at once, on every system, without asking the heap.
struct Vast {
  char bytes[std::size_t{1} << 40];
};

// One thread solves while another is refused matrix after matrix: the
// refusals are the other thread's, and no solve may report them.
TEST(RefusalTest, AnotherThreadsRefusalIsNotThisSolvesOutOfMemory) {
  std::atomic<std::uint64_t> lines{0};
  tmatrix::setErrorSink([&lines](int, std::string_view) { ++lines; });
  std::atomic<bool> solving{true};
  std::uint64_t refused_there = 0;
  std::thread refuser([&] {
    const tmatrix::RefusalWatch watch;
    volatile std::int16_t order = 32767;  // unknown to the compiler, as any size read
    do {
      TMatrix<Vast> vast(order, order);
      ++refused_there;
    } while (solving.load());
    EXPECT_TRUE(watch.refused());
    EXPECT_EQ(tmatrix::refusedAllocations(), refused_there);
  });
  TMatrix<double> a(2, 2), b(2, 1);
  a(1, 1) = 4, a(1, 2) = 1, a(2, 1) = 1, a(2, 2) = 3, b(1, 1) = 5, b(2, 1) = 4;
  // Solve until the other thread has been refused many times meanwhile.
  int solves = 0, out_of_memory = 0;
  while (solves < 20000 && (solves < 200 || lines.load() < 1000)) {
    const SolveResult r = fullrel3::solveFullRelaxation(a, b, 1e-07, 10000);
    out_of_memory += r.status == SolveStatus::kOutOfMemory;
    ++solves;
  }
  solving.store(false);
  refuser.join();
  tmatrix::setErrorSink(nullptr);
  EXPECT_EQ(out_of_memory, 0) << "of " << solves << " solves";
  EXPECT_EQ(tmatrix::refusedAllocations(), 0u);
  EXPECT_EQ(lines.load(), refused_there);
}

// Any pair that is not an n x n matrix and an n x 1 column is refused: no
// step, no norm, no line, no x.
TEST_F(RelaxTest, PairsThatAreNoSystemAreRefused) {
  struct Case {
    const char* name;
    std::int16_t a_rows, a_cols, b_rows, b_cols;  // 0 x 0: empty
  };
  const Case cases[] = {
      {"b longer than a", 2, 2, 3, 1}, {"b shorter than a", 3, 3, 2, 1},
      {"a not square", 2, 3, 2, 1},    {"a tall", 3, 2, 3, 1},
      {"b a row", 2, 2, 1, 2},         {"b two columns", 2, 2, 2, 2},
      {"both empty", 0, 0, 0, 0},      {"a empty", 0, 0, 2, 1},
      {"b empty", 2, 2, 0, 0},         {"1 x 1 and a row", 1, 1, 1, 2},
  };
  auto sized = [](std::int16_t rows, std::int16_t cols) {
    TMatrix<double> m;
    m.setSize(rows, cols);
    m.init(1.0);
    return m;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TMatrix<double> ma = sized(c.a_rows, c.a_cols);
    const TMatrix<double> mb = sized(c.b_rows, c.b_cols);
    Seen seen;
    SolveResult r = fullrel3::solveFullRelaxation(ma, mb, 1e-07, 100, seen.observer());
    EXPECT_EQ(r.status, SolveStatus::kInvalidShape);
    EXPECT_EQ(r.steps, 0);
    EXPECT_EQ(r.residual, 0.0);
    EXPECT_EQ(r.row, 0);
    EXPECT_EQ(r.x.getSizeRow(), 0);
    EXPECT_TRUE(seen.steps.empty());
    EXPECT_EQ(lines(), "");
  }
  // The smallest system is one.
  EXPECT_EQ(fullrel3::solveFullRelaxation(sized(1, 1), sized(1, 1), 1e-07, 100).status,
            SolveStatus::kConverged);
}

TEST(SolveStatusTest, WordsOfTheCommandLine) {
  EXPECT_EQ(to_string(SolveStatus::kConverged), "converged");
  EXPECT_EQ(to_string(SolveStatus::kStepLimit), "step-limit");
  EXPECT_EQ(to_string(SolveStatus::kZeroDiagonal), "zero-diagonal");
  EXPECT_EQ(to_string(SolveStatus::kDiverged), "diverged");
  EXPECT_EQ(to_string(SolveStatus::kOutOfMemory), "out-of-memory");
  EXPECT_EQ(to_string(SolveStatus::kInvalidShape), "invalid-shape");
  const SolveResult none;
  EXPECT_EQ(none.status, SolveStatus::kInvalidShape);
  EXPECT_EQ(none.steps, 0);
  EXPECT_EQ(none.residual, 0.0);
  EXPECT_EQ(none.row, 0);
}

// The program's own entry solves any pair: shapes that are no system go
// through the value operations, whose numbered lines are the only output.
TEST_F(RelaxTest, TheMenusEntryRunsEmptyOperandsThroughTheValueOperations) {
  TMatrix<double> none;
  SolveResult r = fullrel3::solveAnyShape(none, none, 1e-07, 10000, {});
  EXPECT_EQ(r.status, SolveStatus::kConverged);
  EXPECT_EQ(r.steps, 0);
  EXPECT_EQ(r.x.getSizeRow(), 0);
  EXPECT_EQ(errors(), (std::vector<int>{1, 2, 2, 2, 1, 2, 1}));
}

}  // namespace
