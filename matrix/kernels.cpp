#include "matrix/kernels.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "matrix/elementread.h"
#include "matrix/elementtext.h"
#include "matrix/product.h"
#include "matrix/storage.h"
#include "parallel/workers.h"

namespace tmatrix {

// `count` elements of `size` bytes, every byte zero; null when refused.
void* allocateZeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  const std::size_t bytes = count * size;
  // No object is larger: refused here, before the system is asked.
  if (bytes > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) return nullptr;
#if defined(FULLREL3_MAPPED_BLOCKS)
  if (detail::mapped(bytes)) {
    const std::size_t length = detail::mappedLength(bytes);
    if (length < bytes || length > std::numeric_limits<std::size_t>::max() - kHugePageBytes)
      return nullptr;
    // One huge page more than needed, then cut to an aligned start.
    void* raw = ::mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::size_t head = aligned - start;
    char* const block = static_cast<char*>(raw) + head;
    if (head != 0) ::munmap(raw, head);
    if (head != kHugePageBytes) ::munmap(block + length, kHugePageBytes - head);
    return block;
  }
#endif
  return std::calloc(count, size);
}

// Gives back a block from allocateZeroed with the same count and size.
void releaseZeroed(void* p, std::size_t count, std::size_t size) {
  if (p == nullptr) return;
#if defined(FULLREL3_MAPPED_BLOCKS)
  if (detail::mapped(count * size)) {
    ::munmap(p, detail::mappedLength(count * size));
    return;
  }
#endif
  (void)count;
  (void)size;
  std::free(p);
}

void multiply(const double* a, const double* b, double* c, std::size_t n, std::size_t p,
              std::size_t q) {
  productFast(a, b, c, n, p, q, productWorkers(n, p, q));
}

void copyBlock(const double* src, std::size_t lda, double* dst, std::size_t rows,
               std::size_t cols) {
  parallel::forRowParts(rows, cols, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const double* from = src + i * lda;
      std::copy(from, from + cols, dst + i * cols);
    }
  });
}

std::size_t readElementsInParallel(double* a, std::size_t count, numtext::TextIn& in) {
  return readElementText(a, count, in, parallel::parallelThreads());
}

bool writeElementsInParallel(const double* a, std::size_t rows, std::size_t cols, int width,
                             numtext::TextOut& out) {
  if (rows * cols >= kParallelWriteElements)
    return writeElementText(a, rows, cols, width, out, parallel::parallelThreads());
  // Many short lines (a long solution): the caller formats them into one
  // piece, handed over in one write instead of one a line.
  return rows >= kManyLines && writeElementText(a, rows, cols, width, out, 1);
}

void setSumKernel(SumKernel k) { sumKernelSetting.store(k); }

}  // namespace tmatrix
