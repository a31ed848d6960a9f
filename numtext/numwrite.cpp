// Number text of doubles and integers: the plain steps.
//
// A double is written with six places: positional notation when its decimal
// exponent lies in -4 ... 6, exponent notation otherwise; without showpoint
// the trailing zeros and a bare point are removed. Every step computes in
// extended precision (extended::Extended, 64-bit significand) so that the digits are
// the same on every build. This is the reference; numwrite_fast.cpp gives
// the same bytes faster.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "extended/extended.h"
#include "numtext/numform.h"
#include "numtext/numwrite_steps.h"

namespace numtext {

using numwrite::Decimal;
using numwrite::kPlaces;
using numwrite::powerOfTenExtended;
using numwrite::roundToPlaces;
using numwrite::scaleByEstimate;
using numwrite::usesPositionalNotation;

namespace {

// One digit: the integer part of v (v < 10), then v = (v - d) * 10.
char* emitDigit(extended::Extended& v, char* p) {
  int d = static_cast<int>(v);
  *p++ = static_cast<char>('0' + d);
  v = (v - d) * 10;
  return p;
}

// The digits of v with point exponent e: e + 1 integer digits (or a single
// 0), the point, then kPlaces places of which the first -(e + 1) are zeros.
char* emitDigits(extended::Extended v, int e, char* p) {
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
  extended::Extended v = x;
  if (x < 0) {
    *p++ = '-';
    v = -v;
  }
  // 2. Decimal exponent estimate and scaling.
  Decimal d{0, 0};
  if (v != 0) d = scaleByEstimate(v, extended::binaryExponent(v), powerOfTenExtended);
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

std::size_t formatInteger(long long n, char* out) {
  unsigned long long m =
      n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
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
