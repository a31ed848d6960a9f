// The exact kernels this machine runs, from those this build has.
#include "matrix/exactsum.h"

namespace tmatrix {

const std::vector<const ExactSumKernel*>& exactSumKernels() {
  // Filled once, on the first call, and const from then on, so the returned reference stays good
  // for later callers.
  static const std::vector<const ExactSumKernel*> kernels = [] {
    std::vector<const ExactSumKernel*> k;
#if TMATRIX_EXACTSUM_AVX2
    __builtin_cpu_init();
    // Pushed ahead of AVX2 because exactSumKernel() takes front() unless a choice is set; a
    // processor with both sets lists both.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
      k.push_back(&kExactSumAvx512);
    if (fmaLanesRun()) k.push_back(&kExactSumAvx2);
#elif TMATRIX_EXACTSUM_NEON
    k.push_back(&kExactSumNeon);
#elif TMATRIX_EXACTSUM_SCALAR
    k.push_back(&kExactSumScalar);
#endif
    return k;
  }();
  return kernels;
}

bool fmaLanesRun() {
#if TMATRIX_FMA_LANES_ASKED
  static const bool run = [] {
    // Repeated here because a caller may ask for the lanes without exactSumKernels() having run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return run;
#elif TMATRIX_FMA_LANES_ALWAYS
  return true;
#else
  return false;
#endif
}

}  // namespace tmatrix
