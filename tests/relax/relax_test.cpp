#include "relax/relax.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "relax/entries.h"
#include "tests/support/console_capture.h"

namespace {

using fullrel3::SolveResult;
using fullrel3::SolveStatus;

class RelaxTest : public ConsoleCapture {
 protected:
  // a with rows (4 1) and (1 3), b = (5, 4).
  TMatrix<double> a = square({4, 1, 1, 3});
  TMatrix<double> b = column({5, 4});

  static TMatrix<double> column(const std::vector<double>& v) {
    TMatrix<double> m(static_cast<std::int16_t>(v.size()), 1);
    for (std::size_t i = 0; i < v.size(); ++i) m(static_cast<std::int16_t>(i + 1), 1) = v[i];
    return m;
  }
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
    EXPECT_EQ(r.residual, seen.norms.empty() ? 0.0 : seen.norms.back());
    if (c.status == SolveStatus::kConverged) {
      EXPECT_LT(r.residual, c.sigma);
    }
    ASSERT_EQ(r.x.getSizeRow(), 2);
    // The same bits as the plain steps, with or without an observer.
    SolveResult plain = fullrel3::solveByValueOperations(a, b, c.sigma, c.max_step, {});
    SolveResult bare = fullrel3::solveFullRelaxation(a, b, c.sigma, c.max_step);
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
  TMatrix<double> zero = square({1, 0, 0, -0.0});
  SolveResult r = fullrel3::solveFullRelaxation(zero, b, 1e-07, 10000);
  EXPECT_EQ(r.status, SolveStatus::kZeroDiagonal);
  EXPECT_EQ(r.row, 2);
  EXPECT_EQ(r.steps, 0);
  EXPECT_EQ(r.x.getSizeRow(), 0);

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

TEST_F(RelaxTest, AugmentedSystemInPlaceGivesTheSameResult) {
  TMatrix<double> a_b(2, 4);  // a column beyond b is never read
  const double v[] = {4, 1, 5, 99, 1, 3, 4, -99};
  for (int k = 0; k < 8; ++k)
    a_b(static_cast<std::int16_t>(k / 4 + 1), static_cast<std::int16_t>(k % 4 + 1)) = v[k];
  SolveResult in_place = fullrel3::solveAugmented(a_b, 1e-07, 10000, {});
  SolveResult square_solve = fullrel3::solveFullRelaxation(a, b, 1e-07, 10000);
  EXPECT_EQ(in_place.steps, square_solve.steps);
  EXPECT_EQ(in_place.residual, square_solve.residual);
  for (std::int16_t i = 1; i <= 2; ++i) EXPECT_EQ(in_place.x(i, 1), square_solve.x(i, 1));
  EXPECT_EQ(lines(), "");
}

// Shapes that are no system are the library's misuse, reported by the
// value operations as everywhere else; nothing else is written.
TEST_F(RelaxTest, EmptyOperandsWriteOnlyTheLibraryLines) {
  TMatrix<double> none;
  SolveResult r = fullrel3::solveFullRelaxation(none, none, 1e-07, 10000);
  EXPECT_EQ(r.status, SolveStatus::kConverged);
  EXPECT_EQ(r.steps, 0);
  EXPECT_EQ(r.x.getSizeRow(), 0);
  EXPECT_EQ(errors(), (std::vector<int>{1, 2, 2, 2, 1, 2, 1}));
}

}  // namespace
