// The text streams on Windows: the standard handles, the buffered text
// streams, and the text-mode file streams through wide-character paths.
//
// A path is UTF-8 here and reaches the system as UTF-16, so any name works
// whatever the system's code page. A stream's `fd` holds its file handle in
// the 32 bits that Windows handles fit in.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "numtext/numform.h"
#include "numtext/textstream.h"

namespace numtext {

namespace {

HANDLE handleOf(int fd) { return LongToHandle(fd); }
int fdOf(HANDLE h) { return HandleToLong(h); }

// Descriptors 0, 1 and 2 name the process's standard handles.
HANDLE standardHandle(int fd) {
  switch (fd) {
    case 0:
      return GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return GetStdHandle(STD_ERROR_HANDLE);
    default:
      return INVALID_HANDLE_VALUE;
  }
}

// Reads what is there, up to `cap` bytes: 0 at the end of input (a pipe
// whose writer has gone ends so), -1 when the device failed.
long readHandle(HANDLE h, char* buf, long cap) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<long>(cap, 1L << 30));
  if (ReadFile(h, buf, want, &got, nullptr)) return static_cast<long>(got);
  const DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

// Writes all n bytes; false when the device failed or took nothing.
bool writeHandle(HANDLE h, const char* p, std::size_t n) {
  while (n > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}

// The UTF-16 form of a UTF-8 path; empty when it is not UTF-8.
std::wstring widePath(const std::string& path) {
  if (path.empty() || path.size() > 0x7FFFFFFF) return {};
  const int size = static_cast<int>(path.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), n);
  // A NUL inside the name would cut it short: such a name opens nothing.
  if (wide.find(L'\0') != std::wstring::npos) return {};
  return wide;
}

bool onDisk(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

bool isWhitespace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

long FdSource::read(char* buf, long cap) { return readHandle(standardHandle(fd_), buf, cap); }

bool FdSink::write(const char* p, std::size_t n) { return writeHandle(standardHandle(fd_), p, n); }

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
  const std::wstring wide = widePath(path);
  // A folder does not open without backup semantics: it is no data file.
  HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileW(wide.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setstate(kFail);
    return false;
  }
  source_.fd = fdOf(h);
  source_.regular = onDisk(h);
  clear();
  return true;
}

void TextFileIn::close() {
  if (source_.fd >= 0) CloseHandle(handleOf(source_.fd));
  source_.fd = -1;
  source_.regular = false;
  source_.ended = false;
}

// Drops carriage returns; a Ctrl+Z byte ends the text for good.
long TextFileIn::TextModeSource::read(char* buf, long cap) {
  while (fd >= 0 && !ended) {
    long n = readHandle(handleOf(fd), buf, cap);
    if (n <= 0) return n;
    if (const void* z = std::memchr(buf, 0x1A, static_cast<std::size_t>(n))) {
      n = static_cast<const char*>(z) - buf;
      ended = true;
    }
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
  const std::wstring wide = widePath(path);
  HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setstate(kFail);
    return false;
  }
  sink_.fd = fdOf(h);
  sink_.regular = onDisk(h);
  return true;
}

bool TextFileOut::close() {
  if (sink_.fd < 0) return false;
  flush();
  bool ok = !bad();
  HANDLE h = handleOf(sink_.fd);
  // The old text is written over, then cut where the new text ends.
  if (sink_.regular && !SetEndOfFile(h)) {
    ok = false;
    setstate(kBad | kFail);
  }
  if (!CloseHandle(h)) {
    ok = false;
    setstate(kBad | kFail);
  }
  sink_.fd = -1;
  return ok;
}

bool TextFileOut::TextModeSink::writeAsciiLines(const char* p, std::size_t n) {
  return fd >= 0 && writeHandle(handleOf(fd), p, n);
}

// Stores each newline as carriage return and line feed.
bool TextFileOut::TextModeSink::write(const char* p, std::size_t n) {
  if (fd < 0) return false;
  const HANDLE h = handleOf(fd);
  // Runs between newlines are copied whole; each newline becomes CR LF.
  char converted[1 << 16];
  std::size_t used = 0;
  auto drain = [&] {
    const bool ok = writeHandle(h, converted, used);
    used = 0;
    return ok;
  };
  for (const char* end = p + n; p != end;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    std::size_t run = static_cast<std::size_t>((nl ? nl : end) - p);
    if (used + run + 2 > sizeof converted) {
      if (!drain()) return false;
      if (run + 2 > sizeof converted) {  // longer than the buffer: as it is
        if (!writeHandle(h, p, run)) return false;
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
