// The shared worker pool: every part runs once, and runs from inside a task
// or from several threads at once finish.
#include "parallel/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using parallel::WorkerPool;

TEST(WorkerPoolTest, EveryPartRunsOnceAndPartZeroOnTheCaller) {
  struct {
    unsigned parts, threads;
  } runs[] = {{1, 1}, {2, 2}, {5, 1}, {5, 3}, {15, 15}, {100, 15}, {100, 80}, {1000, 4}};
  for (const auto& r : runs) {
    std::vector<std::atomic<int>> count(r.parts);
    std::thread::id first;
    WorkerPool::shared().run(r.parts, r.threads, [&](unsigned part) {
      if (part == 0) first = std::this_thread::get_id();
      count[part].fetch_add(1);
    });
    EXPECT_EQ(first, std::this_thread::get_id());
    for (unsigned part = 0; part < r.parts; ++part)
      EXPECT_EQ(count[part].load(), 1) << part << " of " << r.parts << " on " << r.threads;
  }
  EXPECT_LE(WorkerPool::shared().threads(), WorkerPool::kMaxThreads);
}

// Part 0 on the caller waits until another part has begun: the others run
// on workers at the same time, even with more parts than threads.
TEST(WorkerPoolTest, OtherPartsRunWhilePartZeroRuns) {
  for (unsigned parts : {2u, 8u, 200u}) {
    std::atomic<unsigned> arrived{0};
    bool metAnother = false;
    WorkerPool::shared().run(parts, 8, [&](unsigned part) {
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

// However many threads the pool has, a run uses at most as many as it asks
// for, the caller included.
TEST(WorkerPoolTest, RunUsesNoMoreThreadsThanAsked) {
  WorkerPool::shared().run(16, 16, [](unsigned) {});
  ASSERT_GE(WorkerPool::shared().threads(), 15u);
  for (unsigned threads : {2u, 3u, 5u}) {
    std::mutex m;
    std::set<std::thread::id> ids;
    WorkerPool::shared().run(400, threads, [&](unsigned) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::lock_guard<std::mutex> lock(m);
      ids.insert(std::this_thread::get_id());
    });
    EXPECT_LE(ids.size(), threads);
    EXPECT_GE(ids.size(), 2u) << threads << " threads";
  }
}

TEST(WorkerPoolTest, NestedAndConcurrentRunsFinish) {
  std::atomic<int> inner{0};
  WorkerPool::shared().run(4, 4, [&](unsigned) {
    WorkerPool::shared().run(3, 3, [&](unsigned) { inner.fetch_add(1); });
  });
  EXPECT_EQ(inner.load(), 12);

  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int k = 0; k < 50; ++k) WorkerPool::shared().run(6, 6, [&](unsigned) { total++; });
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(total.load(), 4 * 50 * 6);
}

}  // namespace
