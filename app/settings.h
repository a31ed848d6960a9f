// What a batch run is asked to do: the command line's result (app/cli.h),
// the batch run's input (app/batch.h).
#pragma once

#include <cstdint>
#include <string>

struct BatchSettings {
  std::string file;  // the data file; "-" is the standard input
  double sigma = 1e-07;
  std::int32_t max_step = 10000;
  std::string report = "result.txt";
  bool write_report = true;
  enum class Output { kScreen, kQuiet, kJson } output = Output::kScreen;
  bool monitor = false;
  std::string history;  // the CSV of the norms; empty: none
  int threads = 0;      // 0: the processors the process may use
};
