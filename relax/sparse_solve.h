// The full-relaxation solve of a sparse system: the loop, the result and the
// arithmetic of relax.h, on a matrix in compressed rows. The steps, residual
// norms and x are bit for bit those of the dense solve of the same matrix
// with its zeros written out, on every thread count.
#pragma once

#include <cstdint>
#include <vector>

#include "relax/relax.h"
#include "sparse/sparse.h"

namespace fullrel3 {

using SparseSolveResult = BasicSolveResult<std::vector<double>>;

// Solves a·x = b for b of a.order() values (kInvalidShape otherwise, with
// nothing solved). kZeroDiagonal names the first row whose diagonal is zero
// or not stored; running out of memory gives kOutOfMemory. Nothing is
// written.
SparseSolveResult solveFullRelaxation(const SparseMatrix& a, const std::vector<double>& b,
                                      double sigma, std::int32_t max_step);
SparseSolveResult solveFullRelaxation(const SparseMatrix& a, const std::vector<double>& b,
                                      double sigma, std::int32_t max_step,
                                      const SolveObserver& observer);
// The same with every control, as the dense entry of relax.h takes them: an
// x0 of another length than b is kInvalidShape, a control out of its range
// kInvalidSettings.
SparseSolveResult solveFullRelaxation(const SparseMatrix& a, const std::vector<double>& b,
                                      const SolveSettings& settings);

}  // namespace fullrel3
