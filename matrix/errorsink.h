// Where the matrix library's error lines go: to numtext::standardOutput()
// unless a program installs a sink of its own.
//
//   tmatrix::setErrorSink([](int number, std::string_view line) {
//     std::cerr << line << '\n';      // "TMatrix ERROR: #4", say
//   });
//   ...
//   tmatrix::setErrorSink(nullptr);   // back to standard output
#pragma once

#include <atomic>
#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "numtext/textstream.h"

namespace tmatrix {

// Takes one line of the library: `number` is the error number (1 ... 28),
// or 0 for the out-of-memory line; `line` is the text that would have gone
// to standard output, without its line end (the out-of-memory line is in
// code page 866). Called on the thread of the member that reports, perhaps
// on several threads at once; it must not throw (the program would end).
using ErrorSink = std::function<void(int number, std::string_view line)>;

namespace detail {

// The sink is held by a shared pointer: a report copies the pointer (which
// cannot fail) and calls the sink outside the lock, so a sink may itself
// install another.
struct ErrorSinkSlot {
  std::mutex lock;
  std::shared_ptr<const ErrorSink> sink;
  std::atomic<bool> installed{false};
};
inline ErrorSinkSlot& errorSinkSlot() {
  static ErrorSinkSlot slot;
  return slot;
}

// The installed sink, or null.
inline std::shared_ptr<const ErrorSink> installedErrorSink() noexcept {
  ErrorSinkSlot& slot = errorSinkSlot();
  if (!slot.installed.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> hold(slot.lock);
  return slot.sink;
}

}  // namespace detail

// Installs `sink` for every line reported from now on, in the whole
// process; an empty sink (nullptr) brings back standard output. Returns the
// sink it replaces (empty: standard output was in use).
inline ErrorSink setErrorSink(ErrorSink sink) {
  std::shared_ptr<const ErrorSink> fresh;
  if (sink) fresh = std::make_shared<const ErrorSink>(std::move(sink));
  detail::ErrorSinkSlot& slot = detail::errorSinkSlot();
  std::shared_ptr<const ErrorSink> old;
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    old = std::exchange(slot.sink, std::move(fresh));
    slot.installed.store(slot.sink != nullptr, std::memory_order_release);
  }
  return old ? *old : ErrorSink();
}

// Writes "TMatrix ERROR: #<number>" and a line end, to the sink or to
// standard output.
inline void reportError(std::int16_t number) noexcept {
  if (const auto sink = detail::installedErrorSink()) {
    static constexpr std::string_view kPrefix = "TMatrix ERROR: #";
    char text[kPrefix.size() + 8];
    kPrefix.copy(text, kPrefix.size());
    char* const end = std::to_chars(text + kPrefix.size(), text + sizeof text, number).ptr;
    (*sink)(number, std::string_view(text, static_cast<std::size_t>(end - text)));
    return;
  }
  numtext::standardOutput() << "TMatrix ERROR: #" << static_cast<int>(number) << numtext::endl;
}

// Writes a line of the library that carries no number (the out-of-memory
// line), to the sink or to standard output.
inline void reportLine(const char* line) noexcept {
  if (const auto sink = detail::installedErrorSink()) {
    (*sink)(0, std::string_view(line));
    return;
  }
  numtext::standardOutput() << line << numtext::endl;
}

}  // namespace tmatrix
