// The extended type of every intermediate result the program computes: a
// 64-bit significand, the exponent range of the x87 format, round to nearest
// even at every operation. Values are rounded to double where they are
// stored.
//
//   double s = static_cast<double>(numtext::Extended(a) * b + s0);
//
// rounds the product to 64 bits, the sum to 64 bits, and the sum to double.
#pragma once

#include <limits>

namespace numtext {

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64 &&
                  std::numeric_limits<Extended>::max_exponent == 16384,
              "Extended needs the x87 80-bit format");

}  // namespace numtext
