// The update of a block of rows in a sparse step: from the products p of
// its rows, r = b − p, then the corrected x + omega·(r / d), each by the
// element rule (matrix/elementrule.h). The plain twin is the extended
// chain; the lane kernel (sparse_update.cpp) gives its bits on the double
// hardware where a fused multiply-add runs.
#pragma once

#include <cmath>
#include <cstddef>

#include "matrix/elementrule.h"
#include "matrix/product.h"

namespace fullrel3 {

// The rows of a block, each array from the block's first row.
struct UpdateRows {
  const double* b;
  const double* product;
  const double* diagonal;
  const double* x;
  double omega;
  std::size_t count;
};

// Writes residual[i] and corrected[i] of every row i of `rows`; false when a
// corrected value is not finite.
using UpdateKernel = bool (*)(const UpdateRows& rows, double* residual, double* corrected);

// One row by the element operations.
inline void updateRowPlain(const UpdateRows& rows, std::size_t i, double* residual,
                           double* corrected) {
  residual[i] = tmatrix::roundedSub(rows.b[i], rows.product[i]);
  corrected[i] = tmatrix::roundedMulAdd(
      rows.omega, tmatrix::roundedDiv(residual[i], rows.diagonal[i]), rows.x[i]);
}

// The plain twin.
inline bool updateRowsPlain(const UpdateRows& rows, double* residual, double* corrected) {
  bool finite = true;
  for (std::size_t i = 0; i < rows.count; ++i) {
    updateRowPlain(rows, i, residual, corrected);
    finite &= std::isfinite(corrected[i]);
  }
  return finite;
}

// The lane kernel where this build and processor have a hardware fused
// multiply-add, else null.
UpdateKernel updateKernelOfMachine();

// The lane kernel where the exact kernels are in use and the machine has
// one, else null (the plain twin).
inline UpdateKernel activeUpdateKernel() {
  return tmatrix::activeSumKernel() == tmatrix::SumKernel::kExactSum ? updateKernelOfMachine()
                                                                     : nullptr;
}

// The block by `kernel`, or by the plain twin where it is null.
inline bool updateRows(UpdateKernel kernel, const UpdateRows& rows, double* residual,
                       double* corrected) {
  return kernel ? kernel(rows, residual, corrected) : updateRowsPlain(rows, residual, corrected);
}

}  // namespace fullrel3
