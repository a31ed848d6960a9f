// The matrix-times-column product and one step of the solver over a range of
// orders, on one thread and on several. Every figure is per element of the
// coefficient matrix: n² per product or step (items/s, and time_per_element).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "app/menu.h"
#include "bench/system_text.h"
#include "matrix/exactsum.h"
#include "matrix/matrix6.h"
#include "matrix/product.h"
#include "numtext/textstream.h"
#include "parallel/workers.h"
#include "relax/entries.h"

namespace {

using Matrix = TMatrix<double>;

using bench::Random;

// A strictly diagonally dominant n x n matrix like gen_system's and a
// right-hand side, so that any number of steps stays finite.
struct System {
  Matrix a, b;
  explicit System(int n)
      : a(static_cast<std::int16_t>(n), static_cast<std::int16_t>(n)),
        b(static_cast<std::int16_t>(n), 1) {
    Random rng{static_cast<std::uint64_t>(n)};
    for (std::int16_t i = 1; i <= n; ++i) {
      double rowsum = 0;
      for (std::int16_t j = 1; j <= n; ++j) {
        const double v = static_cast<double>(rng.next() % 1000) / 1000;
        a(i, j) = v;
        if (j != i) rowsum += v;
      }
      a(i, i) = 2 * rowsum + 1;
      b[i] = static_cast<double>(rng.next() % 100000) / 1000;
    }
  }
};

// Per-element figures: items/s and the time of one element.
void reportPerElement(benchmark::State& state, double elements_per_iteration) {
  state.SetItemsProcessed(
      static_cast<std::int64_t>(static_cast<double>(state.iterations()) * elements_per_iteration));
  state.counters["time_per_element"] =
      benchmark::Counter(elements_per_iteration, benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// Args: order n, product threads (0: one per hardware thread).
void BM_Product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  parallel::setParallelThreads(static_cast<int>(state.range(1)));
  System s(n);
  for (auto _ : state) {
    Matrix p = s.a * s.b;
    benchmark::DoNotOptimize(p(1, 1));
  }
  parallel::setParallelThreads(0);
  reportPerElement(state, static_cast<double>(n) * n);
}

// The matrix-times-column product on one thread by each sum kernel in turn
// (Arg 1: 0 the extended chain, 1 ... the exact kernels the machine runs,
// fastest first), so that they are compared in one run.
void BM_SumKernel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto which = static_cast<std::size_t>(state.range(1));
  const auto& exact = tmatrix::exactSumKernels();
  if (which > exact.size()) {
    state.SkipWithError("no such kernel here");
    return;
  }
  parallel::setParallelThreads(1);
  tmatrix::setSumKernel(which == 0 ? tmatrix::SumKernel::kExtendedChain
                                   : tmatrix::SumKernel::kExactSum);
  tmatrix::chooseExactSumKernel(which == 0 ? nullptr : exact[which - 1]);
  state.SetLabel(which == 0 ? "extended chain" : exact[which - 1]->name);
  System s(n);
  for (auto _ : state) {
    Matrix p = s.a * s.b;
    benchmark::DoNotOptimize(p(1, 1));
  }
  tmatrix::setSumKernel(tmatrix::SumKernel::kAuto);
  tmatrix::chooseExactSumKernel(nullptr);
  parallel::setParallelThreads(0);
  reportPerElement(state, static_cast<double>(n) * n);
}

// One step exactly as the solver makes it: r = b - a·x, alpha(i) = r(i) /
// a(i,i), x += alpha, the norm of r.
void BM_SolverStep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  parallel::setParallelThreads(static_cast<int>(state.range(1)));
  System s(n);
  Matrix x(s.b);
  Matrix r(static_cast<std::int16_t>(n), 1);
  Matrix alpha(static_cast<std::int16_t>(n), 1);
  for (auto _ : state) {
    {
      Matrix product = s.a * x;
      Matrix difference = s.b - product;
      r = difference;
    }
    for (std::int16_t i = 1; i <= n; ++i)
      alpha[i] = static_cast<double>(extended::Extended(r[i]) / s.a(i, i));
    x += alpha;
    benchmark::DoNotOptimize(fullrel3::residualNorm(r));
  }
  parallel::setParallelThreads(0);
  reportPerElement(state, static_cast<double>(n) * n);
}

class NullSink final : public numtext::ByteSink {
 public:
  bool write(const char*, std::size_t) override { return true; }
};

// The app's solver with sigma = 0, so that it runs exactly kSteps steps;
// figures are per step. Its step-count lines go to a null sink.
void BM_LinearSolveFullRelax(benchmark::State& state) {
  constexpr int kSteps = 10;
  const int n = static_cast<int>(state.range(0));
  parallel::setParallelThreads(static_cast<int>(state.range(1)));
  System s(n);
  // The step-count lines go nowhere; nothing else writes to the console.
  static NullSink null_sink;
  numtext::standardOutput().flush();
  numtext::standardOutput().setSink(&null_sink);
  for (auto _ : state) {
    Matrix x = linearSolveFullRelax(s.a, s.b, 0.0, kSteps);
    benchmark::DoNotOptimize(x(1, 1));
  }
  numtext::standardOutput().flush();
  parallel::setParallelThreads(0);
  reportPerElement(state, static_cast<double>(n) * n * kSteps);
}

// The cost of handing work to the pool: an empty job of eight parts a
// thread, the way a product shares out its rows (Arg: threads).
void BM_PoolRoundTrip(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  std::atomic<unsigned> sink{0};
  auto task = [&](unsigned part) { sink.fetch_add(part, std::memory_order_relaxed); };
  for (auto _ : state)
    parallel::WorkerPool::shared().run(threads * parallel::kPartsPerWorker, threads, task);
  benchmark::DoNotOptimize(sink.load());
}

void orders(benchmark::internal::Benchmark* b) {
  const int hw = static_cast<int>(std::thread::hardware_concurrency());
  for (int n : {100, 200, 500, 1000, 2000, 3000}) {
    b->Args({n, 1});
    if (hw > 1) b->Args({n, hw});
  }
  b->ArgNames({"n", "threads"})->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_PoolRoundTrip)
    ->Arg(static_cast<int>(std::max(2u, std::thread::hardware_concurrency())))
    ->UseRealTime();
BENCHMARK(BM_Product)->Apply(orders);
BENCHMARK(BM_SumKernel)
    ->ArgsProduct({{1000, 3000}, {0, 1, 2}})
    ->ArgNames({"n", "kernel"})
    ->UseRealTime();
BENCHMARK(BM_SolverStep)->Apply(orders);
BENCHMARK(BM_LinearSolveFullRelax)->Apply(orders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
