// The worker pool's system side on Windows: no signals to keep from the
// threads, and the processor count from the process affinity mask.
#include <windows.h>

#include <bit>

#include "matrix/workers.h"

namespace tmatrix::platform {

void startThreadsQuietly(void (*start)(void*), void* context) { start(context); }

unsigned allowedProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

}  // namespace tmatrix::platform
