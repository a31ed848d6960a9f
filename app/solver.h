// The full-relaxation solver: Jacobi's iteration in residual form.
#pragma once

#include <cstdint>

#include "extended/extended.h"
#include "matrix/matrix6.h"

// Euclidean norm of all elements of x, carried in extended precision; 0 for
// an empty matrix.
extended::Extended norma(TMatrix<double>& x);

// How a solve ended.
enum class SolveOutcome {
  kDone,          // a result was returned (tolerance met or limit reached)
  kZeroDiagonal,  // a diagonal element is zero; no step was made
  kDiverged,      // a value left the double range; the iteration was stopped
  kOutOfMemory,   // a matrix got no storage; the solve was given up
};

// Solves a·x = b starting from x = b: each step forms r = b − a·x, corrects
// x(i) by r(i) / a(i,i) and stops once |r| < sigma or after max_step counted
// steps. Writes the step-count line (and the not-reached line when the limit
// ended the loop) to the console. On kZeroDiagonal or kDiverged it writes
// its own message instead and returns an empty matrix; on kOutOfMemory the
// library's out-of-memory line is the message. A square a with a column b of
// its order is solved on their storage (x, r, alpha and a product column are
// all it allocates); other shapes go through linearSolveFullRelaxPlain,
// whose error lines they write.
TMatrix<double> linearSolveFullRelax(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                     std::int32_t max_step, SolveOutcome* outcome = nullptr);

// The same solve of [A | b] held in a_b, n x at least n + 1 with n >= 1: A is
// its first n columns and b its column n + 1, both read in place. Lines and
// result are those of linearSolveFullRelax on copies of the two.
TMatrix<double> linearSolveFullRelaxAugmented(const TMatrix<double>& a_b, double sigma,
                                              std::int32_t max_step,
                                              SolveOutcome* outcome = nullptr);

// The reference: every step through the value operations of TMatrix
// (product, difference, assignment, element access, +=), which write their
// error lines for empty or mismatched operands.
TMatrix<double> linearSolveFullRelaxPlain(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                          std::int32_t max_step, SolveOutcome* outcome = nullptr);
