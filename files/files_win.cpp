// The file seam on Windows.
//
// Paths are UTF-8 here and reach the system as UTF-16, so that any name
// works whatever the system's code page. A Handle holds a file handle in the
// 32 bits that Windows handles fit in; 0, 1 and 2, which no kernel handle
// takes, stand for the standard input, output and error.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "files/files.h"

namespace files {

namespace {

HANDLE osHandle(Handle file) {
  switch (file) {
    case 0:
      return GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return GetStdHandle(STD_ERROR_HANDLE);
    default:
      return LongToHandle(file);
  }
}

Handle ours(HANDLE h) { return h == INVALID_HANDLE_VALUE ? kNoFile : HandleToLong(h); }

// The UTF-16 form of a UTF-8 path; empty when it is not UTF-8 or holds a
// NUL (the name would be cut short there).
std::wstring widePath(const std::string& path) {
  if (path.empty() || path.size() > 0x7FFFFFFF || path.find('\0') != std::string::npos) return {};
  const int size = static_cast<int>(path.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), n);
  return wide;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openWide(const std::wstring& path, DWORD access, DWORD disposition) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool onDisk(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

// "dir\" for "dir\name" or "dir/name", "" for a name without a folder.
std::wstring folderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A symbolic link or junction is followed to the file it leads to, which is
// the one replaced; anything else is its own target.
std::wstring finalTarget(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return path;
  HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring target(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), 0);
  if (n >= target.size()) {
    target.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), 0);
  }
  CloseHandle(h);
  if (n == 0 || n >= target.size()) return path;
  target.resize(n);
  return target;
}

// The name of the new file not yet in place, for the console's handler of
// Ctrl+C: set before the file is created, so that no moment leaves a file
// unnamed here.
wchar_t g_unfinished[32768];
std::atomic<bool> g_armed{false};

