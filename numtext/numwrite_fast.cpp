// Number text of doubles: the fast path, byte for byte the plain steps of
// numwrite.cpp.
//
// The usual numbers (zero, and magnitudes from 2^-12 to below 2^24, all in
// positional notation) take their digits from one product of x's own bits;
// the others have steps 2 to 4 approximated in integer arithmetic where
// 10^|E| is exact in it (else in extended precision with the powers taken
// from a table), then their digits from one product too. Either way the
// digits are taken only where the product's fraction proves them to be the
// digit loop's (else the plain steps run). Digits come three at a time from
// a table; a text is built in two words and stored with its field fill.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "extended/extended.h"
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

static_assert(std::endian::native == std::endian::little);
using U128 = unsigned __int128;
constexpr U128 kOne = static_cast<U128>(1) << 64;
constexpr U128 kTen = kOne * 10;

// 10^|E| for every exponent estimate of a finite double (-323 ... 307), each
// entry formed by powerOfTenExtended itself.
constexpr int kMaxPower = 324;
struct ExtendedPowers {
  extended::Extended p[kMaxPower + 1];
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

// v * 2^64 as an integer when v lies in [0.5, 10): exact, since such an
// extended value is a multiple of 2^-64. False outside that range. The
// binade comes from comparisons and only the significand is read.
bool toFixedPoint(extended::Extended v, U128& f) {
  if (!(v >= 0.5 && v < 10)) return false;
  int shift = (v >= 1) + (v >= 2) + (v >= 4) + (v >= 8);  // v = significand * 2^(shift - 64)
  f = static_cast<U128>(extended::significandBits(v)) << shift;
  return true;
}

constexpr std::uint64_t kPowersOfTen[] = {
    1,           10,           100,           1000,           10000,
    100000,      1000000,      10000000,      100000000,      1000000000,
    10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000};

// The value the digit loop starts from, as an integer, and what the digits
// are taken with: the loop's m digits (m = integer digits + kPlaces, the
// integer digits n = e + 1 in positional notation, 1 in exponent notation)
// are to be floor(w * 10^power / 2^64); w stands for the loop's v * 2^64,
// or 10 times it (carry).
struct Scaled {
  U128 w;
  int e;                // the decimal exponent after the rounding step
  int power;            // m - 1 - carry
  bool carry;           // the rounding step divided by 10: v = w / 10 / 2^64
  bool positional;      // decided before the rounding
  std::uint64_t drift;  // see digitsProven
};

// Whether floor(w * 10^power / 2^64) are the loop's m digits.
//
// The loop takes d, the integer part of v (below 10), then rounds
// (v - d) * 10 to 64 bits: an error of at most 8 units of 2^-64 at each of
// the m - 1 steps after the first digit, each grown tenfold by the steps
// after it, less than 10^(m-1) units in all at the m-th digit. A digit can
// come out other than v's exact digit only where v * 10^(t-1) lies within
// that error of an integer at some digit t, and then v * 10^(m-1) lies
// within 10^(m-1) * 2^-64 of an integer. Now f = w / 2^64 (w / 10 / 2^64
// with the carry) is within drift - 1 units of 2^-64 of the loop's v. So
// when the fraction of f * 10^(m-1), times 2^64 (rem below), is farther
// than drift * 10^(m-1) from 0 and from 2^64, f's digits are v's digits and
// v's digits are the loop's.
//
// f * 10^(m-1) = w * 10^power, below 20 * 10^13 * 2^64: its integer part
// fits in 64 bits and its fraction is the low half of one 64 x 64 product.
[[gnu::always_inline]] inline bool digitsProven(const Scaled& s, std::uint64_t& digits) {
  const std::uint64_t high = static_cast<std::uint64_t>(s.w >> 64);
  const std::uint64_t low = static_cast<std::uint64_t>(s.w);
  const std::uint64_t p = kPowersOfTen[s.power];
  const U128 product = static_cast<U128>(low) * p;
  const std::uint64_t rem = static_cast<std::uint64_t>(product);
  const std::uint64_t margin = s.drift * kPowersOfTen[s.power + s.carry];
  digits = high * p + static_cast<std::uint64_t>(product >> 64);
  return rem > margin && rem < ~margin;
}

// Steps 2 and 4 in extended precision, with the table powers; the loop's v
// itself, exactly (drift 2). False where v falls outside [0.5, 10).
bool scaleExtended(double x, Scaled& s) {
  extended::Extended v = x;
  if (x < 0) v = -v;
  Decimal d =
      scaleByEstimate(v, doubleBinaryExponent(x), [](int c) { return kExtendedPowers.p[c]; });
  s.positional = usesPositionalNotation(d.e);
  roundToPlaces(d, s.positional ? d.e + kPlaces : kPlaces);
  if (!toFixedPoint(d.v, s.w)) return false;
  s.e = d.e;
  s.carry = false;
  s.power = (s.positional ? d.e + 1 : 1) + kPlaces - 1;
  s.drift = 2;
  return s.power >= 0 && s.power <= 13;
}

// Steps 2 and 4 without extended arithmetic, where 10^|E| is exact in it
// (E in -27 ... 19). x = m * 2^(b - 52); w = (m * M) >> (shift - b) takes
// x / 10^E * 2^64 with M = floor(2^(63 + L) / 10^E) (L the bit length of
// 10^E) for E > 0, and with M = 5^-E * 2^t in [2^63, 2^64) for E <= 0.
//
// The extended steps round S = |x| / 10^E (times 10 when below 1) + h(k)
// at most three times (by at most half a unit in the 64th bit of a value
// below 20, 16 units of 2^-64, or of one below 1, grown ten times by the
// product, and 8 units for the product below 10): 32 units. w errs from S
// by M's truncation (below 2^-63 relative, 40 units for v < 20) and its
// own (1 unit, 10 with the product by 10 when E <= 0, where M is exact),
// and by floor(h(k) * 2^64) (1 unit): it lies below S and within 74 units
// of the loop's v. With the carry, w / 10 is within 8.4 units of the
// loop's v = v / 10 (rounded: 1 unit). kDrift (>= 75) leaves room.
constexpr std::uint64_t kDrift = 128;

constexpr int kMinScaledPower = -27;
constexpr int kMaxScaledPower = 19;
constexpr struct Multipliers {
  std::uint64_t m[kMaxScaledPower - kMinScaledPower + 1];
  int shift[kMaxScaledPower - kMinScaledPower + 1];
  constexpr Multipliers() : m(), shift() {
    for (int e = kMinScaledPower; e <= kMaxScaledPower; ++e) {
      const int i = e - kMinScaledPower;
      if (e > 0) {
        std::uint64_t p = 1;  // 10^19 < 2^64
        for (int c = 0; c < e; ++c) p *= 10;
        const int length = 64 - std::countl_zero(p);
        m[i] = static_cast<std::uint64_t>((static_cast<U128>(1) << (63 + length)) / p);
        shift[i] = 51 + length;
      } else {
        std::uint64_t five = 1;
        for (int c = 0; c < -e; ++c) five *= 5;
        const int t = std::countl_zero(five);
        m[i] = five << t;
        // x * 10^-E * 2^64 = m * 5^-E * 2^(b - 52 - E + 64) = (m * M) >> (t - 12 + E - b)
        shift[i] = t - 12 + e;
      }
    }
  }
} kMultipliers;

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

// The integer steps for a normal, non-zero x. False where a decision of the
// extended steps (v below 1, v + h at least 10) lies too near to be sure
// of, or E is out of range.
[[gnu::always_inline]] inline bool scaleInteger(double x, Scaled& s) {
  const std::uint64_t u = std::bit_cast<std::uint64_t>(x);
  const int biased = static_cast<int>((u >> 52) & 0x7ff);
  const int b = biased - 1023;
  int e = decimalExponentEstimate(b);
  if (biased == 0 || e > kMaxScaledPower || e < kMinScaledPower) return false;
  const std::uint64_t m = (u & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
  const int i = e - kMinScaledPower;
  U128 w = (static_cast<U128>(m) * kMultipliers.m[i]) >> (kMultipliers.shift[i] - b);
  // v < 1 only for E <= 0, where w is at most the exact x * 10^-E * 2^64.
  const bool below = w < kOne;
  if (below && w >= kOne - kDrift) return false;  // v < 1 not sure
  w = below ? w * 10 : w;
  e -= below;
  s.positional = usesPositionalNotation(e);
  const int k = s.positional ? e + kPlaces : kPlaces;
  w += kHalfUnitsFixed.v[k];
  if (w - (kTen - kDrift) < 2 * kDrift) return false;  // v + h >= 10 not sure
  s.carry = w >= kTen;
  s.w = w;
  s.e = e + s.carry;
  // m - 1 - carry: E + 6 + carry - carry in positional notation, 6 - carry else.
  s.power = s.positional ? k : k - s.carry;
  s.drift = kDrift;
  return true;
}

// "000" ... "999" as ASCII digits, the first in the lowest byte.
constexpr struct DigitTriples {
  std::uint32_t text[1000];
  constexpr DigitTriples() : text() {
    for (unsigned i = 0; i < 1000; ++i) {
      text[i] = ('0' + i / 100) | ('0' + i / 10 % 10) << 8 | ('0' + i % 10) << 16;
    }
  }
} kDigitTriples;

// v / 1000 by a product, exact for v < 10^6.
[[gnu::always_inline]] inline std::uint64_t thousands(std::uint64_t v) { return v * 1073742 >> 30; }

// The six digits of r < 10^6 as ASCII in bytes 0 ... 5, from two triples.
[[gnu::always_inline]] inline std::uint64_t sixDigits(std::uint64_t r) {
  const std::uint64_t a = thousands(r);
  return kDigitTriples.text[a] | std::uint64_t{kDigitTriples.text[r - a * 1000]} << 24;
}

// The eight digits of q < 10^8 as ASCII in bytes 0 ... 7, from three
// triples (the first digit of the first one dropped); q / 1000 by a product
// exact below 10^8.
[[gnu::always_inline]] inline std::uint64_t eightDigitsByTriples(std::uint64_t q) {
  const std::uint64_t high = q * 1099511628 >> 40;
  const std::uint64_t a = thousands(high);
  return kDigitTriples.text[a] >> 8 | std::uint64_t{kDigitTriples.text[high - a * 1000]} << 16 |
         std::uint64_t{kDigitTriples.text[q - high * 1000]} << 40;
}

constexpr std::uint64_t kBlanks = 0x2020202020202020;
constexpr std::uint64_t kZeros = 0x3030303030303030;

// The bytes below byte `count` (0 ... 8) of a word.
constexpr std::uint64_t lowBytes(int count) {
  return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// "e", the sign and two or three digits of e in the low bytes; their count.
int exponentText(int e, std::uint64_t& text) {
  const unsigned a = static_cast<unsigned>(e < 0 ? -e : e);
  const std::uint64_t sign = e < 0 ? '-' : '+';
  const std::uint64_t head = 'e' | sign << 8;
  if (a >= 100) {
    text = head | std::uint64_t{'0' + a / 100} << 16 | std::uint64_t{'0' + a / 10 % 10} << 24 |
           std::uint64_t{'0' + a % 10} << 32;
    return 5;
  }
  text = head | std::uint64_t{'0' + a / 10} << 16 | std::uint64_t{'0' + a % 10} << 24;
  return 4;
}

// Places to drop without showpoint (`places` as sixDigits gives them): the
// trailing zero places, and the point too when all six are zero. With the
// places in the top six bytes, the zero bytes on top count them; a bit in
// the lowest byte makes that 7 for six zeros.
[[gnu::always_inline]] inline int trimmed(std::uint64_t places) {
  return std::countl_zero((places ^ (kZeros >> 16)) << 16 | 0x80) / 8;
}

// The number text of the loop's digits as whole part and places (`whole`,
// the text of the first digits / 10^6 as eightDigitsByTriples gives it, and r, the
// last six), right-aligned in 16 bytes with blanks in front (a text is at
// most 16 bytes: "-12345678.000000", or "-1.000000e-100"); returns its
// length. The whole part takes its last n digits (1 to 8: the single 0 when
// the loop writes no integer digit), the places all six, the zero places
// first included.
[[gnu::always_inline]] inline int wholeAndPlaces(std::uint64_t whole, std::uint64_t r, int n,
                                                 bool negative, bool showpoint, U128& text) {
  const std::uint64_t places = sixDigits(r);
  // The whole part in bytes 1 ... 8, the zeros in front of its n digits
  // blanked, and the sign just before them.
  const int lead = 8 - n;
  std::uint64_t low = whole - (0x1010101010101010 & lowBytes(lead));
  const std::uint64_t high = low >> 56 | std::uint64_t{'.'} << 8 | places << 16;
  low = (0x20 | low << 8) + (static_cast<std::uint64_t>(negative) * ('-' - ' ') << (8 * lead));
  text = static_cast<U128>(high) << 64 | low;
  int length = negative + n + 1 + kPlaces;
  if (!showpoint) {
    // Trailing zero places, and the point when all are zero, give way to
    // blanks in front.
    const int trim = trimmed(places);
    text = text << (8 * trim) | (kBlanks & lowBytes(trim));
    length -= trim;
  }
  return length;
}

// The text right-aligned in a field of `width` at out; bytes past the field
// are scratch.
[[gnu::always_inline]] inline std::size_t storeField(U128 text, int length, int width, char* out) {
  if (width <= 16) {
    const int field = width > length ? width : length;
    text >>= 8 * (16 - field);
    std::memcpy(out, &text, 16);
    return static_cast<std::size_t>(field);
  }
  const std::size_t fill = static_cast<std::size_t>(width - length);
  std::memset(out, ' ', fill);
  text >>= 8 * (16 - length);
  std::memcpy(out + fill, &text, 16);
  return static_cast<std::size_t>(width);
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

// The text of x other than the usual ones (see fastText) in a field, by
// the integer steps, the extended steps or the plain steps.
[[gnu::noinline]] std::size_t generalField(double x, bool showpoint, int width, char* out) {
  std::uint64_t digits = 0;
  Scaled s{0, 0, 0, false, true, 0};
  if (x != 0) {
    if (!(scaleInteger(x, s) || (std::isfinite(x) && scaleExtended(x, s))) ||
        !digitsProven(s, digits)) {
      return plainField(x, showpoint, width, out);
    }
  }
  const int n = s.positional && s.e >= 0 ? s.e + 1 : 1;  // whole digits written
  const std::uint64_t q = digits / 1000000;
  U128 text;
  int length =
      wholeAndPlaces(eightDigitsByTriples(q), digits - q * 1000000, n, x < 0, showpoint, text);
  if (!s.positional) {
    // The mantissa leaves seven blanks at least in front: room to move it.
    std::uint64_t exponent;
    const int count = exponentText(s.e, exponent);
    text = text >> (8 * count) | static_cast<U128>(exponent) << (128 - 8 * count);
    length += count;
  }
  return storeField(text, length, width, out);
}

// The usual numbers, |x| in [2^-12, 2^24), and zero: every one of them is
// written in positional notation (E from -4 to 6), and its text comes
// straight from x's bits: |x| = q + f / 2^64 with q the integer part of the
// significand shifted and f the 64 bits after the point.
//
// The loop starts from V, within 32 units of 2^-64 of S = |x| / 10^E + h(k)
// (k = E + 6; the division rounded once when E > 0, the products by 10^-E
// and by 10 exact in 64 bits when E <= 0, the sum rounded once), or, when
// V >= 10 (the carry), from V / 10 rounded, within 4.2 units of S / 10.
// Either way its m digits are those of S * 10^(m-1) = |x| * 10^6 +
// h(k) * 10^k when the fraction of that is farther than 33 * 10^k units
// (52 * 10^k with the carry) from an integer (see digitsProven). Here
// X = |x| * 10^6 + 1/2 stands in for it: h(k) * 10^k is 1/2 within 2^10
// units (h(k) is a double), so a fraction of X farther than 128 * 10^(E' +
// 6) units from an integer, E' the estimate (E or E + 1), at least
// 52 * 10^k + 2^10 + 1 for k >= 2, proves N = floor(X) to hold the loop's
// digits, whatever E is. The carry is
// then N >= 10^(k+1), and N has the loop's digit count in every case: the
// whole part N / 10^6 is written with its own digits (the single 0 when it
// is 0) and the places are N's last six. X = q * 10^6 + (f * 10^6 + 2^63)
// / 2^64: N = q * 10^6 + r with r the high half of that sum, the fraction
// its low half.
constexpr int kFastLowest = -12;  // binary exponents
constexpr int kFastHighest = 23;
static_assert(decimalExponentEstimate(kFastLowest) == -3 &&
              decimalExponentEstimate(kFastHighest) == kPlaces);

// For each binary exponent b of the range, with margin = 128 * 10^(E + 6)
// (E its estimate): a fraction passes when fraction - low <= span, that is
// margin < fraction < 2^64 - 1 - margin.
constexpr struct FastMargins {
  std::uint64_t low[kFastHighest - kFastLowest + 1];
  std::uint64_t span[kFastHighest - kFastLowest + 1];
  constexpr FastMargins() : low(), span() {
    for (int b = kFastLowest; b <= kFastHighest; ++b) {
      std::uint64_t margin = 128;
      for (int c = 0; c < decimalExponentEstimate(b) + kPlaces; ++c) margin *= 10;
      low[b - kFastLowest] = margin + 1;
      span[b - kFastLowest] = ~std::uint64_t{0} - 2 - 2 * margin;
    }
  }
} kFastMargins;

// A usual number's text in two words: blanks, the sign, the whole part and
// the point in `head` (bytes 0 ... 7), the six places in `places` (bytes 0
// ... 5); 14 bytes in all, of which `blanks` lead (the sign not counted).
struct FastText {
  std::uint64_t head;
  std::uint64_t places;
  int blanks;
  bool negative;
};

// The text of zero and of the usual numbers whose sign and whole part take
// 7 bytes at most; false for the others.
[[gnu::always_inline]] inline bool fastText(double x, FastText& t) {
  const std::uint64_t u = std::bit_cast<std::uint64_t>(x);
  // b - kFastLowest: |x| * 2^64 is the significand shifted so far left
  const unsigned s = static_cast<unsigned>((u >> 52) & 0x7ff) - (1023 + kFastLowest);
  std::uint64_t q = 0;  // the whole part
  std::uint64_t r = 0;  // the places
  std::uint64_t negative = 0;
  if (s <= kFastHighest - kFastLowest) {
    const std::uint64_t significand = (u & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
    q = significand >> 1 >> (63 - s);
    const U128 product = static_cast<U128>(significand << s) * 1000000;
    const std::uint64_t low = static_cast<std::uint64_t>(product);
    if ((low ^ std::uint64_t{1} << 63) - kFastMargins.low[s] > kFastMargins.span[s]) return false;
    r = static_cast<std::uint64_t>(product >> 64) + (low >> 63);
    const bool carry = r == 1000000;
    q += carry;
    r = carry ? 0 : r;
    negative = u >> 63;
  } else if (u << 1 != 0) {
    return false;
  }
  t.places = sixDigits(r);
  t.negative = negative != 0;
  if (q == 0) {
    t.head = negative ? 0x2e302d2020202020 : 0x2e30202020202020;
    t.blanks = 6;
    return true;
  }
  if (q >= (negative ? 1000000 : 10000000)) return false;
  // The whole part's last seven digits, the zeros in front blanked, the
  // sign in the last blank.
  const std::uint64_t whole = eightDigitsByTriples(q) >> 8;
  const std::uint64_t nonzero = whole ^ kZeros;
  const std::uint64_t zeros = ((nonzero & (0 - nonzero)) - 1) & 0x1010101010101010;
  const std::uint64_t last = zeros ^ zeros >> 8;  // 0x10 in the last blank
  t.head = (whole - zeros + ((0 - negative) & (last - 3 * (last >> 4)))) | std::uint64_t{'.'} << 56;
  t.blanks = std::countr_zero(nonzero) / 8;
  return true;
}

void store8(char* p, std::uint64_t bytes) { std::memcpy(p, &bytes, 8); }

// A usual number's text right-aligned in a field of `width` at out; bytes
// past the field are scratch. Trimming moves the text right: blanks first,
// then the head and the places stored that much further on.
[[gnu::always_inline]] inline std::size_t storeFastField(const FastText& t, bool showpoint,
                                                         int width, char* out) {
  if (width >= 14) {
    const std::size_t fill = static_cast<std::size_t>(width - 14);
    if (fill > 0) std::memset(out, ' ', fill);
    char* p = out + fill;
    if (!showpoint) {
      store8(p, kBlanks);
      p += trimmed(t.places);
    }
    store8(p, t.head);
    store8(p + 8, t.places);
    return static_cast<std::size_t>(width);
  }
  // Narrower fields: the text from its first byte, the trimmed places left
  // behind it as scratch, or blanks in front up to the width.
  const int full = 14 - t.blanks + t.negative;
  const int length = showpoint ? full : full - trimmed(t.places);
  const int lead = 8 * (14 - full);  // 0 ... 56
  const std::uint64_t low = t.head >> lead | t.places << 1 << (63 - lead);
  const std::uint64_t high = t.places >> lead;
  if (width <= length) {
    store8(out, low);
    store8(out + 8, high);
    return static_cast<std::size_t>(length);
  }
  const int fill = width - length;
  const U128 text =
      (static_cast<U128>(high) << 64 | low) << (8 * fill) |
      ((static_cast<U128>(kBlanks) << 64 | kBlanks) & ((static_cast<U128>(1) << (8 * fill)) - 1));
  std::memcpy(out, &text, 16);
  return static_cast<std::size_t>(width);
}

}  // namespace

std::size_t formatDoubleField(double x, bool showpoint, int width, char* out) {
  FastText t;
  if (fastText(x, t)) return storeFastField(t, showpoint, width, out);
  return generalField(x, showpoint, width, out);
}

std::size_t formatDoubleFields(const double* x, std::size_t count, bool showpoint, int width,
                               char* out) {
  char* p = out;
  for (std::size_t i = 0; i < count; ++i) p += formatDoubleField(x[i], showpoint, width, p);
  return static_cast<std::size_t>(p - out);
}

std::size_t formatDouble(double x, bool showpoint, char* out) {
  return formatDoubleField(x, showpoint, 0, out);
}

}  // namespace numtext
