#include "relax/relax.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "matrix/elementrule.h"
#include "matrix/product.h"
#include "relax/entries.h"
#include "relax/sparse_steps.h"

namespace fullrel3 {

namespace {

// r = b − A·x for A of n rows read in place (row i at a + i * lda) and b(i)
// at b[i * ldb], the product going through `product`: the residual every
// step forms.
void residualInPlace(const double* a, std::size_t lda, const double* b, std::size_t ldb,
                     const double* x, double* product, double* r, std::size_t n, unsigned workers) {
  tmatrix::columnProductFast(a, lda, x, product, n, n, workers);
  for (std::size_t i = 0; i < n; ++i) r[i] = tmatrix::roundedSub(b[i * ldb], product[i]);
}

// The steps on storage read in place: row i of A (n elements) starts at
// a + i * lda and b(i) is b[i * ldb]. The same arithmetic, element by
// element and in the same order, as the value operations of ValueSteps;
// only x, r, alpha and the product column are allocated, and nothing is
// allocated per step.
class InPlaceSteps {
 public:
  InPlaceSteps(const double* a, std::size_t lda, const double* b, std::size_t ldb, std::int16_t n)
      : a_(a),
        lda_(lda),
        b_(b),
        ldb_(ldb),
        n_(n),
        rows_(static_cast<std::size_t>(n)),
        x(n, 1),
        r(n, 1),
        alpha_(n, 1),
        product_(n, 1),
        workers_(tmatrix::productWorkers(rows_, rows_, 1)) {}

  // Called once the four columns have their storage.
  void start() {
    double* const px = x.elements();
    for (std::size_t i = 0; i < rows_; ++i) px[i] = b_[i * ldb_];
  }

  int firstZeroDiagonal() const {
    for (std::size_t i = 0; i < rows_; ++i)
      if (a_[i * lda_ + i] == 0.0) return static_cast<int>(i + 1);
    return 0;
  }

  void step() {
    double* const px = x.elements();
    double* const pr = r.elements();
    double* const palpha = alpha_.elements();
    double* const pproduct = product_.elements();
    residualInPlace(a_, lda_, b_, ldb_, px, pproduct, pr, rows_, workers_);
    for (std::size_t i = 0; i < rows_; ++i)
      palpha[i] = tmatrix::roundedDiv(pr[i], a_[i * lda_ + i]);
    for (std::size_t i = 0; i < rows_; ++i) px[i] = tmatrix::roundedAdd(px[i], palpha[i]);
  }

  int order() const { return n_; }

 private:
  const double* a_;
  std::size_t lda_;
  const double* b_;
  std::size_t ldb_;
  std::int16_t n_;
  std::size_t rows_;

 public:
  TMatrix<double> x;
  TMatrix<double> r;

 private:
  TMatrix<double> alpha_;
  TMatrix<double> product_;
  unsigned workers_;
};

// The steps through the value operations, which write their error lines for
// empty or mismatched operands (the menu's solve without a system).
class ValueSteps {
 public:
  // do not fold: this copy is observable, and so are the two columns. For an
  // empty b the copy writes error line 1 and each column error line 2
  // (SolverTest.EmptyInputWritesTheLibraryLines,
  // test_solve.SolveTest.test_solve_without_a_system).
  ValueSteps(const TMatrix<double>& a, const TMatrix<double>& b)
      : a_(a), b_(b), n_(a.getSizeRow()), x(b), r(n_, 1), alpha_(n_, 1) {}

  void start() {}

  int firstZeroDiagonal() const {
    for (int i = 1; i <= n_; ++i)
      if (a_(i, i) == 0.0) return i;
    return 0;
  }

