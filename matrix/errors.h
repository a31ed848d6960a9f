// The error numbers TMatrix writes, one per misuse, the line written when
// the heap refuses a matrix its storage, and the count of those refusals on
// each thread.
#pragma once

#include <cstdint>

#include "encoding/cp866.h"

namespace tmatrix {

// The error numbers of the library, one per misuse.
enum class Error : std::int16_t {
  kCopyOfEmpty = 1,              // copy constructor: the source is empty
  kSizeNotPositive = 2,          // sized constructor: a size <= 0
  kAssignShape = 3,              // operator=: sized target of another shape
  kElementIndex = 4,             // operator(): index outside the matrix
  kVectorIndex = 5,              // operator[]: not a vector, or index outside
  kSetSizeArgs = 6,              // setSize: not both 0 and not both > 0
  kSumShape = 7,                 // a + m
  kDifferenceShape = 8,          // a - m
  kProductShape = 9,             // a * m: columns of a != rows of m
  kElementProductShape = 10,     // a ^ m
  kAddToShape = 11,              // a += m
  kSubtractFromShape = 12,       // a -= m
  kElementMultiplyShape = 13,    // a ^= m
  kAddNumberNotSquare = 14,      // a + c
  kSubNumberNotSquare = 15,      // a - c
  kAddToNumberNotSquare = 16,    // a += c
  kSubFromNumberNotSquare = 17,  // a -= c
  kRowIndex = 18,                // getRow
  kColIndex = 19,                // getCol
  kPartOutside = 20,             // getPart
  kSetPartOutside = 21,          // setPart
  kSwapRowIndex = 22,            // swapRow
  kSwapColIndex = 23,            // swapCol
  kSetRowOperand = 24,           // setRow
  kSetColOperand = 25,           // setCol
  kScalarSameShape = 26,         // a % m: same shape, not vectors
  kScalarTransposed = 27,        // a % m: transposed shapes, not vectors
  kSingleSize = 28,              // setSingle: n <= 0
};

// The one line written when the heap refuses a matrix its storage.
inline constexpr auto kOutOfMemory = encoding::cp866("Недостаточно памяти");

namespace detail {
// The refusals on each thread: a thread's work is never told of another's.
inline thread_local std::uint64_t refusedOnThisThread = 0;
inline void countRefusal() noexcept { ++refusedOnThisThread; }
}  // namespace detail

// How many times the heap has refused a matrix its storage on the calling
// thread.
inline std::uint64_t refusedAllocations() noexcept { return detail::refusedOnThisThread; }

// Watches a piece of work on the calling thread from its making on:
//   tmatrix::RefusalWatch watch;
//   TMatrix<double> c = a * b;
//   if (watch.refused()) ...   // c got no storage (the line is written)
class RefusalWatch {
 public:
  // True when the heap refused a matrix its storage on this thread since
  // the watch was made.
  bool refused() const noexcept { return refusedAllocations() != start_; }

 private:
  std::uint64_t start_ = refusedAllocations();
};

}  // namespace tmatrix
