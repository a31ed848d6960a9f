// Shared helpers of the matrix tests: the console captured so that every
// error line can be asserted, and matrices built from and compared as rows.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "matrix/matrix6.h"
#include "numtext/memorystream.h"
#include "numtext/textstream.h"
#include "tests/support/console_capture.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

using Matrix = TMatrix<double>;
using Rows = std::vector<std::vector<double>>;

using numtext::StringSink;
using numtext::StringSource;

// The matrix tests check every error line the library writes.
using MatrixTest = ConsoleCapture;

// A matrix of the given rows (all of one length); {} gives an empty matrix.
inline Matrix mat(const Rows& rows) {
  if (rows.empty()) return Matrix();
  Matrix m;
  std::vector<double> flat;
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  const int n = static_cast<int>(rows.size());
  const int c = static_cast<int>(rows[0].size());
  m.initStat(flat.data(), n, c);
  return m;
}

// The elements of m as rows (no error lines: indices stay inside m).
inline Rows rowsOf(Matrix& m) {
  Rows rows(m.getSizeRow(), std::vector<double>(m.getSizeCol()));
  for (int i = 1; i <= m.getSizeRow(); ++i)
    for (int j = 1; j <= m.getSizeCol(); ++j) rows[i - 1][j - 1] = m(i, j);
  return rows;
}
inline Rows rowsOf(Matrix&& m) { return rowsOf(m); }

inline std::pair<int, int> shapeOf(const Matrix& m) { return {m.getSizeRow(), m.getSizeCol()}; }

// Why a child process whose address space is capped below one huge matrix
// cannot run here, or null.
inline const char* addressCapUnavailable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "the sanitizer's shadow memory needs an uncapped address space";
#elif defined(_WIN32)
  return "Windows has no cap on a process's address space";
#else
  if (std::getenv("FULLREL3_EMULATOR"))
    return "under qemu-user the cap falls on the emulator's own mappings";
  return nullptr;
#endif
}

// In such a child: the address space capped at 2 GiB; exit status 2 when
// the system refuses.
inline void capAddressSpace() {
#if !defined(_WIN32)
  const rlimit cap{std::size_t{1} << 31, std::size_t{1} << 31};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::exit(2);
#endif
}
