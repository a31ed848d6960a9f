/*
 * Builds a square sparse matrix in compressed rows, from loose triplets or from ready arrays, and
 * looks up single entries. Both builders check their input before they make the matrix and return
 * a result that holds either the matrix or an error text. What they let through has row offsets
 * that never fall and columns that strictly ascend within each row. The lookup's binary search
 * rests on that order. Ready arrays are checked on the shared worker pool; triplets are checked,
 * sorted and copied on the calling thread.
 */
#include "sparse/sparse.h"

#include <algorithm>
#include <new>

#include "parallel/settings.h"
#include "parallel/workers.h"

namespace fullrel3 {

namespace {

// "(row i, column j)", counted from 0 as the arrays count them.
std::string place(std::int64_t row, std::int64_t column) {
  std::string text = "(row ";
  text += std::to_string(row);
  text += ", column ";
  text += std::to_string(column);
  text += ')';
  return text;
}

// An empty string means the order is accepted; both builders test for that before they size or
// index anything by it.
std::string orderError(std::int64_t order) {
  if (order >= 1 && order <= SparseMatrix::kMaxOrder) return {};
  return "the order " + std::to_string(order) + " is not in 1.." +
         std::to_string(SparseMatrix::kMaxOrder);
}

// The first of rows [0, n) for which bad(i) holds, or n: the rows looked at
// side by side in parts of a quarter million or more `cost` units each.
template <class Bad>
std::size_t firstRow(std::size_t n, std::size_t cost, Bad&& bad) {
  const unsigned threads = parallel::parallelThreads();
  // With n = 1,000,000 and cost 5, 5,000,000 >> 18 gives 19 parts, capped at four per thread;
  // small inputs get one part.
  const auto parts =
      static_cast<unsigned>(std::clamp<std::size_t>(n * cost >> 18, 1, std::size_t{threads} * 4));
  // Each part writes only its own slot, so no lock is needed. A part without a bad row leaves n
  // there, and as each part stops at its lowest bad row, the minimum is the same however the parts
  // are scheduled.
  std::vector<std::size_t> found(parts, n);
  parallel::WorkerPool::shared().run(parts, threads, [&](unsigned p) {
    for (std::size_t i = n * p / parts, last = n * (p + 1) / parts; i < last; ++i)
      if (bad(i)) {
        found[p] = i;
        return;
      }
  });
  return *std::min_element(found.begin(), found.end());
}

}  // namespace

SparseMatrix::Built SparseMatrix::fromTriplets(std::int64_t order,
                                               const std::vector<Triplet>& entries) {
  Built built;
  built.error_ = orderError(order);
  if (!built.error_.empty()) return built;
  // Rows must be in range before the counting below uses them as indices.
  for (const Triplet& t : entries)
    if (t.row < 0 || t.row >= order || t.column < 0 || t.column >= order) {
      built.error_ = "the entry " + place(t.row, t.column) + " is outside the " +
                     std::to_string(order) + " x " + std::to_string(order) + " matrix";
      return built;
    }
  try {
    const auto n = static_cast<std::size_t>(order);
    std::vector<std::uint64_t> offsets(n + 1, 0);
    // Counts go one slot late so that the running sum turns them into row starts: entries in rows
    // 0, 2, 2 of order 3 count as 0, 1, 0, 2 and become 0, 1, 1, 3.
    for (const Triplet& t : entries) ++offsets[static_cast<std::size_t>(t.row) + 1];
    for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
    // Each row's entries as (column, place in `entries`), sorted by column.
    std::vector<std::uint64_t> keys(entries.size());
    std::vector<std::uint64_t> next(offsets.begin(), offsets.end() - 1);
    // The column sits in the high 32 bits, so sorting plain integers orders a row by column, and
    // the low bits lead back to the value.
    for (std::size_t k = 0; k < entries.size(); ++k)
      keys[next[static_cast<std::size_t>(entries[k].row)]++] =
          static_cast<std::uint64_t>(entries[k].column) << 32 | k;
    std::vector<std::uint64_t>().swap(next);  // its storage given back
    std::vector<std::uint32_t> columns(entries.size());
    std::vector<double> values(entries.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(offsets[i]),
                keys.begin() + static_cast<std::ptrdiff_t>(offsets[i + 1]));
      for (std::uint64_t e = offsets[i]; e < offsets[i + 1]; ++e) {
        columns[e] = static_cast<std::uint32_t>(keys[e] >> 32);
        values[e] = entries[keys[e] & 0xFFFFFFFF].value;
        // After the sort, equal columns of a row are neighbours; the first test keeps a row's
        // first entry from being compared with the row before.
        if (e > offsets[i] && columns[e] == columns[e - 1]) {
          built.error_ =
              "the entry " + place(static_cast<std::int64_t>(i), columns[e]) + " is given twice";
          return built;
        }
      }
    }
    built.matrix_ = SparseMatrix(order, std::move(offsets), std::move(columns), std::move(values));
  } catch (const std::bad_alloc&) {
    built.error_ = "out of memory for " + std::to_string(entries.size()) + " entries";
  }
  return built;
}

