// The batch mode: `fullrel3 [OPTIONS] FILE` loads the system strictly,
// solves it with the menu's solve loop, prints, writes the report and ends
// with an exit status that says how the solve went.
#pragma once

#include <cstdint>
#include <string>

#include "app/cli.h"
#include "matrix/matrix6.h"
#include "numtext/textstream.h"
#include "relax/relax.h"

// Exit statuses of a batch run.
enum BatchStatus : int {
  kConverged = 0,    // the tolerance was met
  kStepLimit = 1,    // the step limit ended the iteration
  kUsage = 2,        // a usage error (the command line)
  kNoSolution = 3,   // zero diagonal, divergence, out of memory
  kBadData = 4,      // the data file cannot be read or holds no system
  kWriteFailed = 5,  // the report, the history or the output could not be written
};

// Reads the system [A | b] from `in` strictly into a_b: the order, an integer
// from 1 to 32766, then n x (n + 1) elements, each item whole a number of the
// menu's reader (so every element has the bits the menu gives it). Returns
// kConverged (0) when a_b holds the system, otherwise kBadData or kNoSolution
// (memory refused) with `message` set: the line that names the fault, such
// as "sys.txt:3:7: '1,5' is not a number (element 2 of row 2)", `name` being
// the file's name as shown. `path`, when given, opens the same text again
// (to find the line of a fault met after the part read on several threads).
// `order` gets the order read, 0 before one is.
int readSystemStrictly(numtext::TextFileIn& in, const std::string& name, TMatrix<double>& a_b,
                       std::string& message, int& order, const std::string* path = nullptr);

// The JSON object of a solve: order, tolerance, max_steps, status, row
// (zero diagonal), steps, residual, solution (when there is one), numbers
// in shortest round-trip form, on one line.
std::string solveJson(int order, double sigma, std::int32_t max_step,
                      const fullrel3::SolveResult& result);

// The run; returns its exit status.
int runBatch(const BatchSettings& settings);
