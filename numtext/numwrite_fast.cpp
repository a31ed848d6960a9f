// Number text of doubles: the fast path, byte for byte the plain steps of
// numwrite.cpp.
//
// Steps 2 to 4 are approximated in integer arithmetic for the usual
// magnitudes (else in extended precision with the powers taken from a
// table); the digits generated exactly in integer arithmetic whenever that
// provably gives the digit loop's digits (else the plain steps run); the
// text built in registers and stored with its field fill.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numtext/extended.h"
#include "numtext/numform.h"
#include "numtext/numwrite_steps.h"

namespace numtext {

using numwrite::Decimal;
using numwrite::decimalExponentEstimate;
using numwrite::kHalfUnit;
using numwrite::kPlaces;
using numwrite::powerOfTenExtended;
using numwrite::roundToPlaces;
using numwrite::scaleByEstimate;
using numwrite::usesPositionalNotation;

namespace {

// 10^|E| for every exponent estimate of a finite double (-323 ... 307), each
// entry formed by powerOfTenExtended itself.
constexpr int kMaxPower = 324;
struct ExtendedPowers {
  Extended p[kMaxPower + 1];
  constexpr ExtendedPowers() : p() {
    for (int c = 0; c <= kMaxPower; ++c) p[c] = powerOfTenExtended(c);
  }
};
constexpr ExtendedPowers kExtendedPowers;

// Base-2 exponent of a finite, non-zero double, as ilogb gives it.
int doubleBinaryExponent(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  int biased = static_cast<int>((u >> 52) & 0x7ff);
  return biased != 0 ? biased - 1023 : std::ilogb(x);
}

// Step 2 with the table.
Decimal estimateDecimalExponentFast(Extended v, int b) {
  return scaleByEstimate(v, b, [](int c) { return kExtendedPowers.p[c]; });
}

// v * 2^64 as an integer when v lies in [0.5, 10): exact, since such an
// extended value is a multiple of 2^-64. False outside that range. The
// binade comes from comparisons and only the significand is read.
bool toFixedPoint(Extended v, unsigned __int128& f) {
  if (!(v >= 0.5 && v < 10)) return false;
  int shift = (v >= 1) + (v >= 2) + (v >= 4) + (v >= 8);  // v = significand * 2^(shift - 64)
  f = static_cast<unsigned __int128>(significandBits(v)) << shift;
  return true;
}

constexpr std::uint64_t kPowersOfTen[] = {
    1,           10,           100,           1000,           10000,
    100000,      1000000,      10000000,      100000000,      1000000000,
    10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000};

// "00" ... "99" as little-endian pairs of ASCII digits.
constexpr struct DigitPairs {
  std::uint16_t text[100];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[i] = static_cast<std::uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
    }
  }
} kDigitPairs;

// The exact digits of v = f / 2^64 (f < 10 * 2^64), generated from the top:
// the integer digit, then two at a time from the fraction times 100.
struct ExactDigits {
  unsigned __int128 text;  // ASCII, the first digit in the lowest byte
  std::uint64_t fraction;  // what is left after the digits, times 2^64
};

template <int kPair>
[[gnu::always_inline]] inline void nextPair(ExactDigits& d) {
  unsigned __int128 y = static_cast<unsigned __int128>(d.fraction) * 100;
  d.text |= static_cast<unsigned __int128>(kDigitPairs.text[static_cast<unsigned>(y >> 64)])
            << (8 + 16 * kPair);
  d.fraction = static_cast<std::uint64_t>(y);
}

// The first m digits (1 <= m <= 14) of v = f / 2^64 in text bytes 0 ... m-1,
// as the plain digit loop would give them. That loop rounds each
// (v - d) * 10 to 64 bits, an error of at most 8 * 2^-64 per step; grown by
// the later steps, all of them stay below 10^(m-1) units of 2^-64 at the m-th
// digit. So when the exact remainder after m digits is farther than that
// from a digit boundary, no truncation of the loop can fall on the other
// side of a digit, and the exact digits are the loop's digits. `drift` is
// that distance in those units (2; more when f itself is only known to be
// near the loop's v). False otherwise (rare); the caller then takes the
// plain steps.
bool exactDigits(unsigned __int128 f, int m, std::uint64_t drift, unsigned __int128& text) {
  ExactDigits d{'0' + static_cast<unsigned>(f >> 64), static_cast<std::uint64_t>(f)};
  int pairs = m / 2;
  // Seven digits at least, without branches: the common counts need no more.
  nextPair<0>(d);
  nextPair<1>(d);
  nextPair<2>(d);
  if (pairs > 3) nextPair<3>(d);
  if (pairs > 4) nextPair<4>(d);
  if (pairs > 5) nextPair<5>(d);
  if (pairs > 6) nextPair<6>(d);
  // Remainder after m digits: the fraction of v * 10^(m-1), times 2^64.
  std::uint64_t rem = static_cast<std::uint64_t>(f) * kPowersOfTen[m - 1];
  std::uint64_t margin = drift * kPowersOfTen[m - 1];
  if (rem <= margin || rem >= ~margin) return false;
  text = d.text;
  return true;
}

