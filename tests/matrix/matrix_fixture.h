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

using Matrix = TMatrix<double>;
using Rows = std::vector<std::vector<double>>;

using numtext::StringSink;
using numtext::StringSource;

// Captures the console output stream for the length of a test. Every line
// written must be taken by lines() or errors(); what is left at the end
// fails the test.
class MatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console().flush();
    console().setSink(&sink_);
  }
  void TearDown() override {
    console().flush();
    EXPECT_EQ(sink_.text, "") << "console output no check took";
    console().setSink(&stdout_);
  }

  static numtext::TextOut& console() { return numtext::standardOutput(); }

  // The console text written since the last call.
  std::string lines() {
    console().flush();
    return std::exchange(sink_.text, std::string());
  }

  // The numbers of the error lines written since the last call; any other
  // text fails the test.
  std::vector<int> errors() {
    const std::string text = lines();
    const std::string prefix = "TMatrix ERROR: #";
    std::vector<int> numbers;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      const std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
      std::size_t digits = prefix.size();
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
      if (end == std::string::npos || line.compare(0, prefix.size(), prefix) != 0 ||
          digits == prefix.size() || digits != line.size() || line[prefix.size()] == '0') {
        ADD_FAILURE() << "not an error line: \"" << text.substr(pos) << "\"";
        break;
      }
      numbers.push_back(std::stoi(line.substr(prefix.size())));
      pos = end + 1;
    }
    return numbers;
  }

 private:
  StringSink sink_;
  numtext::FdSink stdout_{1};
};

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
