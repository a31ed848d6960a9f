// The shared worker pool: every part runs once, runs from inside a task or
// from several threads at once finish, and threads start only for large
// operations and are reused after that.
#include "matrix/workers.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "matrix_fixture.h"

namespace {

using tmatrix::WorkerPool;

TEST(WorkerPoolTest, EveryPartRunsOnceAndPartZeroOnTheCaller) {
  for (unsigned parts : {1u, 2u, 5u, 15u, 100u}) {
    std::vector<std::atomic<int>> runs(parts);
    std::thread::id first;
    WorkerPool::shared().run(parts, [&](unsigned part) {
      if (part == 0) first = std::this_thread::get_id();
      runs[part].fetch_add(1);
    });
    EXPECT_EQ(first, std::this_thread::get_id());
    for (unsigned part = 0; part < parts; ++part) EXPECT_EQ(runs[part].load(), 1) << part;
  }
  EXPECT_LE(WorkerPool::shared().threads(), WorkerPool::kMaxThreads);
}

// Part 0 on the caller waits until another part has begun: the others run
// on workers at the same time, even with more parts than threads.
TEST(WorkerPoolTest, OtherPartsRunWhilePartZeroRuns) {
  for (unsigned parts : {2u, 8u, 200u}) {
    std::atomic<unsigned> arrived{0};
    bool metAnother = false;
    WorkerPool::shared().run(parts, [&](unsigned part) {
      arrived.fetch_add(1);
      if (part != 0) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      metAnother = arrived.load() >= 2;
    });
    EXPECT_TRUE(metAnother) << parts << " parts";
    EXPECT_EQ(arrived.load(), parts);
  }
}

TEST(WorkerPoolTest, NestedAndConcurrentRunsFinish) {
  std::atomic<int> inner{0};
  WorkerPool::shared().run(
      4, [&](unsigned) { WorkerPool::shared().run(3, [&](unsigned) { inner.fetch_add(1); }); });
  EXPECT_EQ(inner.load(), 12);

  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int k = 0; k < 50; ++k) WorkerPool::shared().run(6, [&](unsigned) { total++; });
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(total.load(), 4 * 50 * 6);
}

// In a fresh process: small products start no thread; the first large one
// starts them, and later ones reuse them.
TEST(WorkerPoolDeathTest, ThreadsStartAtTheFirstLargeProductOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto program = [] {
    tmatrix::setProductThreads(4);
    Matrix small(100, 100), column(100, 1);
    for (int k = 0; k < 20; ++k) Matrix p = small * column;
    if (WorkerPool::shared().threads() != 0) std::exit(1);
    Matrix large(1100, 1000), x(1000, 1);
    { Matrix p = large * x; }
    const unsigned started = WorkerPool::shared().threads();
    if (started != 3) std::exit(2);
    for (int k = 0; k < 20; ++k) Matrix p = large * x;
    std::exit(WorkerPool::shared().threads() == started ? 0 : 3);
  };
  EXPECT_EXIT(program(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
