// The file seam on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "files/files.h"

namespace files {

namespace {

// Opens without blocking on a FIFO that has no peer, then reads and writes
// block as usual.
int openWithoutWaiting(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Waits until `fd` is ready for `events`: a stream another program left
// non-blocking (its flags are shared, so they are never changed here) is
// waited for as a blocking one would be.
void waitFor(int fd, short events) {
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// "dir/" for "dir/name", "" for a name without a folder.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The descriptor of this process that `name` stands for (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N and the like), or -1 for any other name.
int descriptorNamed(const std::string& name) {
  static constexpr const char* kStandard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int fd = 0; fd < 3; ++fd)
    if (name == kStandard[fd]) return fd;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    std::string("/proc/thread-self/fd/"), own}) {
    if (name.size() <= folder.size() || name.compare(0, folder.size(), folder) != 0) continue;
    const std::string digits = name.substr(folder.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
  }
  return -1;
}

// Follows symbolic links from `path` to the name of what they lead to, which
// need not exist. False when a link cannot be read or they go round. A link
// to one of this process's descriptors stops there: `descriptor` is set to
// it (else -1), since the name the system gives for what it leads to (a
// pipe, or a file at its start) is not that descriptor.
bool followLinks(const std::string& path, std::string& target, bool& exists, struct stat& st,
                 int& descriptor) {
  target = path;
  descriptor = -1;
  for (int hops = 0;; ++hops) {
    if ((descriptor = descriptorNamed(target)) >= 0) return true;
    if (::lstat(target.c_str(), &st) != 0) {
      exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return true;
    }
    if (hops == 40) {
      errno = ELOOP;
      return false;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof link) return false;
    std::string next(link, static_cast<std::size_t>(n));
    target = next[0] == '/' ? next : folderOf(target) + next;
  }
}

// The name of the new file not yet in place, for the signal handlers: set
// before the file is created, so that no moment leaves a file unnamed here.
char g_unfinished[PATH_MAX];
// A word, not a byte: every target stores a word without a lock (riscv64 has
// no byte-wide atomic store), so a signal handler may read it.
std::atomic<int> g_armed{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool arm(const std::string& name) {
  if (name.size() >= sizeof g_unfinished) return false;
  g_armed.store(0);
  std::memcpy(g_unfinished, name.c_str(), name.size() + 1);
  g_armed.store(1);
  return true;
}

void disarm() { g_armed.store(0); }

// A name unlikely to be taken: the process, the time and a counter mixed.
std::string uniqueSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t z =
      static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
      (static_cast<std::uint64_t>(::getpid()) << 42) ^ (++counter * 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(12, '0');
  for (char& c : s) {
    c = kHex[z & 15];
    z >>= 4;
  }
  return s;
}

// Creates the new file beside `target` with the old file's permission bits
// and owners (as far as this process may give them).
int createBeside(const std::string& target, bool existed, const struct stat& old,
                 std::string& name) {
  std::string base = target.substr(folderOf(target).size());
  if (base.size() > 200) base.resize(200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folderOf(target) + "." + base + "." + uniqueSuffix() + "~";
    if (!arm(name)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      if (existed) {
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, -1, old.st_gid) != 0) {
          // Not ours to give: the new file keeps this process's owners.
        }
        ::fchmod(fd, old.st_mode & 07777);
      }
      return fd;
    }
    const int error = errno;
    disarm();
    errno = error;
    if (error != EEXIST) return -1;
  }
  return -1;
}

// A folder with the sticky bit lets only the owners of a file (or of the
// folder) replace it.
bool mayReplaceIn(const std::string& folder, const struct stat& old) {
  struct stat dir;
  if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return true;
  const uid_t me = ::geteuid();
  return !(dir.st_mode & S_ISVTX) || me == 0 || old.st_uid == me || dir.st_uid == me;
}

// Closing the last descriptor of a large file frees its storage, which can
// take tens of milliseconds: a thread of its own does it.
void closeInBackground(int fd) {
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (...) {
    ::close(fd);
  }
}

// Writes the whole of the file `from` over the regular file `to` where it is,
// its size reserved first, and cuts `to` to that size once all is written.
bool copyOver(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st;
  const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  bool ok = out >= 0 && lockForWriting(out) && ::fstat(in, &st) == 0 &&
            reserve(out, static_cast<std::uint64_t>(st.st_size));
  struct stat target;
  ok = ok && ::fstat(out, &target) == 0 && S_ISREG(target.st_mode);
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::unique_ptr<char[]> buffer(ok ? new (std::nothrow) char[kChunk] : nullptr);
  ok = ok && buffer != nullptr;
  while (ok) {
    const long n = read(in, buffer.get(), static_cast<long>(kChunk));
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = writeAll(out, buffer.get(), static_cast<std::size_t>(n));
  }
  ok = ok && ::ftruncate(out, st.st_size) == 0;
  if (out >= 0 && ::close(out) != 0) ok = false;
  ::close(in);
  return ok;
}

// Swaps the two names: the new file takes the target's name and the old one
// the new file's, both whole at every moment. False where the system cannot.
bool exchange(const std::string& fresh, const std::string& target) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)fresh;
  (void)target;
  return false;
