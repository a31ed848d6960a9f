// The menu's full-relaxation solver: the one solve loop (relax/), with the
// step lines on the console and the status line of a long solve.
#pragma once

#include <cstdint>

#include "extended/extended.h"
#include "matrix/matrix6.h"
#include "numtext/textstream.h"
#include "relax/relax.h"

// Euclidean norm of all elements of x, carried in extended precision; 0 for
// an empty matrix.
extended::Extended norma(TMatrix<double>& x);

// Whether a solve gave a solution to show (the tolerance or the limit ended
// it).
inline bool solved(fullrel3::SolveStatus status) {
  return status == fullrel3::SolveStatus::kConverged || status == fullrel3::SolveStatus::kStepLimit;
}

// The lines that end a solve on the screen: the step-count line, then the
// not-reached line when the limit ended the loop; or the zero-diagonal line;
// or the step-count line and the divergence line. Nothing when memory was
// refused: the library's out-of-memory line is the message.
void writeSolveEnd(numtext::TextOut& out, const fullrel3::SolveResult& result,
                   std::int32_t max_step);

// Solves a·x = b starting from x = b: each step forms r = b − a·x, corrects
// x(i) by r(i) / a(i,i) and stops once |r| < sigma or after max_step counted
// steps. Writes the lines of writeSolveEnd to the console and returns the
// approximation, or an empty matrix when there is none. A square a with a
// column b of its order is solved on their storage; other shapes go through
// the value operations, whose error lines they write.
TMatrix<double> linearSolveFullRelax(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                     std::int32_t max_step,
                                     fullrel3::SolveStatus* status = nullptr);

// The same solve of [A | b] held in a_b, n x at least n + 1 with n >= 1: A is
// its first n columns and b its column n + 1, both read in place. Lines and
// result are those of linearSolveFullRelax on copies of the two.
TMatrix<double> linearSolveFullRelaxAugmented(const TMatrix<double>& a_b, double sigma,
                                              std::int32_t max_step,
                                              fullrel3::SolveStatus* status = nullptr);

// The reference: every step through the value operations of TMatrix
// (product, difference, assignment, element access, +=), which write their
// error lines for empty or mismatched operands.
TMatrix<double> linearSolveFullRelaxPlain(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                          std::int32_t max_step,
                                          fullrel3::SolveStatus* status = nullptr);
