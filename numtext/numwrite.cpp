// Number text of doubles and integers.
//
// A double is written with six places: positional notation when its decimal
// exponent lies in -4 ... 6, exponent notation otherwise; without showpoint
// the trailing zeros and a bare point are removed. Every step computes in
// extended precision (long double, 64-bit significand) so that the digits
// are the same on every build.
#include <cmath>
#include <cstring>

#include "numtext/numform.h"

namespace numtext {

namespace {

// Places after the point (the stream precision; 0 there means 6).
constexpr int kPlaces = 6;

// A positive value v and its decimal exponent e as the steps refine them.
struct Decimal {
  long double v;
  int e;
};

// 10^c in extended precision by repeated squaring (square when the count is
// even, multiply into the result when it is odd). The reader forms its power
// in double instead: the two round differently and are kept apart on purpose.
long double powerOfTenExtended(int c) {
  long double t = 1;
  long double s = 10;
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

// Domain: v > 0 and finite. E = (2466 * b) / 8192 with b the base-2 exponent
// of v; the quotient truncates toward zero (a floor would print 0.0001 as
// 1e-04). v is divided by 10^E and brought to at least 1; it may end up in
// [10, 20), with E one short, which the rounding step corrects.
Decimal estimateDecimalExponent(long double v) {
  int b = std::ilogb(v);
  int e = (2466 * b) / 8192;
  if (e > 0) v = v / powerOfTenExtended(e);
  if (e < 0) v = v * powerOfTenExtended(-e);
  if (v < 1) {
    v = v * 10;
    e = e - 1;
  }
  return {v, e};
}

// Positional notation for the exponents -4 ... kPlaces, decided on the
// estimate before any rounding.
bool usesPositionalNotation(int e) { return e >= -4 && e <= kPlaces; }

// The double nearest to 0.5 * 10^-k, for k = 0 ... 12 (k = E + 6 with E in
// -4 ... 6 in positional notation, k = 6 in exponent notation).
constexpr double kHalfUnit[] = {0.5,  0.05,  5e-3,  5e-4,  5e-5,  5e-6,  5e-7,
                                5e-8, 5e-9, 5e-10, 5e-11, 5e-12, 5e-13};

// Adds half a unit of the last place kept; a carry into a new leading digit
// moves the point.
void roundToPlaces(Decimal& d, int k) {
  d.v = d.v + kHalfUnit[k];
  if (d.v >= 10) {
    d.v = d.v / 10;
    d.e = d.e + 1;
  }
}

// One digit: the integer part of v (v < 10), then v = (v - d) * 10.
char* emitDigit(long double& v, char* p) {
  int d = static_cast<int>(v);
  *p++ = static_cast<char>('0' + d);
  v = (v - d) * 10;
  return p;
}

// The digits of v with point exponent e: e + 1 integer digits (or a single
// 0), the point, then kPlaces places of which the first -(e + 1) are zeros.
char* emitDigits(long double v, int e, char* p) {
  int n = e + 1;
  if (n > 0) {
    for (int i = 0; i < n; ++i) p = emitDigit(v, p);
  } else {
    *p++ = '0';
  }
  *p++ = '.';
  for (int place = 0; place < kPlaces; ++place) {
    if (n < 0) {
      *p++ = '0';
      ++n;
    } else {
      p = emitDigit(v, p);
    }
  }
  return p;
}

// Without showpoint: drops trailing zeros, then a point left last.
char* trimTrailingZeros(const char* begin, char* end) {
  while (end != begin && end[-1] == '0') --end;
  if (end != begin && end[-1] == '.') --end;
  return end;
}

// "e", the sign, and at least two digits of the exponent (three from 100).
char* appendExponent(int e, char* p) {
  *p++ = 'e';
  *p++ = e < 0 ? '-' : '+';
  unsigned m = static_cast<unsigned>(e < 0 ? -e : e);
  if (m >= 100) *p++ = static_cast<char>('0' + m / 100);
  *p++ = static_cast<char>('0' + m / 10 % 10);
  *p++ = static_cast<char>('0' + m % 10);
  return p;
}

std::size_t copyText(const char* text, char* out) {
  std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return n;
}

}  // namespace

std::size_t formatDoublePlain(double x, bool showpoint, char* out) {
  if (std::isnan(x)) return copyText("nan", out);
  if (std::isinf(x)) return copyText(x < 0 ? "-inf" : "inf", out);

  // 1. Sign; zero of either sign is plain zero.
  char* p = out;
  long double v = x;
  if (x < 0) {
    *p++ = '-';
    v = -v;
  }
  // 2. Decimal exponent estimate and scaling.
  Decimal d{0, 0};
  if (v != 0) d = estimateDecimalExponent(v);
  // 3. Notation, 4. rounding.
  bool positional = usesPositionalNotation(d.e);
  if (d.v != 0) roundToPlaces(d, positional ? d.e + kPlaces : kPlaces);
  // 5. Digits, 6. trimming.
  char* digits = p;
  p = emitDigits(d.v, positional ? d.e : 0, p);
  if (!showpoint) p = trimTrailingZeros(digits, p);
  if (!positional) p = appendExponent(d.e, p);
  return static_cast<std::size_t>(p - out);
}

std::size_t formatDouble(double x, bool showpoint, char* out) {
  return formatDoublePlain(x, showpoint, out);
}

std::size_t formatInteger(long long n, char* out) {
  unsigned long long m = n < 0 ? 0ull - static_cast<unsigned long long>(n)
                               : static_cast<unsigned long long>(n);
  char digits[24];
  char* q = digits + sizeof digits;
  do {
    *--q = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  char* p = out;
  if (n < 0) *p++ = '-';
  std::size_t len = static_cast<std::size_t>(digits + sizeof digits - q);
  std::memcpy(p, q, len);
  return static_cast<std::size_t>(p - out) + len;
}

}  // namespace numtext
