// The worker pool's system side on POSIX: signals stay with the program's
// own thread, and the processor count honours the affinity mask.
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parallel/cpuquota.h"
#include "parallel/fresh.h"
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

void populatePages(void* p, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  // Whole pages only: those at the ends may hold other data.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  const auto last = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

unsigned allowedProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return 0;
}

namespace {

// The words of a comma-separated list.
bool listHas(const std::string& list, const std::string& word) {
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ',');)
    if (item == word) return true;
  return false;
}

// A cgroup hierarchy the process is in: where it is mounted and the
// process's folder in it.
struct Hierarchy {
  bool v2;
  std::string mountRoot, mountPoint, path;
};

// Processors' worth of `quota` over `period`, rounded up; 0 for no limit.
unsigned processorsOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>((quota + period - 1) / period);
}

// The quota one cgroup folder sets; 0 when it sets none.
unsigned folderQuota(const std::string& folder, bool v2) {
  if (v2) {
    std::ifstream f(folder + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(f >> quota >> period) || quota == "max") return 0;
    return processorsOf(std::atoll(quota.c_str()), period);
  }
  std::ifstream q(folder + "/cpu.cfs_quota_us"), p(folder + "/cpu.cfs_period_us");
  long long quota = -1, period = 0;
  if (!(q >> quota) || !(p >> period)) return 0;
  return processorsOf(quota, period);
}

}  // namespace

unsigned cgroupQuotaProcessors(const std::string& root) {
  // The process's folder in the v2 hierarchy ("0::path") and in the v1 one
  // of the cpu controller ("id:cpu,cpuacct:path").
  std::string v2Path, v1Path;
  bool haveV2 = false, haveV1 = false;
  {
    std::ifstream f(root + "/proc/self/cgroup");
    for (std::string line; std::getline(f, line);) {
      const std::size_t a = line.find(':'), b = line.find(':', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string controllers = line.substr(a + 1, b - a - 1);
      if (line.compare(0, a, "0") == 0 && controllers.empty()) {
        haveV2 = true;
        v2Path = line.substr(b + 1);
      } else if (listHas(controllers, "cpu")) {
        haveV1 = true;
        v1Path = line.substr(b + 1);
      }
    }
  }
  if (!haveV2 && !haveV1) return 0;
  // Where those hierarchies are mounted: "id parent dev root point options
  // ... - type source super-options".
  std::vector<Hierarchy> found;
  {
    std::ifstream f(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(f, line);) {
      std::istringstream fields(line);
      std::string id, parent, dev, mountRoot, point, word;
      if (!(fields >> id >> parent >> dev >> mountRoot >> point)) continue;
      while (fields >> word && word != "-") {
      }
      std::string type, source, options;
      if (!(fields >> type >> source >> options)) continue;
      if (type == "cgroup2" && haveV2)
        found.push_back({true, mountRoot, point, v2Path});
      else if (type == "cgroup" && haveV1 && listHas(options, "cpu"))
        found.push_back({false, mountRoot, point, v1Path});
    }
  }
  unsigned tightest = 0;
  for (const Hierarchy& h : found) {
    // The process's folder below the mount: its path less the part of the
    // hierarchy the mount does not show (a container sees only its own).
    std::string relative = h.path;
    if (h.mountRoot != "/" && relative.compare(0, h.mountRoot.size(), h.mountRoot) == 0)
      relative = relative.substr(h.mountRoot.size());
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    // Each folder up to the mount point may set a quota; the tightest holds.
    for (;;) {
      const unsigned q = folderQuota(root + h.mountPoint + relative, h.v2);
      if (q > 0 && (tightest == 0 || q < tightest)) tightest = q;
      if (relative.empty()) break;
      relative.resize(relative.rfind('/'));
    }
  }
  return tightest;
}

unsigned quotaProcessors() {
#ifdef __linux__
  return cgroupQuotaProcessors("");
#else
  return 0;
#endif
}

}  // namespace parallel::platform
