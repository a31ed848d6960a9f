#include "app/solver.h"

#include <string>
#include <utility>

#include "console/status.h"
#include "encoding/cp866.h"
#include "numtext/memorystream.h"
#include "relax/entries.h"

namespace {

using fullrel3::SolveResult;
using fullrel3::SolveStatus;

constexpr auto kStepCount = encoding::cp866("Число шагов: ");
constexpr auto kNotReached = encoding::cp866("Заданная точность не достигнута");
constexpr auto kZeroDiagonal = encoding::cp866("Нулевой диагональный элемент в строке ");
constexpr auto kDiverges = encoding::cp866("Итерационный процесс расходится");
constexpr auto kStatusSteps = encoding::cp866("Шагов: ");
constexpr auto kStatusNorm = encoding::cp866(", невязка: ");

// The status line of a long solve on a terminal: the steps made so far and
// the norm of the last residual.
std::string stepStatus(std::int32_t k, double norm) {
  numtext::StringSink sink;
  numtext::TextOut text(&sink);
  text.setShowpoint(true);
  text << kStatusSteps.c_str() << k << kStatusNorm.c_str() << norm;
  text.flush();
  return sink.text;
}

// Runs `solve` (one of the entries of relax/) with the status line of a
// long solve, writes the lines that end it and hands back the approximation.
// The status line stands only for a real system: an empty one writes error
// lines each step.
template <class Solve>
TMatrix<double> solveOnConsole(bool real, std::int32_t max_step, SolveStatus* status,
                               Solve&& solve) {
  console::StatusLine line;
  SolveResult result = solve([&](std::int32_t step, extended::Extended norm) {
    if (real && line.due()) line.show(stepStatus(step, static_cast<double>(norm)));
  });
  line.erase();
  writeSolveEnd(numtext::standardOutput(), result, max_step);
  if (status) *status = result.status;
  if (!solved(result.status)) return TMatrix<double>();
  // do not fold: this copy is observable. The hand-back of x after the step
  // lines writes error line 1 when x is empty (SolverTest.
  // EmptyInputWritesTheLibraryLines; test_solve.SolveTest.test_solve_without_a_system).
  return TMatrix<double>(std::move(result.x));
}

}  // namespace

extended::Extended norma(TMatrix<double>& x) { return fullrel3::residualNorm(x); }

void writeSolveEnd(numtext::TextOut& out, const SolveResult& result, std::int32_t max_step) {
  switch (result.status) {
    case SolveStatus::kConverged:
    case SolveStatus::kStepLimit:
      out << kStepCount.c_str() << result.steps << numtext::endl;
      // Only when the count reached the limit: a negative limit makes no
      // step and writes the count alone.
      if (result.steps == max_step) out << kNotReached.c_str() << numtext::endl;
      break;
    case SolveStatus::kZeroDiagonal:
      out << kZeroDiagonal.c_str() << result.row << numtext::endl;
      break;
    case SolveStatus::kDiverged:
      out << kStepCount.c_str() << result.steps << numtext::endl;
      out << kDiverges.c_str() << numtext::endl;
      break;
    case SolveStatus::kStopped:
      out << kStepCount.c_str() << result.steps << numtext::endl;
      break;
    // The library's refusals of a call the program never makes; memory
    // refused has the library's own line.
    case SolveStatus::kInvalidShape:
    case SolveStatus::kInvalidSettings:
    case SolveStatus::kOutOfMemory:
      break;
  }
}

TMatrix<double> linearSolveFullRelax(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                     std::int32_t max_step, SolveStatus* status) {
  return solveOnConsole(a.getSizeRow() >= 1, max_step, status, [&](const auto& observer) {
    return fullrel3::solveAnyShape(a, b, sigma, max_step, observer);
  });
}

TMatrix<double> linearSolveFullRelaxAugmented(const TMatrix<double>& a_b, double sigma,
                                              std::int32_t max_step, SolveStatus* status) {
  return solveOnConsole(true, max_step, status, [&](const auto& observer) {
    return fullrel3::solveAugmented(a_b, sigma, max_step, observer);
  });
}

TMatrix<double> linearSolveFullRelaxPlain(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                          std::int32_t max_step, SolveStatus* status) {
  return solveOnConsole(a.getSizeRow() >= 1, max_step, status, [&](const auto& observer) {
    return fullrel3::solveByValueOperations(a, b, sigma, max_step, observer);
  });
}
