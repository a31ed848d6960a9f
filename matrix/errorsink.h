// Where the matrix library's error lines go: to standard error unless a
// program installs a sink of its own.
//
//   tmatrix::setErrorSink([](int number, std::string_view line) {
//     log(number, line);              // "TMatrix ERROR: #4", say
//   });
//   ...
//   tmatrix::setErrorSink(nullptr);   // back to standard error
#pragma once

#include <cstdint>
#include <string_view>
#include <version>

// std::function alone where the standard library has it apart: the rest of
// <functional> would double the compile time of a program that includes us.
#if defined(__GLIBCXX__) && __has_include(<bits/std_function.h>)
#include <bits/std_function.h>
#else
#include <functional>
#endif

namespace tmatrix {

// Takes one line of the library: `number` is the error number (1 ... 28),
// or 0 for the out-of-memory line; `line` is its text without a line end
// (the out-of-memory line is in code page 866). Called on the thread of the
// member that reports, perhaps on several threads at once; it must not
// throw (the program would end).
using ErrorSink = std::function<void(int number, std::string_view line)>;

// Installs `sink` for every line reported from now on, in the whole
// process; an empty sink (nullptr) brings back standard error. Returns the
// sink it replaces (empty: standard error was in use).
ErrorSink setErrorSink(ErrorSink sink);

// A sink that writes each line and a line end to numtext::standardOutput(),
// the program's console, one whole line at a time.
void writeToStandardOutput(int number, std::string_view line) noexcept;

// Writes "TMatrix ERROR: #<number>" to the sink, or as one whole line to
// standard error.
void reportError(std::int16_t number) noexcept;

// Writes a line of the library that carries no number (the out-of-memory
// line) in the same way.
void reportLine(const char* line) noexcept;

}  // namespace tmatrix
