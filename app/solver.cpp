#include "app/solver.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "console/status.h"
#include "encoding/cp866.h"
#include "matrix/elementrule.h"
#include "matrix/product.h"
#include "numtext/memorystream.h"
#include "numtext/textstream.h"

namespace {

constexpr auto kStepCount = encoding::cp866("Число шагов: ");
constexpr auto kNotReached = encoding::cp866("Заданная точность не достигнута");
constexpr auto kZeroDiagonal = encoding::cp866("Нулевой диагональный элемент в строке ");
constexpr auto kDiverges = encoding::cp866("Итерационный процесс расходится");
constexpr auto kStatusSteps = encoding::cp866("Шагов: ");
constexpr auto kStatusNorm = encoding::cp866(", невязка: ");

// First row i (1-based) whose diagonal element is zero (negative zero
// included), or 0 when there is none.
int firstZeroDiagonal(TMatrix<double>& a, int n) {
  for (int i = 1; i <= n; ++i)
    if (a(i, i) == 0.0) return i;
  return 0;
}

// A step that left the double range shows up as a non-finite element of x
// (every overflow of the product, the difference, the quotient or the update
// reaches x) or as a non-finite norm (its running sum overflowed).
bool leftDoubleRange(TMatrix<double>& x, int n, extended::Extended norm) {
  if (!extended::isFinite(norm)) return true;
  for (int i = 1; i <= n; ++i)
    if (!std::isfinite(x[i])) return true;
  return false;
}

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

void writeStepCount(numtext::TextOut& out, std::int32_t k) {
  out << kStepCount.c_str() << k << numtext::endl;
}

}  // namespace

extended::Extended norma(TMatrix<double>& x) {
  const int m = x.getSizeRow();
  const int n = x.getSizeCol();
  double res = 0;
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) {
      const extended::Extended e = x(i, j);
      res = static_cast<double>(e * e + res);
    }
  return extended::sqrt(extended::Extended(res));
}

namespace {

// The steps on storage read in place: row i of A (n elements) starts at
// a + i * lda and b(i) is b[i * ldb]. The same arithmetic, element by
// element and in the same order, as the value operations of the plain loop
// below; only x, r, alpha and the product column are allocated, and nothing
// is allocated per step.
TMatrix<double> relaxInPlace(const double* a, std::size_t lda, const double* b, std::size_t ldb,
                             std::int16_t n, double sigma, std::int32_t max_step,
                             SolveOutcome* outcome) {
  numtext::TextOut& out = numtext::standardOutput();
  if (outcome) *outcome = SolveOutcome::kDone;

  // A refused column has written the out-of-memory line; nothing is solved.
  const std::uint64_t refused = tmatrix::refusedAllocations();
  TMatrix<double> x(n, 1);
  TMatrix<double> r(n, 1);
  TMatrix<double> alpha(n, 1);
  TMatrix<double> product(n, 1);
  if (tmatrix::refusedAllocations() != refused) {
    if (outcome) *outcome = SolveOutcome::kOutOfMemory;
    return TMatrix<double>();
  }
  const std::size_t rows = static_cast<std::size_t>(n);
  double* const px = x.elements();
  double* const pr = r.elements();
  double* const palpha = alpha.elements();
  double* const pproduct = product.elements();
  for (std::size_t i = 0; i < rows; ++i) px[i] = b[i * ldb];
  std::int32_t k = 0;

  if (max_step >= 1) {
    for (std::size_t i = 0; i < rows; ++i)
      if (a[i * lda + i] == 0.0) {
        out << kZeroDiagonal.c_str() << static_cast<int>(i + 1) << numtext::endl;
        if (outcome) *outcome = SolveOutcome::kZeroDiagonal;
        return TMatrix<double>();
      }
  }

  console::StatusLine status;
  const unsigned workers = tmatrix::productWorkers(rows, rows, 1);
  while (k < max_step) {
    tmatrix::columnProductFast(a, lda, px, pproduct, rows, rows, workers);
    for (std::size_t i = 0; i < rows; ++i) pr[i] = tmatrix::roundedSub(b[i * ldb], pproduct[i]);
    for (std::size_t i = 0; i < rows; ++i) palpha[i] = tmatrix::roundedDiv(pr[i], a[i * lda + i]);
    for (std::size_t i = 0; i < rows; ++i) px[i] = tmatrix::roundedAdd(px[i], palpha[i]);
    const extended::Extended norm = norma(r);
    if (leftDoubleRange(x, n, norm)) {
      status.erase();
      writeStepCount(out, k);
      out << kDiverges.c_str() << numtext::endl;
      if (outcome) *outcome = SolveOutcome::kDiverged;
      return TMatrix<double>();
    }
    if (norm < sigma) break;
    ++k;
    if (status.due()) status.show(stepStatus(k, static_cast<double>(norm)));
  }

  status.erase();
  writeStepCount(out, k);
  if (k == max_step) out << kNotReached.c_str() << numtext::endl;
  return TMatrix<double>(std::move(x));
}

}  // namespace