// Steps 2 and 4 without extended arithmetic, where 10^|E| is exact in it
// (E in -27 ... 19): f approximates v * 2^64 for the v the extended steps
// give, and the caller proves the digits from the error bound kDrift.
//
// The exact value is S = |x| / 10^E (times 10 when below 1) + h(k). The
// extended steps round S's terms at most three times (each time by at most
// half a unit in the 64th bit of a value below 32: 16 units of 2^-64, a
// first rounding below 1 grown ten times by the product): 32 units. f errs
// from S by the reciprocal of 10^E (below 2 units per unit of v, v < 20:
// 41 units) and its truncations (12 units with the product by 10). So f is
// within 85 units of the extended v; kDrift leaves room beyond that.
constexpr std::uint64_t kDrift = 128;

// 5^k for k = 0 ... 27 (10^k = 5^k * 2^k).
constexpr struct PowersOfFive {
  std::uint64_t p[28];
  constexpr PowersOfFive() : p() {
    p[0] = 1;
    for (int k = 1; k < 28; ++k) p[k] = p[k - 1] * 5;
  }
} kPowersOfFive;

// For e = 1 ... 19: r = floor(2^(63 + L) / 10^e) in [2^63, 2^64), with L the
// bit length of 10^e, and shift = 51 + L, so that for x = m * 2^(b - 52),
// x / 10^e * 2^64 ~ (m * r) >> (shift - b).
constexpr int kMaxQuotientPower = 19;
constexpr struct Reciprocals {
  std::uint64_t r[kMaxQuotientPower + 1];
  int shift[kMaxQuotientPower + 1];
  constexpr Reciprocals() : r(), shift() {
    for (int e = 1; e <= kMaxQuotientPower; ++e) {
      std::uint64_t p = kPowersOfTen[0];
      for (int i = 0; i < e; ++i) p *= 10;
      int length = 64 - std::countl_zero(p);
      r[e] = static_cast<std::uint64_t>((static_cast<unsigned __int128>(1) << (63 + length)) / p);
      shift[e] = 51 + length;
    }
  }
} kReciprocals;

