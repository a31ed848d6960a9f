// The text streams' devices on Windows: the standard handles and the
// text-mode file streams through wide-character paths.
//
// A path is UTF-8 here and reaches the system as UTF-16, so any name works
// whatever the system's code page. A stream's `fd` holds its file handle in
// the 32 bits that Windows handles fit in.
#include <windows.h>

#include <algorithm>
#include <cstring>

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

}  // namespace

long FdSource::read(char* buf, long cap) { return readHandle(standardHandle(fd_), buf, cap); }

bool FdSink::write(const char* p, std::size_t n) { return writeHandle(standardHandle(fd_), p, n); }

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

}  // namespace numtext
