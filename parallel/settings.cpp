#include "parallel/settings.h"

#include <atomic>

#include "parallel/workers.h"

namespace parallel {

namespace {
std::atomic<int> parallelThreadSetting{0};
}  // namespace

int setParallelThreads(int n) { return parallelThreadSetting.exchange(n > 0 ? n : 0); }

unsigned parallelThreads() {
  const int n = parallelThreadSetting.load();
  if (n > 0) return static_cast<unsigned>(n);
  // Asked once: each call would ask the system again.
  static const unsigned usable = usableProcessors();
  return usable;
}

}  // namespace parallel
