// The extended type of every intermediate result the program computes: a
// 64-bit significand, the exponent range of the x87 format, round to nearest
// even at every operation. Values are rounded to double where they are
// stored.
//
//   double s = static_cast<double>(extended::Extended(a) * b + s0);
//
// rounds the product to 64 bits, the sum to 64 bits, and the sum to double.
//
// Where long double is the x87 format the hardware does this and Extended is
// long double. Elsewhere, or when FULLREL3_SOFT_EXTENDED is defined to 1 (the
// CMake option of that name), Extended is SoftExtended, which gives the same
// bits in software. Code outside numtext uses only construction from double
// or an integer, + - * / and their compound forms, comparisons,
// static_cast<double>, and the functions below.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "extended/extended_soft.h"

// Every result depends on the roundings as written: -ffast-math would let
// the compiler reassociate and drop them (a program that builds with the
// library's flags never sets it; one given only the include path might).
#if defined(__FAST_MATH__)
#error "fullrel3's arithmetic needs IEEE operations as written: build without -ffast-math"
#endif

#if defined(FULLREL3_SOFT_EXTENDED) && FULLREL3_SOFT_EXTENDED
#define EXTENDED_SOFT 1
#elif (defined(__x86_64__) || defined(__i386__)) && defined(__LDBL_MANT_DIG__) && \
    __LDBL_MANT_DIG__ == 64 && __LDBL_MAX_EXP__ == 16384
#define EXTENDED_SOFT 0
#else
#define EXTENDED_SOFT 1
#endif

// Whether this build's long double is the x87 format (the hardware the
// software type is held against in the tests).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__LDBL_MANT_DIG__) && \
    __LDBL_MANT_DIG__ == 64 && __LDBL_MAX_EXP__ == 16384
#define EXTENDED_HAS_X87 1
#else
#define EXTENDED_HAS_X87 0
#endif

namespace extended {

#if EXTENDED_SOFT

using Extended = SoftExtended;
inline constexpr bool kSoftExtended = true;

// The square root, correctly rounded to 64 bits.
inline Extended sqrt(Extended e) { return SoftExtended::sqrt(e); }
inline constexpr bool isFinite(Extended e) { return e.isFinite(); }
inline constexpr bool isInf(Extended e) { return e.isInf(); }
inline constexpr Extended abs(Extended e) { return e.signBit() ? -e : e; }
// b with 2^b <= |e| < 2^(b+1), for a finite, non-zero e.
inline constexpr int binaryExponent(Extended e) { return e.binaryExponent(); }
// The 64-bit significand with its integer bit (the x87's significand field).
inline constexpr std::uint64_t significandBits(Extended e) { return e.significand(); }

#else

using Extended = long double;
inline constexpr bool kSoftExtended = false;
static_assert(std::numeric_limits<Extended>::digits == 64 &&
                  std::numeric_limits<Extended>::max_exponent == 16384,
              "Extended needs the x87 80-bit format");

inline Extended sqrt(Extended e) { return std::sqrt(e); }
inline bool isFinite(Extended e) { return std::isfinite(e); }
inline bool isInf(Extended e) { return std::isinf(e); }
inline Extended abs(Extended e) { return std::fabs(e); }
inline int binaryExponent(Extended e) { return std::ilogb(e); }
inline std::uint64_t significandBits(Extended e) {
  std::uint64_t s;
  std::memcpy(&s, &e, sizeof s);  // the x87 keeps the significand in the low 8 bytes
  return s;
}

#endif

}  // namespace extended
