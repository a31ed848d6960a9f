// Faults of the file system on demand, for the end-to-end tests: loaded
// into the program with LD_PRELOAD, it makes chosen system calls fail as a
// failing disk, a folder that takes no new file or a file mounted on its
// own makes them fail, and nothing else changes. Each fault is asked for
// by an environment variable:
//
//   FULLREL3_FAULT_EIO_AT=NAME:OFFSET  reads of a file named NAME fail with
//                                      EIO from byte OFFSET on
//   FULLREL3_FAULT_NO_NEW_FILE=1       creating a new file fails (EACCES)
//   FULLREL3_FAULT_RENAME_BUSY=1       renaming over a file fails (EBUSY)
//   FULLREL3_FAULT_SWAP_IN_DIRECTORY=1 just before two names are exchanged,
//                                      a directory takes the second name
//   FULLREL3_FAULT_FULL_PAST_RESERVE=1 the disk is full but for what
//                                      posix_fallocate reserved: a write to
//                                      a file that reserved storage fails
//                                      with ENOSPC past the reserved end
//   FULLREL3_FAULT_STOP_PAST=N         the program stops itself (SIGSTOP),
//                                      once, just before a write takes a
//                                      regular file past byte N
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool asked(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' && strcmp(v, "0") != 0;
}

// Where reads of `fd` start to fail, or -1 when they do not.
off_t failingFrom(int fd) {
  const char* spec = getenv("FULLREL3_FAULT_EIO_AT");
  if (spec == nullptr) return -1;
  const char* colon = strrchr(spec, ':');
  if (colon == nullptr) return -1;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return -1;
  path[n] = '\0';
  const char* base = strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  const size_t length = static_cast<size_t>(colon - spec);
  if (strlen(base) != length || strncmp(base, spec, length) != 0) return -1;
  return static_cast<off_t>(atoll(colon + 1));
}

// How many of `count` bytes from `offset` may be read; -1 (errno EIO) when
// none may.
ssize_t allowed(int fd, off_t offset, size_t count) {
  const off_t from = failingFrom(fd);
  if (from < 0 || offset < 0) return static_cast<ssize_t>(count);
  if (offset >= from) {
    errno = EIO;
    return -1;
  }
  const off_t left = from - offset;
  return static_cast<ssize_t>(count < static_cast<size_t>(left) ? count
                                                                : static_cast<size_t>(left));
}

// pread and pread64 are one call under two names.
ssize_t preadNamed(const char* symbol, int fd, void* buf, size_t count, off_t offset) {
  const ssize_t n = allowed(fd, offset, count);
  if (n < 0) return -1;
  return real<ssize_t (*)(int, void*, size_t, off_t)>(symbol)(fd, buf, static_cast<size_t>(n),
                                                              offset);
}

using OpenFn = int (*)(const char*, int, ...);

int openWith(const char* symbol, const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) && (flags & O_EXCL) && asked("FULLREL3_FAULT_NO_NEW_FILE")) {
    errno = EACCES;
    return -1;
  }
  return real<OpenFn>(symbol)(path, flags, mode);
}

// The directory that takes `name` just before the exchange; what held the
// name is kept beside it.
// Once: an exchange that puts the names back finds them as they are.
void swapInDirectory(const char* name) {
  static bool done = false;
  if (done || !asked("FULLREL3_FAULT_SWAP_IN_DIRECTORY")) return;
  done = true;
  char moved[PATH_MAX];
  snprintf(moved, sizeof moved, "%s.moved", name);
  using RenameFn = int (*)(const char*, const char*);
  real<RenameFn>("rename")(name, moved);
  mkdir(name, 0755);
}

// Where the storage each descriptor reserved ends; 0: none reserved.
constexpr int kMostDescriptors = 1024;
off_t g_reservedEnd[kMostDescriptors];

// How many of `count` bytes a write at the current place of `fd` may store
// on the full disk; -1 (errno ENOSPC) when none may.
ssize_t roomFor(int fd, size_t count) {
  if (fd < 0 || fd >= kMostDescriptors || g_reservedEnd[fd] == 0 ||
      !asked("FULLREL3_FAULT_FULL_PAST_RESERVE"))
    return static_cast<ssize_t>(count);
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return static_cast<ssize_t>(count);
  if (at >= g_reservedEnd[fd]) {
    errno = ENOSPC;
    return -1;
  }
  const off_t left = g_reservedEnd[fd] - at;
  return static_cast<ssize_t>(count < static_cast<size_t>(left) ? count
                                                                : static_cast<size_t>(left));
}

// Stops the program the first time a write of `count` bytes at the current
// place of `fd`, a regular file, would take it past FULLREL3_FAULT_STOP_PAST.
void stopIfPast(int fd, size_t count) {
  static bool stopped = false;
  const char* past = getenv("FULLREL3_FAULT_STOP_PAST");
  if (past == nullptr || __atomic_load_n(&stopped, __ATOMIC_ACQUIRE)) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at + static_cast<off_t>(count) <= static_cast<off_t>(atoll(past))) return;
  if (__atomic_exchange_n(&stopped, true, __ATOMIC_ACQ_REL)) return;
  raise(SIGSTOP);
}

}  // namespace

extern "C" {

int posix_fallocate(int fd, off_t offset, off_t length) {
  const int error = real<int (*)(int, off_t, off_t)>("posix_fallocate")(fd, offset, length);
  if (error == 0 && fd >= 0 && fd < kMostDescriptors) g_reservedEnd[fd] = offset + length;
  return error;
}

int close(int fd) {
  if (fd >= 0 && fd < kMostDescriptors) g_reservedEnd[fd] = 0;
  return real<int (*)(int)>("close")(fd);
}

ssize_t write(int fd, const void* buf, size_t count) {
  stopIfPast(fd, count);
  const ssize_t n = roomFor(fd, count);
  if (n < 0) return -1;
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, static_cast<size_t>(n));
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += iov[i].iov_len;
  stopIfPast(fd, bytes);
  const ssize_t n = roomFor(fd, bytes);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) == bytes)
    return real<ssize_t (*)(int, const struct iovec*, int)>("writev")(fd, iov, count);
  // Only the first n bytes fit: the parts up to them, the last one cut.
  struct iovec cut[64];
  int used = 0;
  size_t left = static_cast<size_t>(n);
  for (int i = 0; i < count && i < 64 && left > 0; ++i) {
    cut[used] = iov[i];
    if (cut[used].iov_len > left) cut[used].iov_len = left;
    left -= cut[used].iov_len;
    ++used;
  }
  return real<ssize_t (*)(int, const struct iovec*, int)>("writev")(fd, cut, used);
}

ssize_t read(int fd, void* buf, size_t count) {
  const off_t at = lseek(fd, 0, SEEK_CUR);
  const ssize_t n = allowed(fd, at, count);
  if (n < 0) return -1;
  return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, static_cast<size_t>(n));
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  return preadNamed("pread", fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return preadNamed("pread64", fd, buf, count, offset);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  return openWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  return openWith("open64", path, flags, mode);
}

int rename(const char* from, const char* to) {
  if (asked("FULLREL3_FAULT_RENAME_BUSY")) {
    errno = EBUSY;
    return -1;
  }
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (asked("FULLREL3_FAULT_RENAME_BUSY")) {
    errno = EBUSY;
    return -1;
  }
  if (flags & RENAME_EXCHANGE) swapInDirectory(to);
  return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      from_dir, from, to_dir, to, flags);
}

}  // extern "C"
