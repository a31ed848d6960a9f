// The batch mode: `fullrel3 [OPTIONS] FILE` loads the system strictly,
// solves it with the menu's solve loop, prints, writes the report and ends
// with an exit status that says how the solve went.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings.h"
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

// The JSON object of a solve: order, tolerance, max_steps, status, row
// (zero diagonal), steps, residual, solution (when there is one), numbers
// in shortest round-trip form, on one line.
std::string solveJson(int order, double sigma, std::int32_t max_step,
                      const fullrel3::SolveResult& result);

// The run; returns its exit status.
int runBatch(const BatchSettings& settings);
