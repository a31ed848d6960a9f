// The cgroup CPU quota, read from a made-up root that holds the files the
// kernel would show: v2 and v1 hierarchies, nested quotas, a container's
// view of its own part of the hierarchy.
#include "parallel/cpuquota.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch root; each file is (path below the root, contents).
class FakeRoot {
 public:
  // Each path needs its leading slash, which substr(1) drops: with the slash kept, fs::path would
  // take the entry as absolute and the write would go to the real /proc or /sys.
  explicit FakeRoot(const std::vector<std::pair<std::string, std::string>>& files) {
    // mkdtemp fills in the X's in place and returns a pointer to this array, so it must be
    // writable, and root_ keeps a copy.
    char name[] = "/tmp/fullrel3-cgroup-XXXXXX";
    root_ = ::mkdtemp(name);
    for (const auto& [path, text] : files) {
      const fs::path full = fs::path(root_) / path.substr(1);
      fs::create_directories(full.parent_path());
      // The temporary stream closes at the end of the statement, so the text is written out before
      // the quota is read.
      std::ofstream(full) << text;
    }
  }
  ~FakeRoot() { fs::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

const std::string kV2Mount = "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw,nsdelegate\n";
// The cpu controller shares its mount with cpuacct and memory has another, so the right mount must
// be found by one name within a comma-separated list.
const std::string kV1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

// Quota over period is rounded up: 150000 / 100000 gives 2, 250000 / 100000 gives 3 and 50000 /
// 100000 gives 1. In the nested case /a/b has no cpu.max, yet the search must still reach /a,
// whose 1 beats the 4 of /a/b/c. In the container case the mount's root is the process's own
// group, so the files lie right at the mount point, not under docker/abc.
TEST(CgroupQuotaTest, QuotasOfBothKindsRoundedUpAndTheTightestOnTheWayUp) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    // 0 stands for no limit: max, a quota of -1, missing files and an unmounted controller give
    // it.
    unsigned expected;
  } cases[] = {
      {"v2, no quota",
       {{"/proc/self/cgroup", "0::/app\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/app/cpu.max", "max 100000\n"}},
       0},
      {"v2, one and a half processors",
       {{"/proc/self/cgroup", "0::/app\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/app/cpu.max", "150000 100000\n"}},
       2},
      {"v2, a parent tighter than the child",
       {{"/proc/self/cgroup", "0::/a/b/c\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/a/b/c/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
       1},
      {"v1, cpu with cpuacct",
       {{"/proc/self/cgroup", "4:memory:/x\n3:cpu,cpuacct:/job\n0::/\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1, no quota",
       {{"/proc/self/cgroup", "3:cpu,cpuacct:/\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1, a container that sees only its own part",
       {{"/proc/self/cgroup", "3:cpu,cpuacct:/docker/abc\n"},
        {"/proc/self/mountinfo",
         "37 36 0:33 /docker/abc /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       1},
      {"v1 and v2 both, the smaller",
       {{"/proc/self/cgroup", "3:cpu:/j\n0::/k\n"},
        {"/proc/self/mountinfo",
         kV2Mount + "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"},
        {"/sys/fs/cgroup/k/cpu.max", "300000 100000\n"},
        {"/sys/fs/cgroup/cpu/j/cpu.cfs_quota_us", "50000\n"},
        {"/sys/fs/cgroup/cpu/j/cpu.cfs_period_us", "100000\n"}},
       1},
      {"no cgroup files at all", {}, 0},
      {"a cpu controller that is not mounted",
       {{"/proc/self/cgroup", "3:cpu:/j\n"}, {"/proc/self/mountinfo", kV2Mount}},
       0},
  };
  for (const Case& c : cases) {
    FakeRoot fake(c.files);
    EXPECT_EQ(parallel::platform::cgroupQuotaProcessors(fake.root()), c.expected) << c.what;
  }
}

}  // namespace
