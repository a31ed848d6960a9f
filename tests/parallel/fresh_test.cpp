// Fresh arrays grown in steps: the elements stay where they are, the new
// ones are zeros, whether the workers map the pages or the writes do.
#include "parallel/fresh.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "parallel/settings.h"

namespace {

TEST(FreshTest, GrowingKeepsTheElementsAndAddsZeros) {
  for (int threads : {1, 4}) {
    const int saved = parallel::setParallelThreads(threads);
    const std::size_t n = std::size_t{3} << 20;  // 24 MB of doubles: mapped in parts
    std::vector<double> v;
    v.reserve(n);
    const double* const data = v.data();
    for (std::size_t size : {std::size_t{5}, n / 3, n / 3, n}) {
      const std::size_t before = v.size();
      for (std::size_t i = 0; i < before; ++i) v[i] = static_cast<double>(i) + 0.5;
      parallel::growFresh(v, size);
      ASSERT_EQ(v.size(), size);
      EXPECT_EQ(v.data(), data);
      for (std::size_t i = 0; i < before; ++i) ASSERT_EQ(v[i], static_cast<double>(i) + 0.5);
      for (std::size_t i = before; i < size; ++i) ASSERT_EQ(v[i], 0.0) << i;
    }
    parallel::growFresh(v, 7);  // never shrinks
    EXPECT_EQ(v.size(), n);
    parallel::setParallelThreads(saved);
  }
}

}  // namespace
