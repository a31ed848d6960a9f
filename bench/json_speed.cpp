// json_speed [RUNS]
//
// The --json object of an order-32766 solution (random doubles of every
// magnitude the solver gives) made and written to /dev/null: the median, the
// fastest and the slowest of RUNS (default 21) in milliseconds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "app/batch.h"
#include "numtext/textstream.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  constexpr std::int16_t kOrder = 32766;
  fullrel3::SolveResult result{};
  result.x = TMatrix<double>(kOrder, 1);
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-8, 8);
  for (int i = 1; i <= kOrder; ++i)
    result.x(static_cast<std::int16_t>(i), 1) = std::ldexp(mantissa(gen), exponent(gen) * 3);
  result.steps = 18;
  result.residual = 4.2e-08;
  result.status = fullrel3::SolveStatus::kConverged;

  std::FILE* null = std::fopen("/dev/null", "wb");
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const std::string json = solveJson(kOrder, 1e-07, 10000, result);
    std::fwrite(json.data(), 1, json.size(), null);
    std::fflush(null);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    bytes = json.size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "json of order %d (%zu bytes): median %.2f ms, fastest %.2f, slowest %.2f (%d runs)\n",
      kOrder, bytes, ms[ms.size() / 2], ms.front(), ms.back(), runs);
  return 0;
}