#endif
}

}  // namespace

Handle openForReading(const std::string& path, bool& regular) {
  int fd = openWithoutWaiting(path, O_RDONLY);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    fd = -1;
    errno = EISDIR;
  }
  regular = fd >= 0 && S_ISREG(st.st_mode);
  return fd;
}

Handle openForWriting(const std::string& path, bool& regular) {
  const int fd = openWithoutWaiting(path, O_WRONLY | O_CREAT);
  struct stat st;
  regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return fd;
}

long read(Handle file, char* buf, long cap) {
  for (;;) {
    const ssize_t n = ::read(file, buf, static_cast<std::size_t>(cap));
    if (n >= 0) return static_cast<long>(n);
    if (wouldBlock(errno))
      waitFor(file, POLLIN);
    else if (errno != EINTR)
      return -1;
  }
}

long readAt(Handle file, char* buf, long cap, std::int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(file, buf, static_cast<std::size_t>(cap), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

std::int64_t size(Handle file) {
  struct stat st;
  if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::int64_t position(Handle file) { return ::lseek(file, 0, SEEK_CUR); }

bool seek(Handle file, std::int64_t offset) {
  return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// Bytes given to the system in one call at most. A page-cache write of
// 2 MiB or more gets folios of a huge page, and in a virtual machine that
// returns freed memory to its host those cost the host's faults on each of
// their small pages: a 126 MB report took 0.44 s in 4 MiB writes and 0.04 s
// in 1 MiB ones.
constexpr std::size_t kMostBytesPerCall = std::size_t{1} << 20;

bool writeAll(Handle file, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(file, p, std::min(n, kMostBytesPerCall));
    if (k < 0) {
      if (errno == EINTR) continue;
      if (wouldBlock(errno)) {
        waitFor(file, POLLOUT);
        continue;
      }
      return false;
    }
    if (k == 0) return false;  // no progress: treat as a lost device
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool writeAllParts(Handle file, const Bytes* parts, std::size_t count) {
  constexpr std::size_t kMostParts = 64;
  iovec iov[kMostParts];
  std::size_t taken = 0;  // bytes of parts[0] already written
  while (count > 0) {
    if (parts[0].size == taken) {  // empty, or written: the next part
      ++parts;
      --count;
      taken = 0;
      continue;
    }
    // Up to kMostParts parts and kMostBytesPerCall bytes in one call.
    std::size_t used = 0, bytes = 0;
    for (std::size_t i = 0; i < count && used < kMostParts && bytes < kMostBytesPerCall; ++i) {
      const std::size_t from = i == 0 ? taken : 0;
      const std::size_t size = std::min(parts[i].size - from, kMostBytesPerCall - bytes);
      iov[used++] = iovec{const_cast<char*>(parts[i].data) + from, size};
      bytes += size;
    }
    const ssize_t k = ::writev(file, iov, static_cast<int>(used));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && wouldBlock(errno)) {
      waitFor(file, POLLOUT);
      continue;
    }
    if (k <= 0) return false;
    // A short write goes on from where it stopped.
    std::size_t done = static_cast<std::size_t>(k);
    while (done >= parts[0].size - taken) {
      done -= parts[0].size - taken;
      ++parts;
      --count;
      taken = 0;
      if (count == 0) return true;
    }
    taken += done;
  }
  return true;
}

std::string lastErrorText() { return std::strerror(errno); }

bool lastErrorIsClosedPipe() { return errno == EPIPE; }

bool reserve(Handle file, std::uint64_t bytes) {
  if (bytes == 0) return true;
  const int error = ::posix_fallocate(file, 0, static_cast<off_t>(bytes));
  errno = error;  // the reason lastErrorText() gives
  // A file system that keeps no reservations is written as before.
  return error == 0 || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

void preallocate(Handle file, std::uint64_t bytes) {
#if defined(__linux__)
  // fallocate itself, never posix_fallocate: where the file system has no
  // reservations, that one would write zeros into every block.
  const int saved = errno;
  if (bytes > 0) (void)::fallocate(file, 0, 0, static_cast<off_t>(bytes));
  errno = saved;
#else
  (void)file;
  (void)bytes;
#endif
}

bool lockForWriting(Handle file) {
  while (::flock(file, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
  }
  return true;
}

bool cutHere(Handle file) {
  const off_t end = ::lseek(file, 0, SEEK_CUR);
  return end >= 0 && ::ftruncate(file, end) == 0;
}

bool close(Handle file) { return ::close(file) == 0; }

Identity identify(const std::string& path) {
  Identity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    id.known = id.exists = true;
    id.device = S_ISCHR(st.st_mode);
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.node = static_cast<std::uint64_t>(st.st_ino);
    return id;
  }
  // A free name, perhaps at the end of a link: its folder and its name.
  std::string target;
  bool exists = false;
  int descriptor = -1;
  if (errno != ENOENT || !followLinks(path, target, exists, st, descriptor) || exists) return id;
  const std::string folder = folderOf(target);
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return id;
  id.known = true;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.node = static_cast<std::uint64_t>(st.st_ino);
  id.name = target.substr(folder.size());
  return id;
}

Identity identifyOpen(Handle file) {
  Identity id;
  struct stat st;
  if (::fstat(file, &st) != 0) return id;
  id.known = id.exists = true;
  id.device = S_ISCHR(st.st_mode);
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.node = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

int descriptorNamedBy(const std::string& path) {
  std::string target;
  bool exists = false;
  struct stat st;
  int descriptor = -1;
  return followLinks(path, target, exists, st, descriptor) ? descriptor : -1;
}

Handle openStandardOutput() { return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); }

bool removeFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0;
}

bool beginStandardOutput(Replacement& r) {
  r = Replacement();
  r.file = openStandardOutput();
  r.direct = true;
  return r.file >= 0;
}

bool beginReplacement(const std::string& path, Replacement& r) {
  r = Replacement();
  struct stat old;
  bool exists = false;
  int descriptor = -1;
  if (!followLinks(path, r.target, exists, old, descriptor)) return false;
  if (descriptor >= 0) {
    // One of the program's own streams: the report goes on where it is, after
    // what it holds already.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
    r.file = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    r.direct = true;
    return r.file >= 0;
  }
  if (exists && S_ISDIR(old.st_mode)) {
    errno = EISDIR;  // the reason a caller may show
    return false;
  }
  if (exists && !S_ISREG(old.st_mode)) {
    // A FIFO or a device has no whole to replace: it is written as it is.
    bool regular;
    r.file = openForWriting(r.target, regular);
    r.direct = true;
    return r.file >= 0;
  }
  if (exists && ::faccessat(AT_FDCWD, r.target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  r.existed = exists;
  const std::string folder = folderOf(r.target);
  if (!exists || mayReplaceIn(folder, old)) {
    r.file = createBeside(r.target, exists, old, r.temporary);
    if (r.file >= 0) return true;
    r.temporary.clear();
    // A folder that takes no new file can still hold an old file that may
    // be written: that one is written over where it is.
    if (!exists || (errno != EACCES && errno != EPERM)) return false;
  }
  r.file = openWithoutWaiting(r.target, O_WRONLY);
  r.direct = true;
  r.inPlace = r.file >= 0;
  return r.file >= 0;
}

bool finishReplacement(Replacement& r) {
  if (r.file < 0) return false;
  const int fd = r.file;
  r.file = kNoFile;
  // Written over in place: the old text past the new end goes only now.
  const bool cut = !r.inPlace || cutHere(fd);
  const bool closed = ::close(fd) == 0 && cut;
  if (r.direct) return closed;
  if (closed && r.existed && exchange(r.temporary, r.target)) {
    // The old file has the new file's name now. Whatever else came back (a
    // directory put in place of the old file meanwhile) is never hidden
    // under that name: it gets its own name back.
    struct stat back;
    if (::lstat(r.temporary.c_str(), &back) == 0 && !S_ISREG(back.st_mode)) {
      exchange(r.temporary, r.target);
      ::unlink(r.temporary.c_str());
      disarm();
      r.temporary.clear();
      r.refused = true;
      return false;
    }
    // A descriptor kept open lets the name go at once and the storage later.
    const int old = ::open(r.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::unlink(r.temporary.c_str());
    disarm();
    r.temporary.clear();
    if (old >= 0) closeInBackground(old);
    return true;
  }
  bool placed = closed && ::rename(r.temporary.c_str(), r.target.c_str()) == 0;
  const int error = errno;
  if (closed && !placed) {
    struct stat now;
    if (::lstat(r.target.c_str(), &now) == 0 && S_ISDIR(now.st_mode)) {
      r.refused = true;  // a directory took the name meanwhile
    } else if (error == EBUSY && r.existed) {
      // A name that cannot be replaced (a file mounted on its own, as a
      // container's volume): the old file is written over where it is.
      placed = copyOver(r.temporary, r.target);
    }
  }
  ::unlink(r.temporary.c_str());
  disarm();
  r.temporary.clear();
  return placed;
}

void abandonReplacement(Replacement& r) {
  if (r.file >= 0) ::close(r.file);
  r.file = kNoFile;
  if (!r.direct && !r.temporary.empty()) {
    ::unlink(r.temporary.c_str());
    disarm();
  }
  r.temporary.clear();
}

void removeUnfinishedFiles() {
  if (g_armed.load()) ::unlink(g_unfinished);
}

}  // namespace files