SparseMatrix::Built SparseMatrix::fromCompressedRows(std::int64_t order,
                                                     std::vector<std::uint64_t> offsets,
                                                     std::vector<std::uint32_t> columns,
                                                     std::vector<double> values) {
  Built built;
  built.error_ = orderError(order);
  if (!built.error_.empty()) return built;
  const auto n = static_cast<std::size_t>(order);
  // The lengths come first because the last branch reads offsets[n].
  if (offsets.size() != n + 1) {
    built.error_ = "there are " + std::to_string(offsets.size()) + " row offsets, not " +
                   std::to_string(n + 1);
  } else if (values.size() != columns.size()) {
    built.error_ = "there are " + std::to_string(values.size()) + " values for " +
                   std::to_string(columns.size()) + " columns";
  } else if (offsets[0] != 0 || offsets[n] != columns.size()) {
    built.error_ = "the row offsets run from " + std::to_string(offsets[0]) + " to " +
                   std::to_string(offsets[n]) + ", not from 0 to " + std::to_string(columns.size());
  }
  if (!built.error_.empty()) return built;
  // Offsets that never fall and end at columns.size() keep every index the column check reads
  // inside the array.
  if (const std::size_t i =
          firstRow(n, 1, [&](std::size_t i) { return offsets[i + 1] < offsets[i]; });
      i < n) {
    built.error_ =
        "the offset of row " + std::to_string(i + 1) + " is below that of row " + std::to_string(i);
    return built;
  }
  // A row's first column out of range or out of order.
  auto wrong = [&](std::size_t i) {
    // Equal neighbours fail as well, so a repeated column is refused here too.
    for (std::uint64_t e = offsets[i]; e < offsets[i + 1]; ++e)
      if (columns[e] >= order || (e > offsets[i] && columns[e] <= columns[e - 1])) return e;
    return std::uint64_t{UINT64_MAX};
  };
  // The average row length, rounded down, plus one for the row itself: 500,000 entries in 100,000
  // rows give 6.
  const std::size_t per_row = columns.size() / n + 1;
  if (const std::size_t i =
          firstRow(n, per_row, [&](std::size_t i) { return wrong(i) != UINT64_MAX; });
      i < n) {
    // The search yields only the row, so the row is scanned again for the entry to report.
    const std::uint64_t e = wrong(i);
    const std::int64_t j = columns[e];
    built.error_ = j >= order ? "the entry " + place(static_cast<std::int64_t>(i), j) +
                                    " is outside the " + std::to_string(order) + " x " +
                                    std::to_string(order) + " matrix"
                              : "the columns of row " + std::to_string(i) + " do not ascend at " +
                                    place(static_cast<std::int64_t>(i), j);
  }
  if (!built.error_.empty()) return built;
  built.matrix_ = SparseMatrix(order, std::move(offsets), std::move(columns), std::move(values));
  return built;
}

// A position outside the matrix and one without a stored entry both read as 0.0.
double SparseMatrix::at(std::int64_t row, std::int64_t column) const {
  if (row < 0 || row >= order_ || column < 0 || column >= order_) return 0.0;
  const auto first = columns_.begin() + static_cast<std::ptrdiff_t>(offsets_[row]);
  const auto last = columns_.begin() + static_cast<std::ptrdiff_t>(offsets_[row + 1]);
  const auto it = std::lower_bound(first, last, static_cast<std::uint32_t>(column));
  if (it == last || *it != column) return 0.0;
  return values_[static_cast<std::size_t>(it - columns_.begin())];
}

}  // namespace fullrel3
