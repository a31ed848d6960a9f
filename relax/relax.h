// The full-relaxation solve of A·x = b (Jacobi's iteration in residual
// form): starting from x = b, every step forms r = b − A·x, corrects every
// x(i) by r(i) / a(i,i) and tests |r| against the tolerance. The result says
// how the iteration ended; nothing is written.
#pragma once

#include <cstdint>
#include <string_view>
#include <version>

// std::function alone where the standard library has it apart (as in
// matrix/errorsink.h): the rest of <functional> is a large part of a small
// program's compile time.
#if defined(__GLIBCXX__) && __has_include(<bits/std_function.h>)
#include <bits/std_function.h>
#else
#include <functional>
#endif

#include "extended/extended.h"
#include "matrix/matrix6.h"

namespace fullrel3 {

enum class SolveStatus {
  kConverged,     // a residual norm fell below the tolerance
  kStepLimit,     // the step limit ended the iteration
  kZeroDiagonal,  // a(row, row) is zero: no step was made
  kDiverged,      // a value left the double range: the iteration was stopped
  kOutOfMemory,   // a matrix got no storage: nothing was solved
  kInvalidShape,  // not an n x n matrix and an n x 1 column: nothing was solved
};

// The status in the command line's words: "converged", "step-limit",
// "zero-diagonal", "diverged", "out-of-memory", "invalid-shape".
std::string_view to_string(SolveStatus status) noexcept;

// How a solve ended; Solution holds x (TMatrix<double> for a dense system,
// std::vector<double> for a sparse one). A default result stands for no
// solve at all: kInvalidShape, no x.
template <class Solution>
struct BasicSolveResult {
  Solution x;              // the approximation: sized for kConverged and kStepLimit, else empty
  std::int32_t steps = 0;  // counted steps
  double residual = 0;     // the last norm tested against sigma, rounded to double (0 if none)
  SolveStatus status = SolveStatus::kInvalidShape;
  int row = 0;  // kZeroDiagonal: the first row (1-based) with a zero a(i,i), else 0
};
using SolveResult = BasicSolveResult<TMatrix<double>>;

// Called once for every residual norm tested against the tolerance: the
// step number from 1 and the norm in extended precision.
using SolveObserver = std::function<void(std::int32_t step, extended::Extended norm)>;

// Solves a·x = b for an n × n `a` and an n × 1 `b`. The tolerance is met
// when a norm is below sigma (never, for sigma <= 0); at most max_step steps
// are counted, and the correction of the step whose norm met the tolerance
// is still applied, so x has had steps + 1 corrections when it converged.
// Any other pair of shapes (empty operands too) is refused with
// kInvalidShape: no step, no line, an empty x.
SolveResult solveFullRelaxation(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                                std::int32_t max_step);
SolveResult solveFullRelaxation(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                                std::int32_t max_step, const SolveObserver& observer);

}  // namespace fullrel3
