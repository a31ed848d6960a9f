// Element storage: zero-filled blocks, large ones on huge-page boundaries,
// refusals as null pointers.
#include "matrix/storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Scans byte by byte and stops at the first nonzero one; a length of 0 counts as all zero.
bool allZero(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(PagesTest, BlocksOfEverySizeComeZeroedAndCanBeWritten) {
  const std::size_t sizes[] = {1,
                               4096,
                               tmatrix::kMappedBlockBytes - 8,
                               tmatrix::kMappedBlockBytes,
                               tmatrix::kMappedBlockBytes + 8,
                               3 * tmatrix::kHugePageBytes + 24};
  for (std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    // The element count rounds up, so the block covers at least `bytes`: 1 asks for one element of
    // 8 bytes, 4096 for 513 elements.
    auto* p = static_cast<unsigned char*>(tmatrix::allocateZeroed(bytes / 8 + 1, 8));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allZero(p, bytes));
    // Touching both ends shows that the whole range is writable; for size 1 both writes hit the
    // same byte.
    p[0] = 1;
    p[bytes - 1] = 2;
#if defined(FULLREL3_MAPPED_BLOCKS)
    if (bytes >= tmatrix::kMappedBlockBytes) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % tmatrix::kHugePageBytes, 0u);
    }
#endif
    // The release repeats the count and element size of the allocation.
    tmatrix::releaseZeroed(p, bytes / 8 + 1, 8);
  }
}

TEST(PagesTest, ASizeBeyondTheAddressSpaceIsRefused) {
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // The product wraps around to max - 7, so the multiplication itself must be checked.
  EXPECT_EQ(tmatrix::allocateZeroed(max / 4, 8), nullptr);
  // Here the product fits, at max - 15, but no address space can hold it.
  EXPECT_EQ(tmatrix::allocateZeroed(max / 8 - 1, 8), nullptr);
  tmatrix::releaseZeroed(nullptr, 10, 8);  // nothing to give back
}

}  // namespace
