// The error numbers TMatrix writes, one per misuse, the line written when
// the heap refuses a matrix its storage, and the count of those refusals.
#pragma once

#include <atomic>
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

// How many times the heap has refused a matrix its storage in this process:
// a caller that compares it before and after a piece of work knows whether
// a fallback ran in it.
inline std::atomic<std::uint64_t> refusedAllocationCount{0};
inline std::uint64_t refusedAllocations() { return refusedAllocationCount.load(); }

}  // namespace tmatrix
