// The worker pool as the products use it: threads start only for large
// products and are reused after that.
#include <cstdlib>

#include "matrix_fixture.h"
#include "parallel/workers.h"

namespace {

// In a fresh process: small products start no thread; the first large one
// starts them, and later ones reuse them.
TEST(WorkerPoolDeathTest, ThreadsStartAtTheFirstLargeProductOnly) {
  // A fresh process: the test binary again, except under qemu-user, which
  // cannot start a binary of the emulated processor; there the child is a
  // fork, fresh enough when each test runs in its own process (CTest).
  GTEST_FLAG_SET(death_test_style, std::getenv("FULLREL3_EMULATOR") ? "fast" : "threadsafe");
  auto program = [] {
    parallel::setParallelThreads(4);
    Matrix small(100, 100), column(100, 1);
    for (int k = 0; k < 20; ++k) Matrix p = small * column;
    if (parallel::WorkerPool::shared().threads() != 0) std::exit(1);
    Matrix large(1100, 1000), x(1000, 1);
    { Matrix p = large * x; }
    const unsigned started = parallel::WorkerPool::shared().threads();
    if (started != 3) std::exit(2);
    for (int k = 0; k < 20; ++k) Matrix p = large * x;
    std::exit(parallel::WorkerPool::shared().threads() == started ? 0 : 3);
  };
  EXPECT_EXIT(program(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
