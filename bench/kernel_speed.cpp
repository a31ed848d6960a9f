// kernel_speed [ORDER [ROUNDS [THREADS]]]
//
// The solver's step: the order-ORDER block A of [A | b] (rows ORDER + 1
// apart, read in place) times a column, on THREADS threads (default 1), by
// the extended chain and by each exact sum kernel the machine runs, ROUNDS
// rounds (default 5) taking turns; prints the fastest and the median time of
// each per element of A and its ratio to the chain, after checking that all
// give the same bits. Needs no benchmark library, so that a cross build (and
// qemu) can run it.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/system_text.h"
#include "matrix/product.h"
#include "matrix/storage.h"

namespace {

double secondsOfProduct(const double* a, const std::vector<double>& x, std::vector<double>& c,
                        std::size_t n, unsigned threads) {
  const auto start = std::chrono::steady_clock::now();
  tmatrix::columnProductFast(a, n + 1, x.data(), c.data(), n, n, threads);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
  if (n == 0 || rounds <= 0 || threads <= 0) {
    std::fprintf(stderr, "usage: kernel_speed [ORDER [ROUNDS [THREADS]]]\n");
    return 2;
  }
  // A diagonally dominant matrix with three-decimal entries, as gen_system
  // writes, and a column of solution-like values.
  bench::Random rng{n};
  // [A | b] on the program's own matrix storage, as the solver reads it.
  const std::size_t count = n * (n + 1);
  double* const a = static_cast<double*>(tmatrix::allocateZeroed(count, sizeof(double)));
  if (!a) {
    std::fprintf(stderr, "kernel_speed: no memory for order %zu\n", n);
    return 2;
  }
  std::vector<double> x(n);
  for (std::size_t i = 0; i < count; ++i) a[i] = static_cast<double>(rng.next() % 1000) / 1000;
  for (double& v : x) v = static_cast<double>(rng.next() % 200000) / 1000 - 100;

  // The kernels: 0 the chain, then the exact ones.
  struct Entry {
    std::string name;
    const tmatrix::ExactSumKernel* kernel;
    std::vector<double> seconds;
    std::vector<double> result;
  };
  std::vector<Entry> entries = {{"extended chain", nullptr, {}, {}}};
  for (const tmatrix::ExactSumKernel* k : tmatrix::exactSumKernels())
    entries.push_back({std::string("exact, ") + k->name, k, {}, {}});
  for (int r = 0; r < rounds; ++r)
    for (Entry& e : entries) {
      tmatrix::setSumKernel(e.kernel ? tmatrix::SumKernel::kExactSum
                                     : tmatrix::SumKernel::kExtendedChain);
      tmatrix::chooseExactSumKernel(e.kernel);
      e.result.assign(n, 0.0);
      e.seconds.push_back(secondsOfProduct(a, x, e.result, n, static_cast<unsigned>(threads)));
    }
  for (Entry& e : entries) std::sort(e.seconds.begin(), e.seconds.end());
  std::printf("order %zu, %d thread(s), fastest and median of %d (Extended: %s)\n", n, threads,
              rounds,
              std::is_same_v<extended::Extended, long double> ? "x87 long double" : "software");
  const double elements = static_cast<double>(n * n);
  bool same = true;
  for (const Entry& e : entries) {
    for (std::size_t i = 0; i < n; ++i)
      same &= std::bit_cast<std::uint64_t>(e.result[i]) ==
              std::bit_cast<std::uint64_t>(entries[0].result[i]);
    const double best = e.seconds.front(), median = e.seconds[e.seconds.size() / 2];
    std::printf("  %-16s %7.3f ns per element (median %7.3f, %7.3f ms)  %5.2f x the chain\n",
                e.name.c_str(), best / elements * 1e9, median / elements * 1e9, median * 1e3,
                median / entries[0].seconds[entries[0].seconds.size() / 2]);
  }
  std::printf("  results %s\n", same ? "bit for bit the same" : "DIFFER");
  tmatrix::releaseZeroed(a, count, sizeof(double));
  return same ? 0 : 1;
}
