// The full-relaxation solve of A·x = b (Jacobi's iteration in residual
// form): starting from x = b (or a given x0), every step forms r = b − A·x,
// corrects every x(i) by omega·r(i) / a(i,i) and tests |r| against the
// tolerances. The result says how the iteration ended; nothing is written.
#pragma once

#include <cstdint>
#include <span>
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
  kConverged,        // a residual norm fell below the tolerance
  kStepLimit,        // the step limit ended the iteration
  kZeroDiagonal,     // a(row, row) is zero: no step was made
  kDiverged,         // a value left the double range: the iteration was stopped
  kOutOfMemory,      // a matrix got no storage: nothing was solved
  kInvalidShape,     // not an n x n matrix and an n x 1 column (and an n-element x0)
  kStopped,          // the observer or a cancel asked to stop: x is the approximation reached
  kInvalidSettings,  // a control out of its range: nothing was solved
};

// The status in the command line's words: "converged", "step-limit",
// "zero-diagonal", "diverged", "out-of-memory", "invalid-shape", "stopped",
// "invalid-settings".
std::string_view to_string(SolveStatus status) noexcept;

// How a solve ended; Solution holds x (TMatrix<double> for a dense system,
// std::vector<double> for a sparse one). A default result stands for no
// solve at all: kInvalidShape, no x.
template <class Solution>
struct BasicSolveResult {
  Solution x;              // the approximation: sized for kConverged, kStepLimit and kStopped
  std::int32_t steps = 0;  // counted steps
  double residual = 0;     // the last norm tested against sigma, rounded to double (0 if none)
  SolveStatus status = SolveStatus::kInvalidShape;
  int row = 0;             // kZeroDiagonal: the first row (1-based) with a zero a(i,i), else 0
  bool by_divtol = false;  // kDiverged: a norm exceeded divtol times the first, not the range
};
using SolveResult = BasicSolveResult<TMatrix<double>>;

// Called once for every residual norm tested against the tolerance: the
// step number from 1 and the norm in extended precision.
using SolveObserver = std::function<void(std::int32_t step, extended::Extended norm)>;

// What an observer of the settings answers after each norm.
enum class SolveAnswer { kGoOn, kStop };
using SolveMonitor = std::function<SolveAnswer(std::int32_t step, extended::Extended norm)>;

// A request to stop, asked before every step and between blocks of rows of
// its product, on any of the solve's threads (several at once): true ends
// the solve with kStopped, in the middle of a step when it comes there.
using SolveCancel = std::function<bool()>;

// The controls of a solve. The defaults are those of the four-argument
// entry below, whose results they give bit for bit.
struct SolveSettings {
  // Met when a norm is below it (never, for tolerance <= 0).
  double tolerance = 1e-07;
  // At most this many counted steps.
  std::int32_t max_steps = 10000;
  // Also met when a norm is below rtol times the first norm tested; 0: off.
  // Finite, >= 0.
  double rtol = 0;
  // kDiverged when a norm exceeds divtol times the first norm tested; 0:
  // off. Finite, >= 0.
  double divtol = 0;
  // The damping factor: x(i) <- x(i) + omega·alpha(i). Finite, > 0.
  double omega = 1;
  // The starting approximation, n finite values; empty: b.
  std::span<const double> x0;
  // Threads of the large products; 0: parallel::parallelThreads().
  int threads = 0;
  // Called once for every norm tested, as SolveObserver; kStop ends the
  // solve with kStopped unless that norm met a tolerance or divtol.
  SolveMonitor observer;
  // Empty: never asked. Once true, the solve ends with kStopped and x is the
  // approximation of the last whole step: `steps` corrections, none (x0 or
  // b) when no step was whole.
  SolveCancel cancel;
};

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

// The solve with every control. A square a of order n >= 1, an n × 1 b and
// an empty or n-element x0 are a system, anything else is kInvalidShape; a
// control out of its range is kInvalidSettings. Either way nothing is
// written and no step is made.
SolveResult solveFullRelaxation(const TMatrix<double>& a, const TMatrix<double>& b,
                                const SolveSettings& settings);

}  // namespace fullrel3
