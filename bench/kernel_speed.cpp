// kernel_speed [ORDER [ROUNDS]]
//
// The matrix-times-column product of order ORDER (default 1000) on one
// thread by the extended chain and by each exact sum kernel the machine
// runs, ROUNDS rounds (default 5) taking turns; prints the fastest time of
// each per element of A and its ratio to the chain, after checking that all
// give the same bits. Needs no benchmark library, so that a cross build
// (and qemu) can run it.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/system_text.h"
#include "matrix/kernels.h"

namespace {

double secondsOf(void (*product)(const std::vector<double>&, const std::vector<double>&,
                                 std::vector<double>&, std::size_t),
                 const std::vector<double>& a, const std::vector<double>& x, std::vector<double>& c,
                 std::size_t n) {
  const auto start = std::chrono::steady_clock::now();
  product(a, x, c, n);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void product(const std::vector<double>& a, const std::vector<double>& x, std::vector<double>& c,
             std::size_t n) {
  tmatrix::productFast(a.data(), x.data(), c.data(), n, n, 1, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (n == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: kernel_speed [ORDER [ROUNDS]]\n");
    return 2;
  }
  // A diagonally dominant matrix with three-decimal entries, as gen_system
  // writes, and a column of solution-like values.
  bench::Random rng{n};
  std::vector<double> a(n * n), x(n);
  for (double& v : a) v = static_cast<double>(rng.next() % 1000) / 1000;
  for (double& v : x) v = static_cast<double>(rng.next() % 200000) / 1000 - 100;

  // The kernels: 0 the chain, then the exact ones.
  struct Entry {
    std::string name;
    const tmatrix::ExactSumKernel* kernel;
    double best = 1e300;
    std::vector<double> result;
  };
  std::vector<Entry> entries = {{"extended chain", nullptr, 1e300, {}}};
  for (const tmatrix::ExactSumKernel* k : tmatrix::exactSumKernels())
    entries.push_back({std::string("exact, ") + k->name, k, 1e300, {}});
  for (int r = 0; r < rounds; ++r)
    for (Entry& e : entries) {
      tmatrix::setSumKernel(e.kernel ? tmatrix::SumKernel::kExactSum
                                     : tmatrix::SumKernel::kExtendedChain);
      tmatrix::chooseExactSumKernel(e.kernel);
      e.result.assign(n, 0.0);
      e.best = std::min(e.best, secondsOf(product, a, x, e.result, n));
    }
  std::printf("order %zu, one thread, fastest of %d (Extended: %s)\n", n, rounds,
              std::is_same_v<numtext::Extended, long double> ? "x87 long double" : "software");
  bool same = true;
  for (const Entry& e : entries) {
    for (std::size_t i = 0; i < n; ++i)
      same &= std::bit_cast<std::uint64_t>(e.result[i]) ==
              std::bit_cast<std::uint64_t>(entries[0].result[i]);
    std::printf("  %-16s %9.3f ns per element  %5.2f x the chain\n", e.name.c_str(),
                e.best / static_cast<double>(n * n) * 1e9, e.best / entries[0].best);
  }
  std::printf("  results %s\n", same ? "bit for bit the same" : "DIFFER");
  return same ? 0 : 1;
}
