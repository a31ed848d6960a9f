// The sizes the reader's parallel path works in, for the tests that hold it
// to the line-by-line path and the rows to those of the triplets on small
// files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fullrel3 {

struct MatrixMarketTuning {
  std::uint64_t parallel_entries = std::uint64_t{1} << 16;  // a file with fewer: line by line
  std::size_t block = std::size_t{4} << 20;  // text read at a time on the parallel path
  std::size_t piece = std::size_t{1} << 16;  // the least text of a piece
  std::size_t part = std::size_t{1} << 18;   // the least work of a part of the rows' building
};

// Set only while no file is read.
inline MatrixMarketTuning matrixMarketTuning;

}  // namespace fullrel3
