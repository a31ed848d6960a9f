#include "relax/relax.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "matrix/elementrule.h"
#include "matrix/product.h"
#include "relax/cancel.h"
#include "relax/entries.h"
#include "relax/sparse_steps.h"

namespace fullrel3 {

namespace {

// r = b − A·x for A of n rows read in place (row i at a + i * lda) and b(i)
// at b[i * ldb], the product going through `product`: the residual every
// step forms. False, r unwritten, when `cancel` stopped the product.
bool residualInPlace(const double* a, std::size_t lda, const double* b, std::size_t ldb,
                     const double* x, double* product, double* r, std::size_t n, unsigned workers,
                     const SolveCancel& cancel = {}) {
  CancellableRows blocks(cancel, kCancelDenseRows);
  tmatrix::forProductRows(n, workers, [&](std::size_t first, std::size_t last) {
    blocks(first, last, [&](std::size_t from, std::size_t to) {
      tmatrix::columnProductRows(a, lda, x, product, n, from, to);
    });
  });
  if (blocks.cancelled()) return false;
  for (std::size_t i = 0; i < n; ++i) r[i] = tmatrix::roundedSub(b[i * ldb], product[i]);
  return true;
}

// A dense system read in place: row i of A (n elements) starts at
// a + i * lda and b(i) is b[i * ldb]. The residual by residualInPlace, on
// `threads` workers when it is large (0: the process's setting).
class DenseSystem {
 public:
  DenseSystem(const double* a, std::size_t lda, const double* b, std::size_t ldb, std::int16_t n,
              int threads)
      : a_(a), lda_(lda), b_(b), ldb_(ldb), n_(n), rows_(static_cast<std::size_t>(n)) {
    workers_ = tmatrix::productWorkers(rows_, rows_, 1);
    if (threads > 0 && workers_ > 1) workers_ = static_cast<unsigned>(threads);
  }

  std::int16_t order() const { return n_; }
  double diagonal(std::size_t i) const { return a_[i * lda_ + i]; }
  double rhs(std::size_t i) const { return b_[i * ldb_]; }
  // r = b − A·x, the product through `product`; false when `cancel` stopped it.
  bool residual(const double* x, double* product, double* r, const SolveCancel& cancel) const {
    return residualInPlace(a_, lda_, b_, ldb_, x, product, r, rows_, workers_, cancel);
  }

 private:
  const double* a_;
  std::size_t lda_;
  const double* b_;
  std::size_t ldb_;
  std::int16_t n_;
  std::size_t rows_;
  unsigned workers_;
};

// The steps on a System, which forms b − A·x and gives a(i,i) and b(i): the
// same arithmetic, element by element and in the same order, as the value
// operations of ValueSteps, the correction weighted by omega. Only x, r,
// alpha and the product column are allocated, and nothing per step.
template <class System>
class SystemSteps {
 public:
  SystemSteps(const System& system, std::span<const double> x0, double omega)
      : system_(system),
        x0_(x0),
        omega_(omega),
        rows_(static_cast<std::size_t>(system.order())),
        x(system.order(), 1),
        r(system.order(), 1),
        alpha_(system.order(), 1),
        product_(system.order(), 1) {}

  // Called once the four columns have their storage: x from x0, or b.
  void start() {
    double* const px = x.elements();
    for (std::size_t i = 0; i < rows_; ++i) px[i] = x0_.empty() ? system_.rhs(i) : x0_[i];
  }

  int firstZeroDiagonal() const {
    for (std::size_t i = 0; i < rows_; ++i)
      if (system_.diagonal(i) == 0.0) return static_cast<int>(i + 1);
    return 0;
  }

  // r = b − A·x, alpha(i) = r(i) / a(i,i), x(i) = x(i) + omega·alpha(i):
  // the product and the sum in extended precision, the sum rounded once to
  // double; omega = 1 makes the product exact, so this is x(i) + alpha(i).
  // False, x untouched, when `cancel` stopped the product.
  bool step(const SolveCancel& cancel) {
    double* const px = x.elements();
    double* const pr = r.elements();
    double* const palpha = alpha_.elements();
    double* const pproduct = product_.elements();
    if (!system_.residual(px, pproduct, pr, cancel)) return false;
    for (std::size_t i = 0; i < rows_; ++i)
      palpha[i] = tmatrix::roundedDiv(pr[i], system_.diagonal(i));
    for (std::size_t i = 0; i < rows_; ++i)
      px[i] = tmatrix::roundedMulAdd(omega_, palpha[i], px[i]);
    return true;
  }

  int order() const { return system_.order(); }

 private:
  const System& system_;
  std::span<const double> x0_;
  double omega_;
  std::size_t rows_;

 public:
  TMatrix<double> x;
  TMatrix<double> r;

