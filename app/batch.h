// The batch mode: `fullrel3 [OPTIONS] FILE` loads the system strictly,
// solves it with the menu's solve loop, prints, writes the report and ends
// with an exit status that says how the solve went.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "relax/relax.h"

// Exit statuses of a batch run.
enum BatchStatus : int {
  kConverged = 0,      // the tolerance was met
  kStepLimit = 1,      // the step limit ended the iteration
  kUsage = 2,          // a usage error (the command line)
  kNoSolution = 3,     // zero diagonal, divergence, out of memory
  kBadData = 4,        // the data file cannot be read or holds no system
  kWriteFailed = 5,    // the report, the history or the output could not be written
  kInternalError = 6,  // an unexpected fault of the program (a line names it)
};

// A JSON string of `text`: quotes, backslashes and control bytes escaped,
// UTF-8 as it is, each byte that is not UTF-8 as U+FFFD.
std::string jsonString(std::string_view text);

// Whether the solve tested a norm against the tolerance (result.residual is
// one): never for a zero diagonal, memory refused, or no step made.
bool normTested(const fullrel3::SolveResult& result);

// The JSON object of a solve: order, tolerance, max_steps, status, row
// (zero diagonal), steps, residual (`residual`: the norm of b - A*x for the
// printed x), tested_residual (the norm that decided the status; with none,
// no step was made, and both are null), solution
// (when there is one), errors (the outputs that could not be written, as
// their lines name them; only when there are any); numbers in shortest
// round-trip form, null for a norm there is none of, on one line. The
// further controls given (`controls`, from controlsJson) follow max_steps,
// and a stop by --divtol adds by_divtol after the status.
std::string solveJson(int order, double sigma, std::int32_t max_step,
                      const fullrel3::SolveResult& result,
                      std::optional<double> residual = std::nullopt,
                      const std::vector<std::string>& errors = {}, std::string_view controls = {});

// The members of the controls the command line gave beyond the tolerance
// and the step limit, each with a comma before it: rtol, divtol, omega, x0.
std::string controlsJson(const BatchSettings& settings);

// The run; returns its exit status.
int runBatch(const BatchSettings& settings);

// What ends a batch run that an exception left: the status (kNoSolution
// for memory refused, else kInternalError) and the line naming it, without
// the program's name. Call inside a catch block.
struct Escaped {
  int status;
  std::string message;
};
Escaped escapedException();
