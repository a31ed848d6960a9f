// The sparse load and step against the machine:
//
//   sparse_speed A.mtx b.mtx [STEPS [THREADS]]
//
// prints the load of A in MB/s, the time of a solver step (STEPS steps of
// the sparse solve, default 20, the tolerance 0) and its memory floor: the
// bytes a step must read and write over the read bandwidth measured here
// with as many threads (a sum over 1 GB), and the product A·x alone on the
// x the steps end with (the median of STEPS products).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "matrixmarket/matrixmarket.h"
#include "parallel/workers.h"
#include "relax/sparse_solve.h"
#include "sparse/rows.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Bytes a second the workers read, summing 1 GB of doubles; the best of 5.
double readBandwidth(unsigned threads) {
  const std::size_t n = std::size_t{1} << 27;
  std::vector<double> a(n, 1.0);
  const unsigned parts = threads * 4;
  std::vector<double> sums(parts);
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    parallel::WorkerPool::shared().run(parts, threads, [&](unsigned k) {
      const std::size_t first = n * k / parts, last = n * (k + 1) / parts;
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      std::size_t i = first;
      for (; i + 4 <= last; i += 4) {
        s0 += a[i];
        s1 += a[i + 1];
        s2 += a[i + 2];
        s3 += a[i + 3];
      }
      for (; i < last; ++i) s0 += a[i];
      sums[k] = s0 + s1 + s2 + s3;
    });
    best = std::max(best, static_cast<double>(n * sizeof(double)) / seconds(start));
  }
  double total = 0;
  for (double s : sums) total += s;
  if (total != static_cast<double>(n)) std::fprintf(stderr, "bandwidth sum %g\n", total);
  return best;
}

// The median time of `runs` products A·x on the workers, and the terms a
// product left to the element operation.
struct ProductTime {
  double seconds;
  std::size_t settled;
};
ProductTime productTime(const fullrel3::SparseMatrix& a, const std::vector<double>& x, int runs) {
  std::vector<double> y(x.size());
  const unsigned workers = fullrel3::sparseWorkers(a);
  const std::vector<std::size_t> bounds = fullrel3::rowPartsFor(a, workers);
  std::atomic<std::size_t> settled{0};
  std::vector<double> times;
  for (int run = 0; run < std::max(runs, 1); ++run) {
    settled = 0;
    const auto start = std::chrono::steady_clock::now();
    fullrel3::forRowsByNonzeros(a, bounds, workers, [&](std::size_t first, std::size_t last) {
      settled += fullrel3::productRows(
          fullrel3::activeRowKernel(), a.offsets().data(), a.columns().data(), a.values().data(),
          static_cast<std::size_t>(a.order()), x.data(), first, last, y.data() + first);
    });
    times.push_back(seconds(start));
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return {times[times.size() / 2], settled.load()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sparse_speed A.mtx b.mtx [STEPS [THREADS]]\n");
    return 2;
  }
  const int steps = argc > 3 ? std::atoi(argv[3]) : 20;
  if (argc > 4) parallel::setParallelThreads(std::atoi(argv[4]));
  const unsigned threads = parallel::parallelThreads();

  std::ifstream a_file(argv[1], std::ios::binary | std::ios::ate);
  const double bytes = static_cast<double>(a_file.tellg());
  a_file.seekg(0);
  auto start = std::chrono::steady_clock::now();
  auto a = fullrel3::readMatrixMarket(a_file, argv[1]);
  const double load = seconds(start);
  if (!a) {
    std::fprintf(stderr, "%s\n", a.error.text().c_str());
    return 1;
  }
  std::ifstream b_file(argv[2], std::ios::binary);
  auto b = fullrel3::readMatrixMarketVector(b_file, argv[2], a.value->order());
  if (!b) {
    std::fprintf(stderr, "%s\n", b.error.text().c_str());
    return 1;
  }
  const auto n = static_cast<double>(a.value->order());
  const auto nnz = static_cast<double>(a.value->nonzeros());
  std::printf("order %.0f, %.0f entries, %.1f MB of text\n", n, nnz, bytes / 1e6);
  std::printf("load: %.3f s, %.0f MB/s\n", load, bytes / 1e6 / load);

  fullrel3::solveFullRelaxation(*a.value, *b.value, 0.0, 1);  // workers started
  start = std::chrono::steady_clock::now();
  const auto r = fullrel3::solveFullRelaxation(*a.value, *b.value, 0.0, steps);
  const double step = seconds(start) / steps;
  // A step reads the entries (8 + 4 bytes), the row offsets (8), x, b and the
  // diagonal, writes r and the next x, then the norm reads r and the range
  // check x: 12 bytes an entry and 64 a row at the least.
  const double moved = 12 * nnz + 64 * n;
  const double bandwidth = readBandwidth(threads);
  std::printf("threads %u, status %d after %d steps, residual %.17g\n", threads,
              static_cast<int>(r.status), r.steps, r.residual);
  std::printf("step: %.2f ms; floor %.2f ms (%.0f MB at %.1f GB/s); %.2fx the floor\n", step * 1e3,
              moved / bandwidth * 1e3, moved / 1e6, bandwidth / 1e9, step / (moved / bandwidth));
  const ProductTime product = productTime(*a.value, r.x, steps);
  std::printf("product: %.2f ms (median of %d), %zu terms settled\n", product.seconds * 1e3, steps,
              product.settled);
  return 0;
}
