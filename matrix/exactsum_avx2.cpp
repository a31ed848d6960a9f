// The exact kernel on AVX2 and FMA: four rows a vector, two vectors at once.
#include "matrix/exactsum.h"

#if TMATRIX_EXACTSUM_AVX2
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "matrix/elementrule.h"

// Only what is defined below is built for AVX2 and FMA; the processor is
// asked before the kernel is chosen (exactsum.cpp).
TMATRIX_EXACTSUM_TARGET_BEGIN("avx2,fma")
#include "matrix/exactsum_lanes.h"

namespace tmatrix {
namespace {

// Two vectors of rows side by side.
struct Avx2 : exactsum::Avx2Lanes<Avx2, 2> {};

}  // namespace

constinit const ExactSumKernel kExactSumAvx2 = exactsum::ExactSum<Avx2>::kernel("avx2");

}  // namespace tmatrix
TMATRIX_EXACTSUM_TARGET_END()
#endif
