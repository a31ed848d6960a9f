// step_floor [ORDER [ROUNDS [THREADS]]]
//
// The product of a solver step (the order-ORDER block A of [A | b], rows
// ORDER + 1 apart, times a column) against its two floors, on THREADS
// threads (default: as many as the program uses), ROUNDS rounds (default 9)
// taking turns, median and fastest of each:
//
//   stream  every byte of [A | b] read once by a plain loop, the rows shared
//           out among the threads as the product shares them: the memory's
//           floor
//   step    the product by the active kernel, A read from memory
//   cache   the same product with every row read from one row of A, which
//           stays in the cache: the floor of the kernel's own arithmetic
//
// Pin the process (taskset) to measure on fewer cores.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/system_text.h"
#include "matrix/product.h"
#include "matrix/storage.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every word of rows [first, last) (n + 1 elements each) folded together:
// a loop the compiler vectorizes, bound by the memory alone.
std::uint64_t foldRows(const double* a, std::size_t n, std::size_t first, std::size_t last) {
  std::uint64_t acc[8] = {};
  const std::size_t begin = first * (n + 1), end = last * (n + 1);
  std::size_t i = begin;
  for (; i + 8 <= end; i += 8)
    for (int l = 0; l < 8; ++l) {
      std::uint64_t w;
      std::memcpy(&w, a + i + l, sizeof w);
      acc[l] ^= w;
    }
  for (; i < end; ++i) {
    std::uint64_t w;
    std::memcpy(&w, a + i, sizeof w);
    acc[0] ^= w;
  }
  std::uint64_t r = 0;
  for (std::uint64_t v : acc) r ^= v;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 3000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const unsigned threads =
      argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : parallel::parallelThreads();
  if (n < 8 || rounds <= 0 || threads == 0) {
    std::fprintf(stderr, "usage: step_floor [ORDER [ROUNDS [THREADS]]]\n");
    return 2;
  }
  const std::size_t count = n * (n + 1);
  double* const a = static_cast<double*>(tmatrix::allocateZeroed(count, sizeof(double)));
  if (!a) return 2;
  bench::Random rng{n};
  for (std::size_t i = 0; i < count; ++i) a[i] = static_cast<double>(rng.next() % 1000) / 1000;
  std::vector<double> x(n), c(n);
  for (double& v : x) v = static_cast<double>(rng.next() % 200000) / 1000 - 100;

  std::vector<double> stream, step, cache;
  std::uint64_t fold = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    std::vector<std::uint64_t> folds(parallel::WorkerPool::kMaxParts);
    tmatrix::forProductRows(n, threads, [&](std::size_t first, std::size_t last) {
      folds[first % folds.size()] = foldRows(a, n, first, last);
    });
    stream.push_back(since(start));
    for (std::uint64_t f : folds) fold ^= f;

    start = Clock::now();
    tmatrix::columnProductFast(a, n + 1, x.data(), c.data(), n, n, threads);
    step.push_back(since(start));

    start = Clock::now();
    tmatrix::columnProductFast(a, 0, x.data(), c.data(), n, n, threads);
    cache.push_back(since(start));
  }
  const double mb = static_cast<double>(count * sizeof(double)) / 1e6;
  const double elements = static_cast<double>(n) * static_cast<double>(n);
  std::printf("order %zu, %u thread(s), %.1f MB, median (fastest) of %d; fold %llx\n", n, threads,
              mb, rounds, static_cast<unsigned long long>(fold & 0xff));
  auto line = [&](const char* name, std::vector<double> t) {
    std::sort(t.begin(), t.end());
    const double m = median(t);
    std::printf("  %-7s %7.3f ms (%7.3f)  %6.1f GB/s  %6.3f ns an element of A per thread\n", name,
                m, t.front(), mb / m, m * 1e6 / elements * threads);
  };
  line("stream", stream);
  line("step", step);
  line("cache", cache);
  std::printf("  step / stream %.2f, step / cache %.2f\n", median(step) / median(stream),
              median(step) / median(cache));
  tmatrix::releaseZeroed(a, count, sizeof(double));
  return 0;
}
