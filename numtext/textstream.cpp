// Stream plumbing: file descriptor ends, the buffered text streams, the
// text-mode file streams and the process's standard streams.
#include "numtext/textstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "numtext/numform.h"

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

bool isWhitespace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

long FdSource::read(char* buf, long cap) { return readRetrying(fd_, buf, cap); }

bool FdSink::write(const char* p, std::size_t n) { return writeAll(fd_, p, n); }

// ---------------------------------------------------------------------------
// TextIn

bool TextIn::refill() {
  if (source_ == nullptr) return false;
  if (tie_ != nullptr) tie_->flush();
  long n;
  if (pending_) {
    pending_ = false;
    n = pendingResult_;
  } else {
    n = source_->read(buffer_, static_cast<long>(kBufferSize - 1));
  }
  ahead_.reset();
  aheadBase_ = nullptr;
  aheadSize_ = 0;
  if (n < 0) {
    setstate(kBad | kFail);
    return false;
  }
  next_ = buffer_;
  end_ = buffer_ + n;
  buffer_[n] = '\0';  // the sentinel
  return n > 0;
}

void TextIn::discardInput() {
  buffer_[0] = '\0';
  next_ = end_ = buffer_;
  ahead_.reset();
  aheadBase_ = nullptr;
  aheadSize_ = 0;
  pending_ = false;
}

bool TextIn::readAhead(std::size_t bytes) {
  std::size_t have = static_cast<std::size_t>(end_ - next_);
  if (have >= bytes) return true;
  if (source_ == nullptr || !source_->readsAhead()) return false;
  if (tie_ != nullptr) tie_->flush();
  // The bytes kept end where an aligned read can follow them.
  const std::size_t pad = (kReadAlign - have % kReadAlign) % kReadAlign;
  const std::size_t need = kReadAlign + bytes + 1;
  if (aheadSize_ < need) {
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[need + kReadAlign]);
    if (!fresh) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(fresh.get());
    char* const base = fresh.get() + (kReadAlign - address % kReadAlign) % kReadAlign;
    std::memcpy(base + pad, next_, have);
    ahead_ = std::move(fresh);
    aheadBase_ = base;
    aheadSize_ = need;
  } else {
    std::memmove(aheadBase_ + pad, next_, have);
  }
  char* const block = aheadBase_ + pad;
  while (have < bytes && !pending_) {
    const long cap = static_cast<long>(std::min<std::size_t>(bytes - have, 1u << 30));
    const long n = source_->read(block + have, cap);
    if (n <= 0) {
      pending_ = true;
      pendingResult_ = n < 0 ? -1 : 0;
    } else {
      have += static_cast<std::size_t>(n);
    }
  }
  block[have] = '\0';  // the sentinel
  next_ = block;
  end_ = block + have;
  return true;
}

bool TextIn::skipWhitespace() {
  for (;;) {
    const char* p = next_;
    while (p != end_ && isWhitespace(static_cast<unsigned char>(*p))) ++p;
    next_ = p;
    if (p != end_) return true;
    if (!refill()) {
      setstate(bad() ? kFail : kEof | kFail);  // a device error is not an end
      return false;
    }
  }
}

void TextIn::discardBufferedLine() {
  const char* lf = static_cast<const char*>(std::memchr(next_, '\n', end_ - next_));
  next_ = lf != nullptr ? lf + 1 : end_;
}

// ---------------------------------------------------------------------------
// TextOut

TextOut::~TextOut() { flush(); }

void TextOut::flush() {
  if (used_ == 0) return;
  std::size_t n = used_;
  used_ = 0;
  if (fail()) return;
  if (sink_ == nullptr || !sink_->write(buffer_, n)) setstate(kBad | kFail);
}

void TextOut::write(const char* p, std::size_t n) {
  if (fail()) return;
  if (n <= kBufferSize - used_) {
    std::memcpy(buffer_ + used_, p, n);
    used_ += n;
    return;
  }
  flush();
  if (fail()) return;
  if (n < kBufferSize) {
    std::memcpy(buffer_, p, n);
    used_ = n;
  } else if (sink_ == nullptr || !sink_->write(p, n)) {
    setstate(kBad | kFail);
  }
}

void TextOut::writeAsciiLines(const char* p, std::size_t n) {
  flush();
  if (fail()) return;
  if (sink_ == nullptr || !sink_->writeAsciiLines(p, n)) setstate(kBad | kFail);
}

void TextOut::writeField(const char* text, std::size_t n) {
  if (width_ > 0 && static_cast<std::size_t>(width_) > n) {
    static constexpr char kBlanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    std::size_t fill = static_cast<std::size_t>(width_) - n;
    while (fill > 0) {
      std::size_t chunk = std::min(fill, sizeof kBlanks);
      write(kBlanks, chunk);
      fill -= chunk;
    }
  }
  width_ = 0;
  write(text, n);
}

// Number texts are short: with room in the buffer, blanks and text go in as
// two fixed-size copies (the bytes past the field are overwritten later).
void TextOut::writeNumber(const char* text, std::size_t n) {
  static_assert(kNumberBuffer == kMaxNumberText);
  std::size_t w = width_ > 0 ? static_cast<std::size_t>(width_) : 0;
  if (w > kNumberBuffer || kBufferSize - used_ < 2 * kNumberBuffer || fail()) {
    writeField(text, n);
    return;
  }
  width_ = 0;
  std::size_t fill = w > n ? w - n : 0;
  char* p = buffer_ + used_;
  std::memset(p, ' ', kNumberBuffer);
  std::memcpy(p + fill, text, kNumberBuffer);
  used_ += fill + n;
}

TextOut& TextOut::operator<<(double x) {
  if (width_ <= static_cast<int>(kNumberBuffer) && kBufferSize - used_ >= 2 * kNumberBuffer &&
      !fail()) {
    // Formatted in place, fill included.
    used_ += formatDoubleField(x, showpoint_, width_, buffer_ + used_);
    width_ = 0;
    return *this;
  }
  char text[kNumberBuffer];
  writeNumber(text, formatDouble(x, showpoint_, text));
  return *this;
}

TextOut& TextOut::operator<<(long long n) {
  char text[kNumberBuffer];
  writeNumber(text, formatInteger(n, text));
  return *this;
}

TextOut& TextOut::operator<<(const char* s) {
  writeField(s, std::strlen(s));
  return *this;
}

TextOut& TextOut::operator<<(const std::string& s) {
  writeField(s.data(), s.size());
  return *this;
}

TextOut& TextOut::operator<<(char c) {
  write(&c, 1);
  return *this;
}

TextOut& endl(TextOut& out) {
  out << '\n';
  out.flush();
  return out;
}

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

// ---------------------------------------------------------------------------
// Standard streams

TextOut& standardOutput() {
  static FdSink sink(1);
  static TextOut out(&sink);
  return out;
}

TextIn& standardInput() {
  // The output is made first so that it outlives the input tied to it.
  static TextIn& in = []() -> TextIn& {
    TextOut& out = standardOutput();
    static FdSource source(0);
    static TextIn stream(&source);
    stream.tie(&out);
    return stream;
  }();
  return in;
}

}  // namespace numtext
