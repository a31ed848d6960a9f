// The text streams' devices on POSIX: file descriptor ends and the
// text-mode file streams.
#include "numtext/textstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace numtext {

namespace {

// read(2) that retries when a signal interrupts it.
long readRetrying(int fd, char* buf, long cap) {
  for (;;) {
    ssize_t n = ::read(fd, buf, static_cast<std::size_t>(cap));
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

// write(2) of all n bytes, retrying after signals and short writes.
bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (k == 0) return false;  // no progress: treat as a lost device
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Opens without blocking on a FIFO that has no peer (a report FIFO without a
// reader then fails at once; a data FIFO without a writer reads as empty),
// then reads and writes block as usual.
int openWithoutWaiting(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

long FdSource::read(char* buf, long cap) { return readRetrying(fd_, buf, cap); }

bool FdSink::write(const char* p, std::size_t n) { return writeAll(fd_, p, n); }

// ---------------------------------------------------------------------------
// Text-mode files

bool TextFileIn::open(const std::string& path) {
  close();
  discardInput();  // nothing of an earlier file stays buffered
  int fd = openWithoutWaiting(path, O_RDONLY);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    setstate(kFail);
    return false;
  }
  source_.fd = fd;
  source_.regular = S_ISREG(st.st_mode);
  clear();
  return true;
}

void TextFileIn::close() {
  if (source_.fd >= 0) ::close(source_.fd);
  source_.fd = -1;
  source_.regular = false;
  source_.ended = false;
}

// Drops carriage returns; a Ctrl+Z byte ends the text for good.
long TextFileIn::TextModeSource::read(char* buf, long cap) {
  while (fd >= 0 && !ended) {
    long n = readRetrying(fd, buf, cap);
    if (n <= 0) return n;
    if (const void* z = std::memchr(buf, 0x1A, static_cast<std::size_t>(n))) {
      n = static_cast<const char*>(z) - buf;
      ended = true;
    }
    // Most files have no carriage return: one vector search tells.
    char* cr = static_cast<char*>(std::memchr(buf, '\r', static_cast<std::size_t>(n)));
    if (cr == nullptr) return n;
    char* out = std::remove(cr, buf + n, '\r');
    if (out != buf) return out - buf;
  }
  return fd >= 0 ? 0 : -1;
}

bool TextFileOut::open(const std::string& path) {
  close();
  clear();
  int fd = openWithoutWaiting(path, O_WRONLY | O_CREAT);
  if (fd < 0) {
    setstate(kFail);
    return false;
  }
  struct stat st;
  sink_.fd = fd;
  sink_.regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return true;
}

bool TextFileOut::close() {
  if (sink_.fd < 0) return false;
  flush();
  bool ok = !bad();
  // The old text is written over, then cut where the new text ends.
  if (sink_.regular) {
    const off_t end = ::lseek(sink_.fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(sink_.fd, end) != 0) {
      ok = false;
      setstate(kBad | kFail);
    }
  }
  if (::close(sink_.fd) != 0) {
    ok = false;
    setstate(kBad | kFail);
  }
  sink_.fd = -1;
  return ok;
}

bool TextFileOut::TextModeSink::writeAsciiLines(const char* p, std::size_t n) {
  return fd >= 0 && writeAll(fd, p, n);
}

// Stores each newline as carriage return and line feed.
bool TextFileOut::TextModeSink::write(const char* p, std::size_t n) {
  if (fd < 0) return false;
  // Runs between newlines are copied whole; each newline becomes CR LF.
  char converted[1 << 16];
  std::size_t used = 0;
  auto drain = [&] {
    const bool ok = writeAll(fd, converted, used);
    used = 0;
    return ok;
  };
  for (const char* end = p + n; p != end;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    std::size_t run = static_cast<std::size_t>((nl ? nl : end) - p);
    if (used + run + 2 > sizeof converted) {
      if (!drain()) return false;
      if (run + 2 > sizeof converted) {  // longer than the buffer: as it is
        if (!writeAll(fd, p, run)) return false;
        p += run;
        run = 0;
      }
    }
    std::memcpy(converted + used, p, run);
    used += run;
    p += run;
    if (nl) {
      converted[used++] = '\r';
      converted[used++] = '\n';
      ++p;
    }
  }
  return drain();
}

}  // namespace numtext
