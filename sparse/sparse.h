// fullrel3::SparseMatrix: a square matrix in compressed rows.
//
//   auto a = fullrel3::SparseMatrix::fromTriplets(3, {{0, 0, 4.0}, {1, 1, 3.0}, {2, 0, -1.0}});
//   if (!a) std::cerr << a.error() << '\n';   // why the entries were refused
//
// Row i (0-based) holds the entries offsets()[i] .. offsets()[i + 1] - 1 of
// columns() and values(), in strictly ascending column order. An entry that
// is stored is kept even when its value is zero. The order is at most
// kMaxOrder, so that a column fits in 32 bits; the storage is 12 bytes an
// entry and 8 bytes a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fullrel3 {

struct Triplet {
  std::int64_t row;     // 0-based
  std::int64_t column;  // 0-based
  double value;
};

class SparseMatrix {
 public:
  static constexpr std::int64_t kMaxOrder = 2147483647;

  // Either a matrix or the reason it was refused.
  class Built;

  // The entries in any order; refused when the order is not in 1..kMaxOrder,
  // an index is outside the matrix, or a (row, column) comes twice.
  static Built fromTriplets(std::int64_t order, const std::vector<Triplet>& entries);

  // The compressed-row arrays themselves: offsets has order + 1 elements
  // from 0 to columns.size() (never falling), each row's columns strictly
  // ascending and below the order, values as many as columns.
  static Built fromCompressedRows(std::int64_t order, std::vector<std::uint64_t> offsets,
                                  std::vector<std::uint32_t> columns, std::vector<double> values);

  std::int64_t order() const { return order_; }
  std::size_t nonzeros() const { return columns_.size(); }
  const std::vector<std::uint64_t>& offsets() const { return offsets_; }
  const std::vector<std::uint32_t>& columns() const { return columns_; }
  const std::vector<double>& values() const { return values_; }

  // a(row, column), 0-based; 0.0 where no entry is stored.
  double at(std::int64_t row, std::int64_t column) const;

 private:
  SparseMatrix(std::int64_t order, std::vector<std::uint64_t> offsets,
               std::vector<std::uint32_t> columns, std::vector<double> values)
      : order_(order),
        offsets_(std::move(offsets)),
        columns_(std::move(columns)),
        values_(std::move(values)) {}
  std::int64_t order_ = 0;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> columns_;
  std::vector<double> values_;
};

class SparseMatrix::Built {
 public:
  explicit operator bool() const { return matrix_.has_value(); }
  bool hasValue() const { return matrix_.has_value(); }
  SparseMatrix& value() { return *matrix_; }
  const SparseMatrix& value() const { return *matrix_; }
  SparseMatrix& operator*() { return *matrix_; }
  const SparseMatrix& operator*() const { return *matrix_; }
  const SparseMatrix* operator->() const { return &*matrix_; }
  // Empty when there is a matrix.
  const std::string& error() const { return error_; }

 private:
  friend class SparseMatrix;
  std::optional<SparseMatrix> matrix_;
  std::string error_;
};

}  // namespace fullrel3