 private:
  TMatrix<double> alpha_;
  TMatrix<double> product_;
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
  // SolverTest.MismatchedShapesWriteTheLibraryLines). A cancel is asked
  // only between the steps.
  bool step(const SolveCancel&) {
    {
      TMatrix<double> product = a_ * x;
      TMatrix<double> difference = b_ - product;
      // A refused matrix is seen by the loop; r keeps its values.
      if (watch_.refused()) return true;
      r = difference;
    }
    for (int i = 1; i <= n_; ++i)
      alpha_[i] = static_cast<double>(extended::Extended(r[i]) / a_(i, i));
    x += alpha_;
    return true;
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

// The same for steps that watch x as they correct it.
template <class Steps>
bool leftDoubleRange(Steps& s, int n, extended::Extended norm) {
  if constexpr (requires { s.xFinite(); })
    return !extended::isFinite(norm) || !s.xFinite();
  else
    return leftDoubleRange(s.x, n, norm);
}

// The norm of the step just taken: the steps' own where they have one.
template <class Steps>
extended::Extended stepNorm(Steps& s) {
  if constexpr (requires { s.norm(); })
    return s.norm();
  else
    return residualNorm(s.r);
}

// The one loop, with the controls of `c` (x0, omega and threads are the
// steps' own). `watch` was made before the steps' matrices: a refused one
// means nothing can be solved. The result type is written out: with a
// deduced one clang does not return `result` in place, and the move of an
// empty x writes error line 1.
template <class Steps>
BasicSolveResult<decltype(Steps::x)> relax(Steps& s, const tmatrix::RefusalWatch& watch,
                                           const SolveSettings& c) {
  // Returned through the same object on every path (no move of an empty x,
  // which would write error line 1).
  BasicSolveResult<decltype(Steps::x)> result{};
  if (watch.refused()) {
    result.status = SolveStatus::kOutOfMemory;
    return result;
  }
  s.start();
  const int n = s.order();
  const std::int32_t max_step = c.max_steps;

  // A zero divisor is refused before any step rather than divided by.
  if (max_step >= 1 && n >= 1) {
    if (int row = s.firstZeroDiagonal()) {
      result.status = SolveStatus::kZeroDiagonal;
      result.row = row;
      return result;
    }
  }

  // rtol·norm0 and divtol·norm0, in extended precision, once the first norm
  // is known; rtol = 0 gives a bound no norm is below.
  extended::Extended rtol_bound = 0;
  extended::Extended divtol_bound = 0;
  std::int32_t k = 0;
  SolveStatus end = SolveStatus::kStepLimit;
  while (k < max_step) {
    // A cancel before or during the step: x is that of the last whole one.
    if ((c.cancel && c.cancel()) || !s.step(c.cancel)) {
      end = SolveStatus::kStopped;
      break;
    }
    if (watch.refused()) {
      result.status = SolveStatus::kOutOfMemory;
      result.steps = k;
      return result;
    }
    const extended::Extended norm = stepNorm(s);
    // A diverging iteration is stopped before any infinity or NaN is used;
    // the step that overflowed is not counted.
    if (leftDoubleRange(s, n, norm)) {
      result.status = SolveStatus::kDiverged;
      result.steps = k;
      return result;
    }
    result.residual = static_cast<double>(norm);
    if (k == 0) {
      rtol_bound = extended::Extended(c.rtol) * norm;
      divtol_bound = extended::Extended(c.divtol) * norm;
    }
    const SolveAnswer answer = c.observer ? c.observer(k + 1, norm) : SolveAnswer::kGoOn;
    if (norm < c.tolerance || norm < rtol_bound) {
      end = SolveStatus::kConverged;
      break;
    }
    if (c.divtol > 0 && norm > divtol_bound) {
      result.status = SolveStatus::kDiverged;
      result.by_divtol = true;
      result.steps = k;
      return result;
    }
    if (answer == SolveAnswer::kStop) {
      end = SolveStatus::kStopped;
      break;
    }
    ++k;
  }
  result.steps = k;
  result.status = end;
  // An assignment, not a copy: an empty x (no system) writes nothing here.
  result.x = std::move(s.x);
  return result;
}

bool isSystem(const TMatrix<double>& a, const TMatrix<double>& b) {
  const std::int16_t n = a.getSizeRow();
  return n >= 1 && a.getSizeCol() == n && b.getSizeRow() == n && b.getSizeCol() == 1;
}

// The solve of a pair isSystem accepts, on its storage.
SolveResult solveSystem(const TMatrix<double>& a, const TMatrix<double>& b,
                        const SolveSettings& settings) {
  const std::int16_t n = a.getSizeRow();
  return solveInPlace(a.elements(), static_cast<std::size_t>(n), b.elements(), 1, n, settings);
}

// The settings of the entries without them: the tolerance, the step limit
// and an observer that never stops the solve.
SolveSettings plainSettings(double sigma, std::int32_t max_step, const SolveObserver& observer) {
  SolveSettings s;
  s.tolerance = sigma;
  s.max_steps = max_step;
  if (observer)
    s.observer = [&observer](std::int32_t step, extended::Extended norm) {
      observer(step, norm);
      return SolveAnswer::kGoOn;
    };
  return s;
}

// A result without a step, returned through one object (no move of its
// empty x, which would write error line 1).
SolveResult refusal(SolveStatus status) {
  SolveResult result{};
  result.status = status;
  return result;
}

bool controlsInRange(const SolveSettings& s) {
  auto finiteAtLeast0 = [](double v) { return std::isfinite(v) && v >= 0; };
  if (!finiteAtLeast0(s.rtol) || !finiteAtLeast0(s.divtol)) return false;
  if (!std::isfinite(s.omega) || !(s.omega > 0) || s.threads < 0) return false;
  for (double v : s.x0)
    if (!std::isfinite(v)) return false;
  return true;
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
    case SolveStatus::kStopped:
      return "stopped";
    case SolveStatus::kInvalidSettings:
      return "invalid-settings";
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
  return solveFullRelaxation(a, b, plainSettings(sigma, max_step, observer));
}

SparseSolveResult solveFullRelaxation(const SparseMatrix& a, const std::vector<double>& b,
                                      const SolveSettings& settings) {
  SparseSolveResult refused{};
  const auto n = static_cast<std::size_t>(a.order());
  if (b.size() != n || (!settings.x0.empty() && settings.x0.size() != n)) {
    refused.status = SolveStatus::kInvalidShape;
    return refused;
  }
  if (!controlsInRange(settings)) {
    refused.status = SolveStatus::kInvalidSettings;
    return refused;
  }
  try {
    SparseSteps steps(a, b, settings.x0, settings.omega, settings.threads);
    const tmatrix::RefusalWatch watch;
    return relax(steps, watch, settings);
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
  const std::int16_t n = a_b.getSizeRow();
  const auto lda = static_cast<std::size_t>(a_b.getSizeCol());
  return residualNormInPlace(a_b.elements(), lda, a_b.elements() + n, lda, x.elements(), n);
}

std::optional<extended::Extended> residualNormInPlace(const double* a, std::size_t lda,
                                                      const double* b, std::size_t ldb,
                                                      const double* x, std::int16_t n,
                                                      int threads) {
  const tmatrix::RefusalWatch watch;
  const auto rows = static_cast<std::size_t>(n);
  TMatrix<double> product(n, 1);
  TMatrix<double> r(n, 1);
  if (watch.refused()) return std::nullopt;
  unsigned workers = tmatrix::productWorkers(rows, rows, 1);
  if (threads > 0 && workers > 1) workers = static_cast<unsigned>(threads);
  residualInPlace(a, lda, b, ldb, x, product.elements(), r.elements(), rows, workers);
  return residualNorm(r);
}

SolveResult solveInPlace(const double* a, std::size_t lda, const double* b, std::size_t ldb,
                         std::int16_t n, const SolveSettings& settings) {
  const tmatrix::RefusalWatch watch;
  const DenseSystem system(a, lda, b, ldb, n, settings.threads);
  SystemSteps<DenseSystem> steps(system, settings.x0, settings.omega);
  return relax(steps, watch, settings);
}

SolveResult solveInPlace(const double* a, std::size_t lda, const double* b, std::size_t ldb,
                         std::int16_t n, double sigma, std::int32_t max_step,
                         const SolveObserver& observer) {
  return solveInPlace(a, lda, b, ldb, n, plainSettings(sigma, max_step, observer));
}

SolveResult solveFullRelaxation(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                                std::int32_t max_step) {
  return solveFullRelaxation(a, b, sigma, max_step, SolveObserver());
}

SolveResult solveFullRelaxation(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                                std::int32_t max_step, const SolveObserver& observer) {
  if (!isSystem(a, b)) return SolveResult{};  // kInvalidShape, nothing else
  return solveSystem(a, b, plainSettings(sigma, max_step, observer));
}

SolveResult solveAnyShape(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                          std::int32_t max_step, const SolveObserver& observer) {
  if (isSystem(a, b)) return solveSystem(a, b, plainSettings(sigma, max_step, observer));
  return solveByValueOperations(a, b, sigma, max_step, observer);
}

SolveResult solveFullRelaxation(const TMatrix<double>& a, const TMatrix<double>& b,
                                const SolveSettings& settings) {
  if (!isSystem(a, b) ||
      (!settings.x0.empty() && settings.x0.size() != static_cast<std::size_t>(a.getSizeRow())))
    return SolveResult{};  // kInvalidShape, nothing else
  if (!controlsInRange(settings)) return refusal(SolveStatus::kInvalidSettings);
  return solveSystem(a, b, settings);
}

SolveResult solveAugmented(const TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                           const SolveObserver& observer) {
  return solveAugmented(a_b, plainSettings(sigma, max_step, observer));
}

SolveResult solveAugmented(const TMatrix<double>& a_b, const SolveSettings& settings) {
  const std::int16_t n = a_b.getSizeRow();
  const auto lda = static_cast<std::size_t>(a_b.getSizeCol());
  return solveInPlace(a_b.elements(), lda, a_b.elements() + n, lda, n, settings);
}

SolveResult solveByValueOperations(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                                   std::int32_t max_step, const SolveObserver& observer) {
  const tmatrix::RefusalWatch watch;
  ValueSteps steps(a, b);
  return relax(steps, watch, plainSettings(sigma, max_step, observer));
}

}  // namespace fullrel3
