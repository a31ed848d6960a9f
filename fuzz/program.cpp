// The whole program on an arbitrary standard input.
//
// Input: byte 0 picks the locale (bit 0: UTF-8, else C); the rest is the
// program's standard input, a file, so every byte is one key code and the
// typed lines come from the same bytes. The program runs in a scratch
// directory that holds three one-letter data files (s: a system that
// converges, d: one that diverges, z: a zero on the diagonal). It must end
// at the end of its input within kTimeLimit, with exit status 0 and no
// signal; otherwise the run aborts so the fuzzer keeps the input.
//
// Two kinds of input are skipped because they ask for legitimately long
// work rather than expose a fault: a '/' (file names outside the scratch
// directory, such as /proc/self/stat, whose first number would be taken as
// a huge order), and digit runs long enough to raise the step limit above
// 9999 (a solve that never meets the tolerance would then run for
// minutes).
//
// The program is taken from $FULLREL3, else from the build that made this
// target (FULLREL3_PROGRAM).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

extern char** environ;

namespace {

constexpr int kTimeLimitMs = 10000;

// Longest digit run allowed: four digits give at most 9999 steps (octal
// 0777 and hex 0xFFF stay below too).
constexpr int kMaxDecimalRun = 4;
constexpr int kMaxHexRun = 3;

struct Scratch {
  std::string base;   // holds the standard input file
  std::string run;    // the program's working directory
  std::string input;  // base + "/stdin"
  std::string program;
};

void writeFile(const std::string& path, const void* p, std::size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  FUZZ_CHECK(fd >= 0, "cannot create %s", path.c_str());
  const char* b = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t k = write(fd, b, n);
    FUZZ_CHECK(k > 0, "cannot write %s", path.c_str());
    b += k;
    n -= static_cast<std::size_t>(k);
  }
  close(fd);
}

void writeText(const std::string& path, const std::string& text) {
  writeFile(path, text.data(), text.size());
}

Scratch* g_scratch = nullptr;

void removeScratch() {
  if (!g_scratch) return;
  for (const char* name : {"s", "d", "z", "result.txt"})
    unlink((g_scratch->run + "/" + name).c_str());
  rmdir(g_scratch->run.c_str());
  unlink(g_scratch->input.c_str());
  rmdir(g_scratch->base.c_str());
}

Scratch& scratch() {
  if (g_scratch) return *g_scratch;
  const char* dir = std::getenv("TMPDIR");
  std::string base = std::string(dir && *dir ? dir : "/tmp") + "/fullrel3-program-XXXXXX";
  FUZZ_CHECK(mkdtemp(base.data()) != nullptr, "cannot create %s", base.c_str());
  auto* s = new Scratch{base, base + "/run", base + "/stdin", ""};
  FUZZ_CHECK(mkdir(s->run.c_str(), 0700) == 0, "cannot create %s", s->run.c_str());
  writeText(s->run + "/s", "3\n10 1 1 12\n2 10 1 13\n2 2 10 14\n");
  writeText(s->run + "/d", "2\r\n1 3 4\r\n3 1 4\r\n");
  writeText(s->run + "/z", "2\n0 1 1\n1 0 1\n");
  const char* program = std::getenv("FULLREL3");
  s->program = program && *program ? program : FULLREL3_PROGRAM;
  FUZZ_CHECK(access(s->program.c_str(), X_OK) == 0, "no program at %s", s->program.c_str());
  g_scratch = s;
  std::atexit(removeScratch);
  return *s;
}

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool isHexDigit(std::uint8_t c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the keys may take the program somewhere slow on purpose. Bytes
// above 0x7F are passed over inside a run: the UTF-8 console may drop them.
bool asksForLongWork(const std::uint8_t* p, std::size_t n) {
  int decimal = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '/') return true;
    if (p[i] >= 0x80) continue;
    decimal = isDigit(p[i]) ? decimal + 1 : 0;
    if (decimal > kMaxDecimalRun) return true;
    if ((p[i] == 'x' || p[i] == 'X') && i > 0 && p[i - 1] == '0') {
      int hex = 0;
      for (std::size_t j = i + 1; j < n && (isHexDigit(p[j]) || p[j] >= 0x80); ++j)
        if (p[j] < 0x80 && ++hex > kMaxHexRun) return true;
    }
  }
  return false;
}

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const std::uint8_t* keys = data + 1;
  const std::size_t n = size - 1;
  if (asksForLongWork(keys, n)) return -1;

  Scratch& s = scratch();
  writeFile(s.input, keys, n);
  unlink((s.run + "/result.txt").c_str());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, s.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, s.run.c_str());

  std::string locale = std::string("LC_ALL=") + (utf8 ? "C.UTF-8" : "C");
  std::vector<std::string> env = {
      locale,
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1",
      "UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1",
  };
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A program built for another processor starts under the emulator that
  // $FULLREL3_EMULATOR names (words separated by blanks).
  std::vector<std::string> words;
  if (const char* emulator = std::getenv("FULLREL3_EMULATOR")) {
    std::istringstream split(emulator);
    for (std::string word; split >> word;) words.push_back(word);
  }
  const std::string path = words.empty() ? s.program : words[0];
  words.push_back(words.empty() ? "fullrel3" : s.program);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  FUZZ_CHECK(rc == 0, "cannot start %s (error %d)", s.program.c_str(), rc);

  const long long deadline = nowMs() + kTimeLimitMs;
  long pauseUs = 50;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    FUZZ_CHECK(done == 0, "waitpid failed");
    if (nowMs() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FUZZ_CHECK(false, "still running after %d ms; keys %s", kTimeLimitMs,
                 fuzz::hex(data, size).c_str());
    }
    usleep(static_cast<useconds_t>(pauseUs));
    if (pauseUs < 2000) pauseUs *= 2;
  }
  FUZZ_CHECK(!WIFSIGNALED(status), "ended by signal %d; keys %s", WTERMSIG(status),
             fuzz::hex(data, size).c_str());
  FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "exit status %d; keys %s",
             WEXITSTATUS(status), fuzz::hex(data, size).c_str());
  return 0;
}
