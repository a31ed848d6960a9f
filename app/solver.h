// The full-relaxation solver: Jacobi's iteration in residual form.
#pragma once

#include <cstdint>

#include "matrix/matrix6.h"
#include "numtext/extended.h"

// Euclidean norm of all elements of x, carried in extended precision; 0 for
// an empty matrix.
numtext::Extended norma(TMatrix<double>& x);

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
// library's out-of-memory line is the message.
TMatrix<double> linearSolveFullRelax(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                     std::int32_t max_step, SolveOutcome* outcome = nullptr);
