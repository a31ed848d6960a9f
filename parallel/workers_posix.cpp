// The worker pool's system side on POSIX: signals stay with the program's
// own thread, and the processor count honours the affinity mask.
#include <sched.h>
#include <signal.h>

#include "parallel/workers.h"

namespace parallel::platform {

// Threads start with every signal blocked, so that signals keep going to
// the program's own thread as before there were workers.
void startThreadsQuietly(void (*start)(void*), void* context) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  start(context);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The standard library's wait is a futex here.
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t old) {
  word.wait(old, std::memory_order_acquire);
}

void wake(std::atomic<std::uint32_t>& word, bool all) {
  if (all) {
    word.notify_all();
  } else {
    word.notify_one();
  }
}

unsigned allowedProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return 0;
}

}  // namespace parallel::platform
