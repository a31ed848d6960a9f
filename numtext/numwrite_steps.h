// The steps of the number writer that its plain reference and its fast path
// share: the places, the decimal exponent estimate, the powers of ten, the
// notation and the rounding. Inside numtext only.
#pragma once

#include "extended/extended.h"

namespace numtext::numwrite {

// Places after the point (the stream precision; 0 there means 6).
inline constexpr int kPlaces = 6;

// A positive value v and its decimal exponent e as the steps refine them.
struct Decimal {
  extended::Extended v;
  int e;
};

// 10^c in extended precision by repeated squaring (square when the count is
// even, multiply into the result when it is odd). The reader forms its power
// in double instead: the two round differently and are kept apart on purpose.
constexpr extended::Extended powerOfTenExtended(int c) {
  extended::Extended t = 1;
  extended::Extended s = 10;
  while (c > 0) {
    if (c % 2 == 0) {
      s = s * s;
      c = c / 2;
    } else {
      t = t * s;
      c = c - 1;
    }
  }
  return t;
}

// The decimal exponent estimate E = (2466 * b) / 8192 for the base-2
// exponent b (2466 / 8192 is just below log10(2)); the quotient truncates
// toward zero (a floor would print 0.0001 as 1e-04).
constexpr int decimalExponentEstimate(int b) { return (2466 * b) / 8192; }

// Step 2 for v > 0, finite, with base-2 exponent b: v is divided by 10^E
// (power(E), E > 0) or multiplied by 10^-E and brought to at least 1. It
// may end up in [10, 20), with E one short, which the rounding step
// corrects.
template <class Power>
Decimal scaleByEstimate(extended::Extended v, int b, Power power) {
  int e = decimalExponentEstimate(b);
  if (e > 0) v = v / power(e);
  if (e < 0) v = v * power(-e);
  if (v < 1) {
    v = v * 10;
    e = e - 1;
  }
  return {v, e};
}

// Positional notation for the exponents -4 ... kPlaces, decided on the
// estimate before any rounding.
inline bool usesPositionalNotation(int e) { return e >= -4 && e <= kPlaces; }

// The double nearest to 0.5 * 10^-k, for k = 0 ... 12 (k = E + 6 with E in
// -4 ... 6 in positional notation, k = 6 in exponent notation).
inline constexpr double kHalfUnit[] = {0.5,  0.05, 5e-3,  5e-4,  5e-5,  5e-6, 5e-7,
                                       5e-8, 5e-9, 5e-10, 5e-11, 5e-12, 5e-13};

// Adds half a unit of the last place kept; a carry into a new leading digit
// moves the point.
inline void roundToPlaces(Decimal& d, int k) {
  d.v = d.v + kHalfUnit[k];
  if (d.v >= 10) {
    d.v = d.v / 10;
    d.e = d.e + 1;
  }
}

}  // namespace numtext::numwrite
