// A row's sum over its stored entries on the double hardware: the exact
// sum-of-products step of matrix/exactsum.h, one fused term a stored entry
// with x(column) gathered for it, bit for bit rowProduct of rows.h. A row
// whose running sum passes through −0 is summed again by rowProduct, which
// alone knows what the missing terms do to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fullrel3 {

struct SparseRowKernel {
  // out[i - first] = row i of the matrix (offsets, columns, values of
  // `order` rows) times x, for the rows [first, last). Returns how many
  // terms the error bound left to the element operation.
  std::size_t (*rows)(const std::uint64_t* offsets, const std::uint32_t* columns,
                      const double* values, std::size_t order, const double* x, std::size_t first,
                      std::size_t last, double* out);
  const char* name;
};

// The kernel where this build and processor have a hardware fused
// multiply-add, else null.
const SparseRowKernel* sparseRowKernelOfMachine();

}  // namespace fullrel3
