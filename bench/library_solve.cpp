// library_solve FILE [REPEAT]
//
// The C++ library's solve of a data file's system, timed alone: the system
// read as the batch mode reads it, split into A and b, then
// fullrel3::solveFullRelaxation REPEAT times (default 7). Prints the steps
// and the median, fastest and slowest wall time in seconds, the figures
// bench/python_solve.py sets the Python call beside.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/load.h"
#include "relax/relax.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: library_solve FILE [REPEAT]\n");
    return 2;
  }
  const int repeat = argc == 3 ? std::atoi(argv[2]) : 7;
  numtext::TextFileIn in;
  TMatrix<double> a_b;
  if (!in.open(argv[1])) {
    std::fprintf(stderr, "library_solve: cannot open %s\n", argv[1]);
    return 1;
  }
  const StrictRead read = readSystemStrictly(in, argv[1], a_b, in.fileBytes());
  if (read.outcome != StrictRead::Outcome::kLoaded) {
    std::fprintf(stderr, "library_solve: %s\n", read.message.c_str());
    return 1;
  }
  const auto order = static_cast<std::int16_t>(read.order);
  TMatrix<double> a = a_b.getPart(1, 1, order, order);
  TMatrix<double> b = a_b.getCol(static_cast<std::int16_t>(order + 1));
  std::vector<double> seconds;
  std::int32_t steps = 0;
  for (int k = 0; k < std::max(repeat, 1); ++k) {
    const auto start = std::chrono::steady_clock::now();
    const fullrel3::SolveResult r = fullrel3::solveFullRelaxation(a, b, 1e-07, 10000);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    steps = r.steps;
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("steps %d median %.6f fastest %.6f slowest %.6f\n", steps,
              seconds[seconds.size() / 2], seconds.front(), seconds.back());
  return 0;
}
