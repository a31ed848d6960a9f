// Zero-filled storage for the elements of a matrix.
//
// A large block is mapped on a huge-page boundary, so that a system whose
// policy gives every mapping transparent huge pages can back all of it with
// them, and it goes back to the system at once on release. It is not asked
// for huge pages itself: in a virtual machine that hands freed memory back
// to its host, a fresh huge page costs the host's faults on every small page
// of it, and a 72 MB matrix took 200-280 ms to touch so against 40-50 ms in
// small pages. Small blocks, and systems without mappings, use the heap's
// calloc. Either way a refused block is a null pointer and nothing else, and
// fresh pages read as zeros.
//
//   double* p = static_cast<double*>(tmatrix::allocateZeroed(n, sizeof(double)));
//   ...
//   tmatrix::releaseZeroed(p, n, sizeof(double));
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "matrix/kernels.h"  // allocateZeroed, releaseZeroed

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define FULLREL3_MAPPED_BLOCKS 1
#endif

namespace tmatrix {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Blocks of at least this many bytes are mapped (where mappings exist).
inline constexpr std::size_t kMappedBlockBytes = kHugePageBytes;

namespace detail {

// Whether a block of `bytes` is mapped, and the length of its mapping: whole
// huge pages, so that its last part is one as well.
inline bool mapped(std::size_t bytes) {
#if defined(FULLREL3_MAPPED_BLOCKS)
  return bytes >= kMappedBlockBytes;
#else
  (void)bytes;
  return false;
#endif
}
inline std::size_t mappedLength(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace detail

// Maps the pages of [p, p + bytes) for writing ahead of the writes, in one
// call instead of a fault for each small page; their contents stay as they
// are. A request only: where the system cannot (or has no such call) the
// writes fault the pages in as usual.
inline void populatePages(void* p, std::size_t bytes) {
#if defined(FULLREL3_MAPPED_BLOCKS) && defined(MADV_POPULATE_WRITE)
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t page = 4096;
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace tmatrix