// floor(h(k) * 2^64).
constexpr struct HalfUnitsFixed {
  std::uint64_t v[13];
  constexpr HalfUnitsFixed() : v() {
    for (int k = 0; k < 13; ++k) {
      std::uint64_t u = std::bit_cast<std::uint64_t>(kHalfUnit[k]);
      int b = static_cast<int>(u >> 52) - 1023;
      std::uint64_t significand = (u & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
      v[k] = b + 12 >= 0 ? significand << (b + 12) : significand >> -(b + 12);
    }
  }
} kHalfUnitsFixed;

// f, the rounded exponent e and the notation (decided before the rounding),
// for a normal, non-zero x. False where a decision of the extended steps
// (v below 1, v + h at least 10) lies too near to be sure of, or E is out
// of range.
[[gnu::always_inline]] inline bool approximateFixedPoint(double x, unsigned __int128& f, int& e,
                                                         bool& positional) {
  constexpr unsigned __int128 kOne = static_cast<unsigned __int128>(1) << 64;
  std::uint64_t u = std::bit_cast<std::uint64_t>(x);
  int biased = static_cast<int>((u >> 52) & 0x7ff);
  int b = biased - 1023;
  e = decimalExponentEstimate(b);
  if (biased == 0 || e > kMaxQuotientPower || e < -27) return false;
  std::uint64_t m = (u & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
  unsigned __int128 w;  // |x| / 10^e * 2^64
  if (e > 0) {
    w = (static_cast<unsigned __int128>(m) * kReciprocals.r[e]) >> (kReciprocals.shift[e] - b);
  } else {
    // m * 5^-e * 2^(b - 52 - e) * 2^64
    unsigned __int128 p = static_cast<unsigned __int128>(m) * kPowersOfFive.p[-e];
    int s = b + 12 - e;
    w = s >= 0 ? p << s : p >> -s;
    if (w < kOne) {
      if (w >= kOne - kDrift) return false;  // v < 1 not sure
      w = w * 10;
      e = e - 1;
    }
  }
  positional = usesPositionalNotation(e);
  w += kHalfUnitsFixed.v[positional ? e + kPlaces : kPlaces];
  constexpr unsigned __int128 kTen = kOne * 10;
  if (w >= kTen - kDrift) {
    if (w < kTen + kDrift) return false;  // v >= 10 not sure
    w = w / 10;
    e = e + 1;
  }
  f = w;
  return true;
}

// A number text held in registers, first character in the lowest byte of
// each piece: [-] whole [. places] [exponent].
struct NumberPieces {
  unsigned __int128 whole;
  std::uint64_t places;
  std::uint64_t exponent;
  int whole_length;
  int places_length;  // 0: no point either
  int exponent_length;
  bool negative;
};

// "e", the sign and two or three digits of e, as the exponent piece.
void exponentPiece(int e, NumberPieces& t) {
  unsigned m = static_cast<unsigned>(e < 0 ? -e : e);
  std::uint64_t sign = e < 0 ? '-' : '+';
  if (m >= 100) {
    t.exponent = 'e' | sign << 8 | std::uint64_t{'0' + m / 100} << 16 |
                 std::uint64_t{kDigitPairs.text[m % 100]} << 24;
    t.exponent_length = 5;
  } else {
    t.exponent = 'e' | sign << 8 | std::uint64_t{kDigitPairs.text[m]} << 16;
    t.exponent_length = 4;
  }
}

// Steps 2 to 6 for a finite, non-zero x, with table powers and exact digits.
// False where the exact digits are not proven to be the plain loop's.
[[gnu::always_inline]] inline bool fastPieces(double x, bool showpoint, NumberPieces& t) {
  static_assert(std::endian::native == std::endian::little);
  t.negative = x < 0;
  unsigned __int128 f;
  int e;
  bool positional;  // decided before the rounding
  std::uint64_t drift = kDrift;
  if (!approximateFixedPoint(x, f, e, positional)) {
    drift = 2;
    Extended v = x;
    if (t.negative) v = -v;
    Decimal d = estimateDecimalExponentFast(v, doubleBinaryExponent(x));
    positional = usesPositionalNotation(d.e);
    roundToPlaces(d, positional ? d.e + kPlaces : kPlaces);
    if (!toFixedPoint(d.v, f)) return false;
    e = d.e;
  }
  int n = positional ? e + 1 : 1;             // integer digits (none when n <= 0)
  int m = n > 0 ? n + kPlaces : kPlaces + n;  // digits the plain loop takes
  unsigned __int128 text;
  if (n > 8 || m < 1 || !exactDigits(f, m, drift, text)) return false;
  if (n > 0) {
    t.whole = text;
    t.whole_length = n;
    t.places = static_cast<std::uint64_t>(text >> (8 * n)) & 0xffffffffffff;
  } else {
    // A single 0, then -n zero places before the digits.
    int zeros = -n;
    t.whole = '0';
    t.whole_length = 1;
    t.places = ((static_cast<std::uint64_t>(text) << (8 * zeros)) |
                (0x303030303030 & ((std::uint64_t{1} << (8 * zeros)) - 1))) &
               0xffffffffffff;
  }
  t.places_length = kPlaces;
  if (!showpoint) {
    std::uint64_t nonzero = t.places ^ 0x303030303030;  // '0' places become zero bytes
    t.places_length = nonzero == 0 ? 0 : kPlaces - (std::countl_zero(nonzero) - 16) / 8;
  }
  t.exponent = 0;
  t.exponent_length = 0;
  if (!positional) exponentPiece(e, t);
  return true;
}

void store8(char* p, std::uint64_t bytes) { std::memcpy(p, &bytes, 8); }

// Blank fill for a field of `width` at out, then the pieces; every store
// starts where the text written before it ends, so what lies past the end
// is scratch.
std::size_t writePieces(const NumberPieces& t, int width, char* out) {
  std::size_t length =
      static_cast<std::size_t>(t.negative + t.whole_length +
                               (t.places_length > 0 ? 1 + t.places_length : 0) + t.exponent_length);
  std::size_t fill = 0;
  if (width > 0 && static_cast<std::size_t>(width) > length) {
    fill = static_cast<std::size_t>(width) - length;
    if (width <= static_cast<int>(kMaxNumberText)) {
      std::memset(out, ' ', kMaxNumberText);
    } else {
      std::memset(out, ' ', fill);
    }
  }
  char* p = out + fill;
  *p = '-';
  p += t.negative;
  std::memcpy(p, &t.whole, 16);
  p += t.whole_length;
  *p = '.';
  store8(p + 1, t.places);
  p += t.places_length > 0 ? 1 + t.places_length : 0;
  store8(p, t.exponent);
  return fill + length;
}

// The text from the plain steps, right-aligned in a field of `width`.
std::size_t plainField(double x, bool showpoint, int width, char* out) {
  char text[kMaxNumberText];
  std::size_t length = formatDoublePlain(x, showpoint, text);
  std::size_t fill = width > 0 && static_cast<std::size_t>(width) > length
                         ? static_cast<std::size_t>(width) - length
                         : 0;
  std::memset(out, ' ', fill);
  std::memcpy(out + fill, text, length);
  return fill + length;
}

}  // namespace

std::size_t formatDoubleField(double x, bool showpoint, int width, char* out) {
  NumberPieces t;
  if (x == 0) {
    t = {'0', 0x303030303030, 0, 1, showpoint ? kPlaces : 0, 0, false};
    return writePieces(t, width, out);
  }
  if (std::isfinite(x) && fastPieces(x, showpoint, t)) return writePieces(t, width, out);
  return plainField(x, showpoint, width, out);
}

std::size_t formatDouble(double x, bool showpoint, char* out) {
  return formatDoubleField(x, showpoint, 0, out);
}

}  // namespace numtext
