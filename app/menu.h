// The menu session: the one-key loop, its four commands, and the menu's
// solver (the one solve loop of relax/, with the step lines on the console
// and the status line of a long solve).
#pragma once

#include <cstdint>

#include "matrix/matrix6.h"
#include "relax/relax.h"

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

// Solves A·x = b for a_b = [A | b] of order n: A is its n × n block and b
// its column n + 1, split off by getPart and getCol (with their error lines)
// when a_b holds no system, read in place when it does; see
// linearSolveFullRelax.
TMatrix<double> solveAugmented(TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                               fullrel3::SolveStatus* status);

// Key 1: asks for a file name and loads the system [A | b] into a_b.
void loadSystem(TMatrix<double>& a_b);

// Key 2 and key 3: read a new setting; a failed read keeps the old value.
void enterTolerance(double& sigma);
void enterStepLimit(std::int32_t& max_step);

// Key 4: shows the system and the settings, solves it, shows the solution
// and writes the report to result.txt.
void solveSystem(TMatrix<double>& a_b, double sigma, std::int32_t max_step);

// The whole session: start-up, the menu loop, and the end on Esc.
void runMenu();
