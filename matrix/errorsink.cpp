#include "matrix/errorsink.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "numtext/textstream.h"

namespace tmatrix {

namespace {

// The sink is held by a shared pointer: a report copies the pointer (which
// cannot fail) and calls the sink outside the lock, so a sink may itself
// install another.
struct ErrorSinkSlot {
  std::mutex lock;
  std::shared_ptr<const ErrorSink> sink;
  std::atomic<bool> installed{false};
};
ErrorSinkSlot& errorSinkSlot() {
  static ErrorSinkSlot slot;
  return slot;
}

// The installed sink, or null.
std::shared_ptr<const ErrorSink> installedErrorSink() noexcept {
  ErrorSinkSlot& slot = errorSinkSlot();
  if (!slot.installed.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> hold(slot.lock);
  return slot.sink;
}

// The longest line the library writes, with its line end.
constexpr std::size_t kMostLine = 64;

// One call of stdio, which holds the stream's lock for it: the line is
// whole and alone among every other thread's output there.
void writeToStandardError(std::string_view line) noexcept {
  char text[kMostLine + 1];
  const std::size_t n = std::min(line.size(), kMostLine);
  std::memcpy(text, line.data(), n);
  text[n] = '\n';
  std::fwrite(text, 1, n + 1, stderr);
}

void report(int number, std::string_view line) noexcept {
  if (const auto sink = installedErrorSink())
    (*sink)(number, line);
  else
    writeToStandardError(line);
}

}  // namespace

ErrorSink setErrorSink(ErrorSink sink) {
  std::shared_ptr<const ErrorSink> fresh;
  if (sink) fresh = std::make_shared<const ErrorSink>(std::move(sink));
  ErrorSinkSlot& slot = errorSinkSlot();
  std::shared_ptr<const ErrorSink> old;
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    old = std::exchange(slot.sink, std::move(fresh));
    slot.installed.store(slot.sink != nullptr, std::memory_order_release);
  }
  return old ? *old : ErrorSink();
}

void writeToStandardOutput(int, std::string_view line) noexcept {
  char text[kMostLine + 1];
  const std::size_t n = std::min(line.size(), kMostLine);
  std::memcpy(text, line.data(), n);
  text[n] = '\0';
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  numtext::standardOutput() << text << numtext::endl;
}

void reportError(std::int16_t number) noexcept {
  static constexpr std::string_view kPrefix = "TMatrix ERROR: #";
  char text[kPrefix.size() + 8];
  kPrefix.copy(text, kPrefix.size());
  char* const end = std::to_chars(text + kPrefix.size(), text + sizeof text, number).ptr;
  report(number, std::string_view(text, static_cast<std::size_t>(end - text)));
}

void reportLine(const char* line) noexcept { report(0, line); }

}  // namespace tmatrix
