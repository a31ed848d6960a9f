// The reader's scanning steps over bytes in memory (numread.cpp), for the
// whole-text parse (numparse.cpp): the same steps `in >> x` takes, without
// a stream.
#pragma once

#include <cstdint>

#include "extended/extended.h"

namespace numtext {

// What the text of a double holds: its digits as one integer (v = v * 10 +
// digit, extended), the scale (explicit exponent minus the places after
// the point) and the sign.
struct DecimalDigits {
  extended::Extended digits = 0;
  std::int64_t scale = 0;
  bool negative = false;
};

// Scans [sign] digits [. digits] [e|E [sign] digits] from p, no further than
// end. Returns where the scan stopped; `ok` tells whether it was a number.
const char* scanDecimalDigits(const char* p, const char* end, DecimalDigits& d, bool& ok);

// The value the reader stores for those digits.
double decimalValue(const DecimalDigits& d);

// An integer's magnitude is accumulated no further than this: every larger
// one reads as it.
inline constexpr std::uint64_t kIntegerCap = std::uint64_t{1} << 62;

// Scans [sign] then 0x/0X hex digits, 0 octal digits, or decimal digits.
// Returns where the scan stopped; `ok` tells whether it was an integer, and
// `magnitude` (capped at kIntegerCap) and `negative` what it holds.
const char* scanIntegerDigits(const char* p, const char* end, std::uint64_t& magnitude,
                              bool& negative, bool& ok);

}  // namespace numtext
