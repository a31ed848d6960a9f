// time_runs COUNT INPUT PROGRAM [ARGS...]
//
// Runs PROGRAM COUNT times, each with standard input from the file INPUT and
// standard output to /dev/null, and prints the median, the fastest and the
// slowest wall time in milliseconds and the largest peak resident set, for
// runs too short for the 10 ms resolution of /usr/bin/time. The time is that
// of spawn to exit as the parent sees it, so process start-up is included.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

double nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: time_runs COUNT INPUT PROGRAM [ARGS...]\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (count < 1 || null_fd < 0) return 2;

  std::vector<double> times;
  long max_rss_kb = 0;
  for (int i = 0; i < count; ++i) {
    const int in_fd = open(argv[2], O_RDONLY);
    if (in_fd < 0) {
      std::perror(argv[2]);
      return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
    const double start = nowMs();
    pid_t pid;
    if (posix_spawn(&pid, argv[3], &actions, nullptr, argv + 3, environ) != 0) {
      std::perror(argv[3]);
      return 1;
    }
    int status;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 1;
    times.push_back(nowMs() - start);
    posix_spawn_file_actions_destroy(&actions);
    close(in_fd);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run %d: the program did not exit with status 0\n", i + 1);
      return 1;
    }
    max_rss_kb = std::max(max_rss_kb, usage.ru_maxrss);
  }
  std::sort(times.begin(), times.end());
  const double median =
      count % 2 ? times[count / 2] : (times[count / 2 - 1] + times[count / 2]) / 2;
  std::printf("median_ms %.3f min_ms %.3f max_ms %.3f runs %d peak_kb %ld\n", median, times.front(),
              times.back(), count, max_rss_kb);
  return 0;
}
