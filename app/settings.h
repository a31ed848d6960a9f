// What a batch run is asked to do: the command line's result (app/cli.h),
// the batch run's input (app/batch.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct BatchSettings {
  std::string file;  // the data file; "-" is the standard input
  double sigma = 1e-07;
  std::int32_t max_step = 10000;
  std::string report = "result.txt";
  bool write_report = true;
  bool report_given = false;  // --report named one
  std::string rhs;            // b of a Matrix Market matrix (--rhs)
  std::string solution;       // x as a Matrix Market file (--solution); empty: none
  enum class Output { kScreen, kQuiet, kJson } output = Output::kScreen;
  bool monitor = false;
  std::string history;  // the CSV of the norms; empty: none
  int threads = 0;      // 0: the processors the process may use
  // The solver's further controls, each as given (none: the default).
  std::optional<double> rtol;    // the tolerance relative to the first norm
  std::optional<double> divtol;  // diverged above this many times the first norm
  std::optional<double> omega;   // the weight of every correction
  std::string x0;                // the file of the starting approximation; empty: b
};
