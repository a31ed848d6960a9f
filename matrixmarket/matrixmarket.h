// Matrix Market files: a square sparse matrix and a right-hand side read from
// them, and a solution written as one.
//
//   std::ifstream in("a.mtx");
//   auto a = fullrel3::readMatrixMarket(in, "a.mtx");
//   if (!a) std::cerr << a.error.text() << '\n';   // "a.mtx:7:5: ..."
//
// The banner `%%MatrixMarket matrix coordinate|array real|integer
// general|symmetric|skew-symmetric` (its words in any case), `%` comment
// lines and blank lines, the size line, then the entries (1-based indices, in
// any order). Values are read correctly rounded; symmetric entries below the
// diagonal are mirrored, skew-symmetric ones mirrored with the sign changed;
// stored zeros stay entries. CR LF line ends and a leading UTF-8 byte-order
// mark are accepted. The text is read in blocks, never held whole.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sparse/sparse.h"

namespace fullrel3 {

// Where and why a file was refused; line and column count from 1.
struct MatrixMarketError {
  std::string name;  // of the file, as the reader was told it
  std::int64_t line = 0;
  std::int64_t column = 0;
  std::string message;
  // "NAME:LINE:COL: MESSAGE"
  std::string text() const;
};

// A value read, or the error that refused it.
template <class T>
struct MatrixMarketRead {
  std::optional<T> value;
  MatrixMarketError error;
  explicit operator bool() const { return value.has_value(); }
};

// A square matrix.
MatrixMarketRead<SparseMatrix> readMatrixMarket(std::istream& in, std::string_view name);

// A right-hand side of `order` values: an `array` or a `coordinate` order × 1
// file (entries not listed are 0).
MatrixMarketRead<std::vector<double>> readMatrixMarketVector(std::istream& in,
                                                             std::string_view name,
                                                             std::int64_t order);

// x as an `array real general` file: the banner, one `%` comment line with
// `comment`, `n 1`, then one value a line in the shortest text that reads
// back to the same double. False when the stream failed.
bool writeMatrixMarket(std::ostream& out, std::span<const double> x, std::string_view comment);

// Whether `first_line` is a Matrix Market banner (a file's first line,
// a byte-order mark allowed before it).
bool isMatrixMarketBanner(std::string_view first_line);

}  // namespace fullrel3
