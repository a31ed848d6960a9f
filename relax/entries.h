// The solve's entries for the program itself and its Python module, beside
// the public one of relax.h: storage read where it lies, the value
// operations forced, and the norm the loop tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "extended/extended.h"
#include "matrix/matrix6.h"
#include "relax/relax.h"

namespace fullrel3 {

// Euclidean norm of all elements of x, in extended precision: the squares
// summed in a double, row by row; 0 for an empty matrix.
extended::Extended residualNorm(const TMatrix<double>& x);

// The solve of A and b on storage of the caller's, read in place: row i of
// A (n elements, n >= 1) starts at a + i * lda and b(i) is b[i * ldb]. The
// Python module solves NumPy's arrays this way.
SolveResult solveInPlace(const double* a, std::size_t lda, const double* b, std::size_t ldb,
                         std::int16_t n, double sigma, std::int32_t max_step,
                         const SolveObserver& observer);
// The same with every control; x0, when given, holds n values and every
// control is in its range (the caller has checked them).
SolveResult solveInPlace(const double* a, std::size_t lda, const double* b, std::size_t ldb,
                         std::int16_t n, const SolveSettings& settings);

// The menu's solve of a and b, whatever their shapes: a system is solved in
// place as by solveFullRelaxation; any other pair (no system at all, say)
// goes through solveByValueOperations, whose value operations write their
// numbered error lines.
SolveResult solveAnyShape(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                          std::int32_t max_step, const SolveObserver& observer);

// The solve of [A | b] held in a_b, n × at least n + 1 with n >= 1: A is its
// first n columns and b its column n + 1, both read in place. The same
// result, bit for bit, as solveFullRelaxation on copies of the two.
SolveResult solveAugmented(const TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                           const SolveObserver& observer);
// The same with every control; x0, when given, holds n values and every
// control is in its range (the caller has checked them).
SolveResult solveAugmented(const TMatrix<double>& a_b, const SolveSettings& settings);

// The norm of b − A·x for [A | b] held in a_b (as solveAugmented takes it)
// and an n × 1 x, by the steps' own rule: the norm the next step would test
// for that x. Empty when memory for the two columns was refused (the
// library has written its line).
std::optional<extended::Extended> augmentedResidualNorm(const TMatrix<double>& a_b,
                                                        const TMatrix<double>& x);
// The same for A and b read in place as solveInPlace takes them, the product
// on `threads` workers where it is large enough for more than one (0: the
// process's setting).
std::optional<extended::Extended> residualNormInPlace(const double* a, std::size_t lda,
                                                      const double* b, std::size_t ldb,
                                                      const double* x, std::int16_t n,
                                                      int threads = 0);

// The reference: every step through the value operations of TMatrix
// (product, difference, assignment, element access, +=), which write their
// error lines for empty or mismatched operands.
SolveResult solveByValueOperations(const TMatrix<double>& a, const TMatrix<double>& b, double sigma,
                                   std::int32_t max_step, const SolveObserver& observer);

}  // namespace fullrel3
