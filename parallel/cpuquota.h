// The CPU quota of the cgroups a Linux process belongs to, read from the
// files the kernel shows under `root` (normally "", the real root; a test
// gives a folder holding copies of them).
#pragma once

#include <string>

namespace parallel::platform {

// Processors' worth of time the tightest quota on the way from the
// process's cgroup up to the hierarchy's root grants, rounded up: cgroup v2
// cpu.max, cgroup v1 cpu.cfs_quota_us over cpu.cfs_period_us, the smaller
// where both are mounted. The process's cgroup comes from
// <root>/proc/self/cgroup and the hierarchies' places from
// <root>/proc/self/mountinfo, as container runtimes set them. 0 when no
// quota is set or nothing can be read.
unsigned cgroupQuotaProcessors(const std::string& root);

}  // namespace parallel::platform
