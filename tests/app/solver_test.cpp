/*
 * Checks the full relaxation solver through its console lines, its status and its result. The
 * expected values follow one scheme: x starts as b, each pass updates x from the residual and then
 * tests the norm of that same residual, and the pass that meets the tolerance is not counted in
 * the printed steps. Small systems pin the counts and digits, odd input pins the library's error
 * lines, and random systems compare the in-place solves with the plain loop. The tests rely on
 * lines() giving only the text written since its last call.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/menu.h"
#include "encoding/cp866.h"
#include "numtext/memorystream.h"
#include "numtext/textstream.h"
#include "parallel/workers.h"
#include "tests/support/console_capture.h"

namespace {

class SolverTest : public ConsoleCapture {
 protected:
  static TMatrix<double> column(const std::vector<double>& v) {
    TMatrix<double> m(static_cast<int>(v.size()), 1);
    for (std::size_t i = 0; i < v.size(); ++i) m(static_cast<int>(i) + 1, 1) = v[i];
    return m;
  }
  // v holds the n * n elements row by row, while the matrix is indexed from 1.
  static TMatrix<double> square(int n, const std::vector<double>& v) {
    TMatrix<double> m(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m(i + 1, j + 1) = v[i * n + j];
    return m;
  }
};

std::string steps(int k) {
  return std::string(encoding::cp866("Число шагов: ").c_str()) + std::to_string(k) + "\n";
}
const std::string kNotReached =
    std::string(encoding::cp866("Заданная точность не достигнута").c_str()) + "\n";

// One line for each number, in the order the library is expected to write them.
std::string errorLines(std::initializer_list<int> numbers) {
  std::string text;
  for (int n : numbers) text += "TMatrix ERROR: #" + std::to_string(n) + "\n";
  return text;
}

struct Case {
  const char* name;
  double sigma;
  std::int32_t max_step;
  int expected_steps;
  // Whether the console line is expected, which is not the same as the status: a negative limit
  // gives kStepLimit without the line.
  bool not_reached;
  double x1, x2;  // the result, to the digits known for it
};

TEST_F(SolverTest, TwoByTwoSystemUnderVariousSettings) {
  // The solution is (1, 1) and the start (5, 4) is off by (4, 3); two updates divide the error by
  // 12. After 16 updates x1 is off by 4 / 12^8 = 9.3027e-9, which is the row "limit 16". The 17th
  // update meets the tolerance and is not counted, so "limit 17" also prints 16 but has a later x.
  // With tolerance 30 the first residual (19, 13) has norm 23.02 and passes at once, yet x has
  // moved to 5 - 19/4 = 0.25 and 4 - 13/3.
  const Case cases[] = {
      {"default", 1e-07, 10000, 16, false, 0.9999999982557, 0.9999999968991},
      {"limit 16", 1e-07, 16, 16, true, 1.0000000093027, 1.0000000069770},
      {"limit 17", 1e-07, 17, 16, false, 0.9999999982557, 0.9999999968991},
      {"tolerance 30", 30, 10000, 0, false, 0.25, -0.33333333333333},
      {"limit 0", 1e-07, 0, 0, true, 5, 4},
      {"limit -5", 1e-07, -5, 0, false, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMatrix<double> a = square(2, {4, 1, 1, 3});
    TMatrix<double> b = column({5, 4});
    fullrel3::SolveStatus outcome;
    TMatrix<double> x = linearSolveFullRelax(a, b, c.sigma, c.max_step, &outcome);
    // A limit below 1 tests no norm: the limit ended it.
    EXPECT_EQ(outcome, c.not_reached || c.max_step < 1 ? fullrel3::SolveStatus::kStepLimit
                                                       : fullrel3::SolveStatus::kConverged);
    EXPECT_EQ(lines(), steps(c.expected_steps) + (c.not_reached ? kNotReached : ""));
    // Stops here on a wrong size, before elements that may not exist are read.
    ASSERT_EQ(x.getSizeRow(), 2);
    EXPECT_NEAR(x(1, 1), c.x1, 5e-14);
    EXPECT_NEAR(x(2, 1), c.x2, 5e-14);
  }
}

TEST_F(SolverTest, StepCountsOfSmallSystems) {
  TMatrix<double> a = square(2, {4, 1, 1, 3});
  TMatrix<double> b = column({5, 4});
  // The residual norms run 23.02, 6.43, 1.92, 0.54; the fourth is the first below 1, so three
  // steps are counted.
  linearSolveFullRelax(a, b, 1, 10000);
  EXPECT_EQ(lines(), steps(3));
  linearSolveFullRelax(a, b, 0, 10000);
  EXPECT_EQ(lines(), steps(10000) + kNotReached);

  TMatrix<double> identity = square(2, {1, 0, 0, 1});
  TMatrix<double> rhs = column({3, 7});
  // With the identity matrix the start x = b already solves the system: the first residual is 0
  // and no step is counted.
  TMatrix<double> x = linearSolveFullRelax(identity, rhs, 1e-07, 10000);
  EXPECT_EQ(lines(), steps(0));
  EXPECT_EQ(x(1, 1), 3.0);
  EXPECT_EQ(x(2, 1), 7.0);

  TMatrix<double> a3 = square(3, {10, 1, 1, 2, 10, 1, 2, 2, 10});
  TMatrix<double> b3 = column({12, 13, 14});
  TMatrix<double> x3 = linearSolveFullRelax(a3, b3, 1e-07, 10000);
  EXPECT_EQ(lines(), steps(18));
  EXPECT_NEAR(x3(1, 1), 0.99999999958765, 5e-15);
  EXPECT_NEAR(x3(2, 1), 0.99999999948047, 5e-15);
  EXPECT_NEAR(x3(3, 1), 0.99999999934544, 5e-15);
}

TEST_F(SolverTest, OneEquationIsExactAfterOneStep) {
  TMatrix<double> a = square(1, {2});
  TMatrix<double> b = column({4});
  // x starts at 4 with residual 2 * 4 - 4 = 4, and the first update gives 4 - 4 / 2 = 2. Only the
  // second pass sees the residual 0, so a limit of 1 reports the tolerance as not reached although
  // x is exact.
  TMatrix<double> x = linearSolveFullRelax(a, b, 1e-07, 10000);
  EXPECT_EQ(lines(), steps(1));
  EXPECT_EQ(x(1, 1), 2.0);
  TMatrix<double> once = linearSolveFullRelax(a, b, 1e-07, 1);
  EXPECT_EQ(lines(), steps(1) + kNotReached);
  EXPECT_EQ(once(1, 1), 2.0);
}

TEST_F(SolverTest, EmptyInputWritesTheLibraryLines) {
  TMatrix<double> a, b;
  TMatrix<double> x = linearSolveFullRelax(a, b, 1e-07, 10000);
  // The numbers fit three lines once and then 2, 1, 2, 1 for each pass: 3 + 4 = 7 for the single
  // pass here, 3 + 3 * 4 = 15 for the limit of 3 below. The last #1 comes after the step line.
  EXPECT_EQ(lines(), errorLines({1, 2, 2, 2, 1, 2, 1}) + steps(0) + errorLines({1}));
  EXPECT_EQ(x.getSizeRow(), 0);

  linearSolveFullRelax(a, b, 0, 3);
  EXPECT_EQ(lines(), errorLines({1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}) + steps(3) +
                         kNotReached + errorLines({1}));
}

TEST_F(SolverTest, ZeroDiagonalIsRefusedBeforeAnyStep) {
  // -0.0 compares equal to zero, so row 3 is the one to be named.
  TMatrix<double> a = square(3, {1, 0, 0, 0, 2, 0, 0, 0, -0.0});
  TMatrix<double> b = column({1, 1, 1});
  fullrel3::SolveStatus outcome;
  TMatrix<double> x = linearSolveFullRelax(a, b, 1e-07, 10000, &outcome);
  EXPECT_EQ(outcome, fullrel3::SolveStatus::kZeroDiagonal);
  EXPECT_EQ(lines(),
            std::string(encoding::cp866("Нулевой диагональный элемент в строке ").c_str()) + "3\n");
  EXPECT_EQ(x.getSizeRow(), 0);

  // Without a step to make there is nothing to refuse.
  linearSolveFullRelax(a, b, 1e-07, 0, &outcome);
  EXPECT_EQ(outcome, fullrel3::SolveStatus::kStepLimit);
  EXPECT_EQ(lines(), steps(0) + kNotReached);
}

TEST_F(SolverTest, DivergenceStopsAtTheStepThatOverflows) {
  // Each step multiplies the residual by about 10; the running sum of its
  // squares passes the double range first, after some 150 steps.
  TMatrix<double> a = square(2, {1, 10, 10, 1});
  TMatrix<double> b = column({1, 1});
  fullrel3::SolveStatus outcome;
  linearSolveFullRelax(a, b, 1e-07, 10000, &outcome);
  EXPECT_EQ(outcome, fullrel3::SolveStatus::kDiverged);
  const std::string text = lines();
  const std::string diverges =
      std::string(encoding::cp866("Итерационный процесс расходится").c_str()) + "\n";
  // Without this the unsigned subtraction below would wrap round on a shorter text.
  ASSERT_GE(text.size(), diverges.size());
  EXPECT_EQ(text.substr(text.size() - diverges.size()), diverges);
  const std::string count = text.substr(0, text.size() - diverges.size());
  // steps(0) is the label followed by "0\n", so its size less 2 is where the digits begin; stoi
  // stops at the newline.
  const int k = std::stoi(count.substr(steps(0).size() - 2));
  EXPECT_GT(k, 120);
  EXPECT_LT(k, 200);
  EXPECT_EQ(count, steps(k));

  // A limit below the overflow ends the loop normally.
  linearSolveFullRelax(a, b, 1e-07, 20, &outcome);
  EXPECT_EQ(outcome, fullrel3::SolveStatus::kStepLimit);
  EXPECT_EQ(lines(), steps(20) + kNotReached);
}

// The solve on storage read in place (a square a with its column b, and
// [A | b] itself) against the plain loop of value operations on copies:
// the same outcome, the same console bytes and x bit for bit, for any
// thread count.
TEST_F(SolverTest, InPlaceSolvesMatchThePlainLoop) {
  struct Case {
    const char* name;
    int n;
    // From 1 upwards the added 1 makes the diagonal strictly larger than the other magnitudes
    // together, which is enough for this iteration to converge; 0.05 is there to make it diverge.
    double dominance;  // diagonal = dominance * (sum of the row's other magnitudes) + 1
    double sigma;
    std::int32_t max_step;
    int zero_row;  // 1-based row whose diagonal is 0, or 0
  };
  const Case cases[] = {
      {"order 1", 1, 1, 1e-07, 10000, 0},
      {"order 7", 7, 1.2, 1e-07, 10000, 0},
      {"order 37, slow", 37, 1.01, 1e-09, 10000, 0},
      {"limit reached", 37, 1.01, 1e-07, 25, 0},
      {"limit 0", 5, 2, 1e-07, 0, 0},
      {"limit -3", 5, 2, 1e-07, -3, 0},
      {"tolerance 0", 9, 2, 0, 40, 0},
      {"diverges", 12, 0.05, 1e-07, 10000, 0},
      {"zero diagonal", 6, 2, 1e-07, 10000, 4},
      {"order 400, threads", 400, 1.05, 1e-07, 10000, 0},
  };
  // The fixed seed gives the same systems in every run.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::int16_t>(c.n);
    TMatrix<double> a_b(n, static_cast<std::int16_t>(n + 1));
    for (int i = 1; i <= n; ++i) {
      double others = 0;
      for (int j = 1; j <= n + 1; ++j) {
        a_b(i, j) = value(gen);
        // Column n + 1 is the right-hand side and does not belong in the sum.
        if (j != i && j <= n) others += std::abs(a_b(i, j));
      }
      // Set after the inner loop, since it needs the whole sum and replaces the random value drawn
      // for this place.
      a_b(i, i) = i == c.zero_row ? 0.0 : c.dominance * others + 1;
    }
    TMatrix<double> a = a_b.getPart(1, 1, n, n);
    TMatrix<double> b = a_b.getCol(static_cast<std::int16_t>(n + 1));
    fullrel3::SolveStatus plain_outcome;
    TMatrix<double> plain = linearSolveFullRelaxPlain(a, b, c.sigma, c.max_step, &plain_outcome);
    const std::string plain_text = lines();
    // The shapes fit, so a library error line here would mean the reference itself is not a proper
    // solve.
    ASSERT_EQ(plain_text.find("ERROR"), std::string::npos);
    // Comparing bits tells -0.0 from 0.0 and lets equal NaNs match, which == on doubles would not.
    auto bits = [](const TMatrix<double>& x) {
      std::vector<std::uint64_t> v;
      for (int i = 1; i <= x.getSizeRow(); ++i) v.push_back(std::bit_cast<std::uint64_t>(x(i, 1)));
      return v;
    };
    for (int threads : {1, 3, 0}) {
      SCOPED_TRACE(threads);
      parallel::setParallelThreads(threads);
      fullrel3::SolveStatus outcome;
      TMatrix<double> square_x = linearSolveFullRelax(a, b, c.sigma, c.max_step, &outcome);
      EXPECT_EQ(outcome, plain_outcome);
      EXPECT_EQ(lines(), plain_text);
      EXPECT_EQ(bits(square_x), bits(plain));
      TMatrix<double> augmented_x =
          linearSolveFullRelaxAugmented(a_b, c.sigma, c.max_step, &outcome);
      EXPECT_EQ(outcome, plain_outcome);
      EXPECT_EQ(lines(), plain_text);
      EXPECT_EQ(bits(augmented_x), bits(plain));
    }
    // Puts the setting back, so that the last thread count tried does not carry over to the next
    // case or test.
    parallel::setParallelThreads(0);
  }
}

// Mismatched shapes still go through the value operations and their lines.
TEST_F(SolverTest, MismatchedShapesWriteTheLibraryLines) {
  TMatrix<double> a = square(2, {4, 1, 1, 3});
  TMatrix<double> b = column({5, 4, 3});
  TMatrix<double> x = linearSolveFullRelax(a, b, 1e-07, 1);
  // The product 2 x 2 by 3 x 1 (#9), 3 x 1 minus 2 x 1 (#8), that into the
  // 2 x 1 r (#3), x += alpha (#11); r keeps its zeros, so the norm ends it.
  EXPECT_EQ(lines(), errorLines({9, 8, 3, 11}) + steps(0));
  // x starts as b, and the refused += leaves it as it was, with three rows.
  EXPECT_EQ(x.getSizeRow(), 3);
}

}  // namespace
