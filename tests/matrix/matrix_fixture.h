// Shared helpers of the matrix tests: the console captured so that every
// error line can be asserted, and matrices built from and compared as rows.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "matrix/matrix6.h"
#include "numtext/memorystream.h"
#include "numtext/textstream.h"
#include "tests/support/console_capture.h"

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
