// The console front end: the menu loop and its four commands.
#pragma once

#include <cstdint>
#include <string>

#include "app/solver.h"
#include "matrix/matrix6.h"
#include "numtext/textstream.h"

// Reads the order n and the n × (n + 1) elements from a data file into a_b
// and echoes the loaded matrix. Given `file` (in_file itself, opened from
// the file system), a long read shows on a terminal how far it has come.
// False, with a_b as it was and nothing echoed, when reading the file
// failed (a device error, not its end).
bool readSystem(numtext::TextIn& in_file, TMatrix<double>& a_b, numtext::TextOut& echo,
                numtext::TextFileIn* file = nullptr);

// Key 1: asks for a file name and loads the system [A | b] into a_b.
void loadSystem(TMatrix<double>& a_b);

// Solves A·x = b for a_b = [A | b] of order n: A is its n × n block and b
// its column n + 1, split off by getPart and getCol (with their error lines)
// when a_b holds no system, read in place when it does; see
// linearSolveFullRelax.
TMatrix<double> solveAugmented(TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                               fullrel3::SolveStatus* status);

// The titles, the augmented matrix and the two settings, as the solve screen
// and the report begin.
void writeReportHead(numtext::TextOut& s, TMatrix<double>& a_b, double sigma,
                     std::int32_t max_step);

// The solution title and the elements of x, one per line.
void writeSolution(numtext::TextOut& s, TMatrix<double>& x);

// How writing the report went.
enum class ReportWrite { kWritten, kCannotCreate, kWriteError };

// Writes the report to `path` (a name for the file system), taking the
// place of the old file only once complete: a failed write, or an end in the
// middle, leaves the old report as it was. On failure `reason` gets the
// system's text.
ReportWrite writeReport(const std::string& path, TMatrix<double>& a_b, double sigma,
                        std::int32_t max_step, TMatrix<double>& x, std::string* reason = nullptr);

// Key 4: shows the system and the settings, solves it, shows the solution
// and writes the report to result.txt.
void solveSystem(TMatrix<double>& a_b, double sigma, std::int32_t max_step);

// Key 2 and key 3: read a new setting; a failed read keeps the old value.
void enterTolerance(double& sigma);
void enterStepLimit(std::int32_t& max_step);

// The whole run: start-up, the menu loop, and the end on Esc.
void runMenu();