bool arm(const std::wstring& name) {
  if (name.size() >= sizeof g_unfinished / sizeof g_unfinished[0]) return false;
  g_armed.store(false);
  std::memcpy(g_unfinished, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  g_armed.store(true);
  return true;
}

void disarm() { g_armed.store(false); }

// A name unlikely to be taken: the process, the time and a counter mixed.
std::wstring uniqueSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::uint64_t z = static_cast<std::uint64_t>(now.QuadPart) ^
                    (static_cast<std::uint64_t>(GetCurrentProcessId()) << 42) ^
                    (++counter * 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring s(12, L'0');
  for (wchar_t& c : s) {
    c = kHex[z & 15];
    z >>= 4;
  }
  return s;
}

// Creates the new file beside `target`; INVALID_HANDLE_VALUE with the
// system's error when the folder takes none.
HANDLE createBeside(const std::wstring& target, std::wstring& name) {
  std::wstring base = target.substr(folderOf(target).size());
  if (base.size() > 200) base.resize(200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folderOf(target) + L"." + base + L"." + uniqueSuffix() + L"~";
    if (!arm(name)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h =
        CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD error = GetLastError();
    disarm();
    SetLastError(error);
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// The UTF-8 form of a UTF-16 name, kept in the Replacement.
std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

Handle openForReading(const std::string& path, bool& regular) {
  // A folder opens only with backup semantics: it is refused here.
  HANDLE h = openWide(widePath(path), GENERIC_READ, OPEN_EXISTING);
  regular = h != INVALID_HANDLE_VALUE && onDisk(h);
  return ours(h);
}

Handle openForWriting(const std::string& path, bool& regular) {
  HANDLE h = openWide(widePath(path), GENERIC_WRITE, OPEN_ALWAYS);
  regular = h != INVALID_HANDLE_VALUE && onDisk(h);
  return ours(h);
}

// A pipe whose writer has gone ends the input.
long read(Handle file, char* buf, long cap) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<long>(cap, 1L << 30));
  if (ReadFile(osHandle(file), buf, want, &got, nullptr)) return static_cast<long>(got);
  const DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

long readAt(Handle file, char* buf, long cap, std::int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<long>(cap, 1L << 30));
  if (ReadFile(osHandle(file), buf, want, &got, &at)) return static_cast<long>(got);
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::int64_t size(Handle file) {
  const HANDLE h = osHandle(file);
  LARGE_INTEGER bytes = {};
  if (!onDisk(h) || !GetFileSizeEx(h, &bytes)) return -1;
  return bytes.QuadPart;
}

std::int64_t position(Handle file) {
  LARGE_INTEGER zero = {}, now = {};
  if (!SetFilePointerEx(osHandle(file), zero, &now, FILE_CURRENT)) return -1;
  return now.QuadPart;
}

bool seek(Handle file, std::int64_t offset) {
  LARGE_INTEGER to = {};
  to.QuadPart = offset;
  return SetFilePointerEx(osHandle(file), to, nullptr, FILE_BEGIN) != FALSE;
}

bool writeAll(Handle file, const char* p, std::size_t n) {
  const HANDLE h = osHandle(file);
  while (n > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}

// Small parts are gathered into one buffer, large ones written as they are.
bool writeAllParts(Handle file, const Bytes* parts, std::size_t count) {
  constexpr std::size_t kGather = 1 << 16;
  static thread_local char gathered[kGather];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes& part = parts[i];
    if (used + part.size > kGather) {
      if (used > 0 && !writeAll(file, gathered, used)) return false;
      used = 0;
    }
    if (part.size >= kGather) {
      if (!writeAll(file, part.data, part.size)) return false;
      continue;
    }
    std::memcpy(gathered + used, part.data, part.size);
    used += part.size;
  }
  return used == 0 || writeAll(file, gathered, used);
}

std::string lastErrorText() {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.' ||
                           wide.back() == L' '))
    wide.pop_back();
  if (wide.empty()) return "system error " + std::to_string(error);
  return narrow(wide);
}

bool lastErrorIsClosedPipe() {
  const DWORD error = GetLastError();
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

bool cutHere(Handle file) { return SetEndOfFile(osHandle(file)) != FALSE; }

// Clusters for the first `bytes` bytes, the file's length unchanged.
bool reserve(Handle file, std::uint64_t bytes) {
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
  if (SetFileInformationByHandle(osHandle(file), FileAllocationInfo, &info, sizeof info))
    return true;
  const DWORD error = GetLastError();
  return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL;
}

// Allocation ahead is not known to speed up writes here.
void preallocate(Handle file, std::uint64_t bytes) {
  (void)file;
  (void)bytes;
}

bool lockForWriting(Handle file) {
  OVERLAPPED whole{};
  if (LockFileEx(osHandle(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    return true;
  return GetLastError() == ERROR_NOT_SUPPORTED || GetLastError() == ERROR_INVALID_FUNCTION;
}

bool close(Handle file) { return CloseHandle(osHandle(file)) != FALSE; }

namespace {

Identity identityOf(HANDLE h) {
  Identity id;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return id;
  id.known = id.exists = true;
  id.volume = info.dwVolumeSerialNumber;
  id.node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

}  // namespace

Identity identify(const std::string& path) {
  const std::wstring wide = widePath(path);
  if (wide.empty()) return Identity();
  const HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    Identity id = identityOf(h);
    if (!id.known) id.device = !onDisk(h);  // NUL, CON: shared by any output
    id.known = true;
    id.exists = true;
    CloseHandle(h);
    return id;
  }
  // A free name: its full path, in one case, is what tells two apart.
  Identity id;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return id;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return id;
  full.resize(n);
  // Kernel32's case mapping: the program imports no other system DLL.
  std::wstring lower(n, L'\0');
  const int m = LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, full.data(), static_cast<int>(n),
                             lower.data(), static_cast<int>(n));
  if (m != static_cast<int>(n)) return id;
  id.known = true;
  id.name = narrow(lower);
  return id;
}

Identity identifyOpen(Handle file) { return identityOf(osHandle(file)); }

// Windows names no descriptor by a path.
int descriptorNamedBy(const std::string&) { return -1; }

Handle openStandardOutput() {
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return kNoFile;
  return ours(copy);
}

bool removeFile(const std::string& path) {
  const std::wstring wide = widePath(path);
  return !wide.empty() && DeleteFileW(wide.c_str()) != FALSE;
}

bool beginStandardOutput(Replacement& r) {
  r = Replacement();
  r.file = openStandardOutput();
  r.direct = true;
  return r.file != kNoFile;
}

bool beginReplacement(const std::string& path, Replacement& r) {
  r = Replacement();
  const std::wstring wide = widePath(path);
  if (wide.empty()) return false;
  const std::wstring target = finalTarget(wide);
  r.target = narrow(target);
  // A read-only file is not replaced. Opening the old file for writing,
  // without changing it, tells whether it may be written otherwise: a
  // folder, a file another program holds, a missing folder all refuse. A
  // file another program holds open without letting it be deleted (even
  // one it shares for reading and writing) cannot be replaced either.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
  HANDLE old = openWide(target, GENERIC_WRITE | DELETE, OPEN_EXISTING);
  if (old == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) return false;
  if (old == INVALID_HANDLE_VALUE) old = openWide(target, GENERIC_WRITE, OPEN_EXISTING);
  if (old == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  } else if (!onDisk(old)) {
    // A device or a pipe has no whole to replace: it is written as it is.
    r.file = ours(old);
    r.direct = true;
    return true;
  } else {
    CloseHandle(old);
    r.existed = true;
  }
  std::wstring temporary;
  HANDLE fresh = createBeside(target, temporary);
  if (fresh != INVALID_HANDLE_VALUE) {
    r.file = ours(fresh);
    r.temporary = narrow(temporary);
    return true;
  }
  // A folder that takes no new file can still hold an old file that may be
  // written: that one is written over where it is.
  if (!r.existed || GetLastError() != ERROR_ACCESS_DENIED) return false;
  r.file = ours(openWide(target, GENERIC_WRITE, OPEN_EXISTING));
  r.direct = true;
  r.inPlace = r.file != kNoFile;
  return r.file != kNoFile;
}

bool finishReplacement(Replacement& r) {
  if (r.file == kNoFile) return false;
  // Written over in place: the old text past the new end goes only now.
  const bool cut = !r.inPlace || cutHere(r.file);
  const bool closed = close(r.file) && cut;
  r.file = kNoFile;
  if (r.direct) return closed;
  const std::wstring temporary = widePath(r.temporary);
  const std::wstring target = widePath(r.target);
  const bool placed = closed && MoveFileExW(temporary.c_str(), target.c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  // Taken meanwhile by another program that lets nobody replace it, or by a
  // folder: the name may not be replaced.
  if (!placed && closed) {
    const DWORD error = GetLastError();
    const DWORD now = GetFileAttributesW(target.c_str());
    r.refused = error == ERROR_SHARING_VIOLATION ||
                (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY));
  }
  if (!placed) DeleteFileW(temporary.c_str());
  disarm();
  r.temporary.clear();
  return placed;
}

void abandonReplacement(Replacement& r) {
  if (r.file != kNoFile) close(r.file);
  r.file = kNoFile;
  if (!r.direct && !r.temporary.empty()) {
    DeleteFileW(widePath(r.temporary).c_str());
    disarm();
  }
  r.temporary.clear();
}

void removeUnfinishedFiles() {
  if (g_armed.load()) DeleteFileW(g_unfinished);
}

}  // namespace files