TMatrix<double> linearSolveFullRelax(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                     std::int32_t max_step, SolveOutcome* outcome) {
  const std::int16_t n = a.getSizeRow();
  if (n >= 1 && a.getSizeCol() == n && b.getSizeRow() == n && b.getSizeCol() == 1)
    return relaxInPlace(a.elements(), static_cast<std::size_t>(n), b.elements(), 1, n, sigma,
                        max_step, outcome);
  return linearSolveFullRelaxPlain(a, b, sigma, max_step, outcome);
}

TMatrix<double> linearSolveFullRelaxAugmented(const TMatrix<double>& a_b, double sigma,
                                              std::int32_t max_step, SolveOutcome* outcome) {
  const std::int16_t n = a_b.getSizeRow();
  const auto lda = static_cast<std::size_t>(a_b.getSizeCol());
  return relaxInPlace(a_b.elements(), lda, a_b.elements() + n, lda, n, sigma, max_step, outcome);
}

TMatrix<double> linearSolveFullRelaxPlain(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                          std::int32_t max_step, SolveOutcome* outcome) {
  numtext::TextOut& out = numtext::standardOutput();
  if (outcome) *outcome = SolveOutcome::kDone;

  // A matrix refused its storage would go on as the library's fallback, and
  // the result would look like a solution: the solve stops instead.
  const std::uint64_t refused = tmatrix::refusedAllocations();
  auto outOfMemory = [&] {
    if (tmatrix::refusedAllocations() == refused) return false;
    if (outcome) *outcome = SolveOutcome::kOutOfMemory;
    return true;
  };

  const int n = a.getSizeRow();
  TMatrix<double> x(b);
  TMatrix<double> r(n, 1);
  TMatrix<double> alpha(n, 1);
  std::int32_t k = 0;
  if (outOfMemory()) return TMatrix<double>();

  // Refuse a zero divisor before any step rather than divide by it.
  if (max_step >= 1 && n >= 1) {
    if (int row = firstZeroDiagonal(a, n)) {
      out << kZeroDiagonal.c_str() << row << numtext::endl;
      if (outcome) *outcome = SolveOutcome::kZeroDiagonal;
      return TMatrix<double>();
    }
  }

  // Shown only for a real system: an empty one writes error lines each step.
  console::StatusLine status;
  while (k < max_step) {
    {
      TMatrix<double> product = a * x;
      TMatrix<double> difference = b - product;
      if (outOfMemory()) return TMatrix<double>();
      r = difference;
    }
    for (int i = 1; i <= n; ++i) alpha[i] = static_cast<double>(extended::Extended(r[i]) / a(i, i));
    x += alpha;
    const extended::Extended norm = norma(r);
    // A diverging iteration is stopped before any infinity or NaN is used;
    // the step that overflowed is not counted.
    if (leftDoubleRange(x, n, norm)) {
      status.erase();
      writeStepCount(out, k);
      out << kDiverges.c_str() << numtext::endl;
      if (outcome) *outcome = SolveOutcome::kDiverged;
      return TMatrix<double>();
    }
    if (norm < sigma) break;
    ++k;
    if (status.due() && n >= 1) status.show(stepStatus(k, static_cast<double>(norm)));
  }

  status.erase();
  writeStepCount(out, k);
  if (k == max_step) out << kNotReached.c_str() << numtext::endl;
  // The hand-back copy of x (an empty x reports it, as every copy does).
  return TMatrix<double>(std::move(x));
}
