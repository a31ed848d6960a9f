// The worker pool's system side on Windows: no signals to keep from the
// threads, the processor count from the process affinity mask, and sleeping
// on a condition variable of the system.
#include <windows.h>

#include <bit>

#include "parallel/fresh.h"
#include "parallel/workers.h"

namespace parallel::platform {

namespace {

// One lock and one condition for every word the pool sleeps on: a wake is
// rare (a job posted, a job finished), and each sleeper checks its own word.
// The standard library's own wait is not used: with this compiler it can
// miss a wake and sleep for ever.
SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_changed = CONDITION_VARIABLE_INIT;

}  // namespace

void startThreadsQuietly(void (*start)(void*), void* context) { start(context); }

// The writes fault the pages in as they come.
void populatePages(void*, std::size_t) {}

unsigned allowedProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

// A job object's CPU rate limit, as processors' worth of time rounded up: a
// hard cap on the rate, or the top of a minimum-maximum range, counts (in
// hundredths of a percent of the whole machine); a weight does not.
unsigned quotaProcessors() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION info{};
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &info, sizeof info,
                                 nullptr))
    return 0;
  constexpr DWORD kMinMaxRate = 0x10;  // JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE
  if (!(info.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE)) return 0;
  std::uint64_t rate = 0;
  if (info.ControlFlags & kMinMaxRate)
    rate = info.CpuRate >> 16;  // MaxRate, the union's upper half
  else if (info.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP)
    rate = info.CpuRate;
  if (rate == 0) return 0;
  const std::uint64_t processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return static_cast<unsigned>((rate * processors + 9999) / 10000);
}

// The word is read under the lock and the waker takes the lock after
// changing it, so a change made before the sleep begins is never missed.
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t old) {
  AcquireSRWLockExclusive(&g_lock);
  while (word.load(std::memory_order_acquire) == old)
    SleepConditionVariableSRW(&g_changed, &g_lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&g_lock);
}

void wake(std::atomic<std::uint32_t>&, bool) {
  AcquireSRWLockExclusive(&g_lock);
  ReleaseSRWLockExclusive(&g_lock);
  WakeAllConditionVariable(&g_changed);
}

}  // namespace parallel::platform