  // do not fold: the product and the difference are separate matrices
  // assigned to r, each writing its own error lines for empty or mismatched
  // operands (SolverTest.EmptyInputWritesTheLibraryLines,
  // SolverTest.MismatchedShapesWriteTheLibraryLines).
  void step() {
    {
      TMatrix<double> product = a_ * x;
      TMatrix<double> difference = b_ - product;
      // A refused matrix is seen by the loop; r keeps its values.
      if (watch_.refused()) return;
      r = difference;
    }
    for (int i = 1; i <= n_; ++i)
      alpha_[i] = static_cast<double>(extended::Extended(r[i]) / a_(i, i));
    x += alpha_;
  }

  int order() const { return n_; }

 private:
  const TMatrix<double>& a_;
  const TMatrix<double>& b_;
  int n_;
  tmatrix::RefusalWatch watch_;

 public:
  TMatrix<double> x;
  TMatrix<double> r;

 private:
  TMatrix<double> alpha_;
};

// A step that left the double range shows up as a non-finite element of x
// (every overflow of the product, the difference, the quotient or the update
// reaches x) or as a non-finite norm (its running sum overflowed).
bool leftDoubleRange(TMatrix<double>& x, int n, extended::Extended norm) {
  if (!extended::isFinite(norm)) return true;
  for (int i = 1; i <= n; ++i)
    if (!std::isfinite(x[i])) return true;
  return false;
}

bool leftDoubleRange(const std::vector<double>& x, int, extended::Extended norm) {
  if (!extended::isFinite(norm)) return true;
  for (double v : x)
    if (!std::isfinite(v)) return true;
  return false;
}

// The one loop. `watch` was made before the steps' matrices: a refused one
// means nothing can be solved.
template <class Steps>
auto relax(Steps& s, const tmatrix::RefusalWatch& watch, double sigma, std::int32_t max_step,
           const SolveObserver& observer) -> BasicSolveResult<decltype(s.x)> {
  // Returned through the same object on every path (no move of an empty x,
  // which would write error line 1). The return type is named: clang elides
  // the copy of a named result only where it is not deduced.
  BasicSolveResult<decltype(s.x)> result{};
  if (watch.refused()) {
    result.status = SolveStatus::kOutOfMemory;
    return result;
  }
  s.start();
  const int n = s.order();

  // A zero divisor is refused before any step rather than divided by.
  if (max_step >= 1 && n >= 1) {
    if (int row = s.firstZeroDiagonal()) {
      result.status = SolveStatus::kZeroDiagonal;
      result.row = row;
      return result;
    }
  }

  std::int32_t k = 0;
  bool met = false;
  while (k < max_step) {
    s.step();
    if (watch.refused()) {
      result.status = SolveStatus::kOutOfMemory;
      result.steps = k;
      return result;
    }
    const extended::Extended norm = residualNorm(s.r);
    // A diverging iteration is stopped before any infinity or NaN is used;
    // the step that overflowed is not counted.
    if (leftDoubleRange(s.x, n, norm)) {
      result.status = SolveStatus::kDiverged;
      result.steps = k;
      return result;
    }
    result.residual = static_cast<double>(norm);
    if (observer) observer(k + 1, norm);
    if (norm < sigma) {
      met = true;
      break;
    }
    ++k;
  }
  result.steps = k;
  result.status = met ? SolveStatus::kConverged : SolveStatus::kStepLimit;
  // An assignment, not a copy: an empty x (no system) writes nothing here.
  result.x = std::move(s.x);
  return result;
}

bool isSystem(const TMatrix<double>& a, const TMatrix<double>& b) {
  const std::int16_t n = a.getSizeRow();
  return n >= 1 && a.getSizeCol() == n && b.getSizeRow() == n && b.getSizeCol() == 1;
}

// The solve of a pair isSystem accepts, on its storage.
SolveResult solveSystem(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                        std::int32_t max_step, const SolveObserver& observer) {
  const std::int16_t n = a.getSizeRow();
  return solveInPlace(a.elements(), static_cast<std::size_t>(n), b.elements(), 1, n, sigma,
                      max_step, observer);
}

}  // namespace

std::string_view to_string(SolveStatus status) noexcept {
  switch (status) {
    case SolveStatus::kConverged:
      return "converged";
    case SolveStatus::kStepLimit:
      return "step-limit";
    case SolveStatus::kZeroDiagonal:
      return "zero-diagonal";
    case SolveStatus::kDiverged:
      return "diverged";
    case SolveStatus::kOutOfMemory:
      return "out-of-memory";
    case SolveStatus::kInvalidShape:
      return "invalid-shape";
  }
  return "";
}

SparseSolveResult solveFullRelaxation(const SparseMatrix& a, const std::vector<double>& b,
                                      double sigma, std::int32_t max_step) {
  return solveFullRelaxation(a, b, sigma, max_step, SolveObserver());
}

SparseSolveResult solveFullRelaxation(const SparseMatrix& a, const std::vector<double>& b,
                                      double sigma, std::int32_t max_step,
                                      const SolveObserver& observer) {
  SparseSolveResult refused{};
  if (b.size() != static_cast<std::size_t>(a.order())) {
    refused.status = SolveStatus::kInvalidShape;
    return refused;
  }
  try {
    SparseSteps steps(a, b);
    const tmatrix::RefusalWatch watch;
    return relax(steps, watch, sigma, max_step, observer);
  } catch (const std::bad_alloc&) {
    refused.status = SolveStatus::kOutOfMemory;
    return refused;
  }
}

extended::Extended residualNorm(const TMatrix<double>& x) {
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

std::optional<extended::Extended> augmentedResidualNorm(const TMatrix<double>& a_b,
                                                        const TMatrix<double>& x) {
  const tmatrix::RefusalWatch watch;
  const std::int16_t n = a_b.getSizeRow();
  const auto rows = static_cast<std::size_t>(n);
  TMatrix<double> product(n, 1);
  TMatrix<double> r(n, 1);
  if (watch.refused()) return std::nullopt;
  const auto lda = static_cast<std::size_t>(a_b.getSizeCol());
  residualInPlace(a_b.elements(), lda, a_b.elements() + n, lda, x.elements(), product.elements(),
                  r.elements(), rows, tmatrix::productWorkers(rows, rows, 1));
  return residualNorm(r);
}

SolveResult solveInPlace(const double* a, std::size_t lda, const double* b, std::size_t ldb,
                         std::int16_t n, double sigma, std::int32_t max_step,
                         const SolveObserver& observer) {
  const tmatrix::RefusalWatch watch;
  InPlaceSteps steps(a, lda, b, ldb, n);
  return relax(steps, watch, sigma, max_step, observer);
}

SolveResult solveFullRelaxation(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                                std::int32_t max_step) {
  return solveFullRelaxation(a, b, sigma, max_step, SolveObserver());
}

SolveResult solveFullRelaxation(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                                std::int32_t max_step, const SolveObserver& observer) {
  if (!isSystem(a, b)) return SolveResult{};  // kInvalidShape, nothing else
  return solveSystem(a, b, sigma, max_step, observer);
}

SolveResult solveAnyShape(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                          std::int32_t max_step, const SolveObserver& observer) {
  if (isSystem(a, b)) return solveSystem(a, b, sigma, max_step, observer);
  return solveByValueOperations(a, b, sigma, max_step, observer);
}

SolveResult solveAugmented(const TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                           const SolveObserver& observer) {
  const std::int16_t n = a_b.getSizeRow();
  const auto lda = static_cast<std::size_t>(a_b.getSizeCol());
  return solveInPlace(a_b.elements(), lda, a_b.elements() + n, lda, n, sigma, max_step, observer);
}

SolveResult solveByValueOperations(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                                   std::int32_t max_step, const SolveObserver& observer) {
  const tmatrix::RefusalWatch watch;
  ValueSteps steps(a, b);
  return relax(steps, watch, sigma, max_step, observer);
}

}  // namespace fullrel3
