// Operands for holding SoftExtended against a reference (the x87, MPFR):
// random values over the whole extended range and, more often, the values
// where an implementation goes wrong: exact and near ties at the 64th bit,
// results that land on a tie of the 53rd bit after rounding to 64, heavy
// cancellation, the double and extended overflow and underflow thresholds,
// subnormals, signed zeros, powers of two and of ten and their neighbours.
// Beside them, how results are compared and shown, and the conversions
// between SoftExtended and the x87's own bits. Used by the unit tests and by
// the long checking run in bench/.
#pragma once

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "extended/extended.h"
#include "extended/extended_soft.h"

namespace extended_cases {

using extended::SoftExtended;

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
};

inline SoftExtended abs(SoftExtended v) { return v.signBit() ? -v : v; }

inline SoftExtended make(bool negative, int biased, std::uint64_t sig) {
  if (biased <= 0) {  // subnormal (or zero): the integer bit is clear
    const int shift = 1 - biased;
    sig = shift >= 64 ? 0 : sig >> shift;
    biased = 0;
  } else {
    sig |= SoftExtended::kIntegerBit;
  }
  if (biased >= 0x7fff) biased = 0x7ffe, sig = ~std::uint64_t{0};
  return SoftExtended::fromBits(static_cast<std::uint16_t>((negative ? 0x8000 : 0) | biased), sig);
}

// A significand of a few random bits at the top and zeros below: products
// and sums of such values are exact or land exactly on ties.
inline std::uint64_t shortSignificand(Rng& r) {
  const int bits = r.between(1, 40);
  return (r.next() | SoftExtended::kIntegerBit) & ~(~std::uint64_t{0} >> bits);
}

// A biased exponent at one of the thresholds that matter.
inline int thresholdExponent(Rng& r) {
  constexpr int kBias = SoftExtended::kBias;
  constexpr int kEdges[] = {
      kBias + 1023,
      kBias + 1024,  // double overflow
      kBias - 1022,
      kBias - 1023,  // double's smallest normal
      kBias - 1074,
      kBias - 1075,
      kBias - 1076,  // double's smallest subnormal
      kBias - 1053,  // inside the double subnormals
      1,
      0,
      2,  // extended's smallest normal, subnormals
      0x7ffe,
      0x7ffd,  // extended overflow
      kBias,
      kBias - 1,
      kBias + 63,  // one, a half, 2^63
  };
  return kEdges[r.below(sizeof kEdges / sizeof kEdges[0])] + r.between(-2, 2);
}

// Moves v by a few units of its last place (not past zero or infinity).
inline SoftExtended nudge(SoftExtended v, int units) {
  std::uint64_t sig = v.significand();
  int biased = static_cast<int>(v.biasedExponent());
  for (; units > 0; --units) {
    if (++sig == 0) sig = SoftExtended::kIntegerBit, ++biased;
    if (biased == 0 && (sig >> 63)) biased = 1;
  }
  for (; units < 0; ++units) {
    if (sig == 0) break;
    --sig;
    if (biased > 1 && !(sig >> 63))
      sig = ~std::uint64_t{0}, --biased;
    else if (biased == 1 && !(sig >> 63))
      biased = 0;
  }
  if (biased >= 0x7fff) return v;
  return SoftExtended::fromBits(static_cast<std::uint16_t>((v.signBit() ? 0x8000 : 0) | biased),
                                sig);
}

// One operand.
inline SoftExtended operand(Rng& r) {
  const bool negative = r.next() & 1;
  switch (r.below(12)) {
    case 0:  // any finite value
      return make(negative, r.between(0, 0x7ffe), r.next());
    case 1:
    case 2: {  // any finite double
      std::uint64_t u = r.next();
      if (((u >> 52) & 0x7ff) == 0x7ff) u ^= std::uint64_t{1} << 62;
      double d;
      std::memcpy(&d, &u, sizeof d);
      return SoftExtended(d);
    }
    case 3: {  // a double of ordinary magnitude
      std::uint64_t u = r.next();
      u = (u & ~(std::uint64_t{0x7ff} << 52)) | static_cast<std::uint64_t>(r.between(900, 1150))
                                                    << 52;
      double d;
      std::memcpy(&d, &u, sizeof d);
      return SoftExtended(d);
    }
    case 4:  // power of two and neighbours
      return nudge(make(negative, r.between(-70, 0x7ffe), 0), r.between(-3, 3));
    case 5:  // at a threshold
      return nudge(make(negative, thresholdExponent(r), r.next()), r.between(-2, 2));
    case 6:  // at a threshold with a power of two or a short significand
      return make(negative, thresholdExponent(r), r.below(2) ? 0 : shortSignificand(r));
    case 7:  // short significand anywhere in the double range and a little beyond
      return make(negative, SoftExtended::kBias + r.between(-1100, 1100), shortSignificand(r));
    case 8: {  // integers, digits, powers of ten
      static constexpr std::uint64_t kTen[] = {
          1, 10, 100, 1000, 10000000000ULL, 10000000000000000000ULL};
      switch (r.below(3)) {
        case 0:
          return SoftExtended(static_cast<std::int64_t>(r.next()) >> r.below(64));
        case 1:
          return SoftExtended(kTen[r.below(6)] * static_cast<std::uint64_t>(r.below(10)));
        default: {
          SoftExtended t = 1;
          for (int i = r.below(40); i > 0; --i) t = t * 10;
          return r.below(2) ? t : SoftExtended(1) / t;
        }
      }
    }
    case 9: {  // a double nudged by a few 64-bit units: 53-bit ties and their neighbours
      std::uint64_t u = r.next();
      u = (u & ~(std::uint64_t{0x7ff} << 52)) | static_cast<std::uint64_t>(r.between(1, 2046))
                                                    << 52;
      double d;
      std::memcpy(&d, &u, sizeof d);
      SoftExtended v = nudge(SoftExtended(d), r.between(-3, 3));
      // Or exactly halfway between two doubles.
      if (r.below(2)) v = nudge(SoftExtended(d), 1024 + r.between(-2, 2));
      return v;
    }
    case 10:  // specials, rarely
      switch (r.below(8)) {
        case 0:
          return SoftExtended::fromBits(0x7fff | (negative ? 0x8000 : 0), 1ULL << 63);
        case 1:
          return SoftExtended::fromBits(0x7fff, 0xc000000000000000ULL | (r.next() >> 2));
        default:
          return SoftExtended::fromBits(negative ? 0x8000 : 0, 0);
      }
    default:  // subnormal extended values
      return make(negative, 0, r.next() >> r.below(64));
  }
}

// A second operand chosen against the first so that the operation meets its
// hard cases more often than chance would.
inline SoftExtended partner(Rng& r, SoftExtended a) {
  const bool negative = r.next() & 1;
  const int ea = static_cast<int>(a.biasedExponent());
  switch (r.below(9)) {
    case 0:  // nearly equal: cancellation in a difference, quotients near 1
      return nudge(r.below(2) ? a : -a, r.between(-4, 4));
    case 1:  // close in exponent
      return make(negative, ea + r.between(-70, 70), r.next());
    case 2: {  // half a unit of a's 64th bit, or near it: ties of a sum
      const int shift = r.between(62, 66);
      return nudge(make(negative, ea - shift, r.below(2) ? 0 : shortSignificand(r)),
                   r.below(3) - 1);
    }
    case 3:  // short significands both: a product of exact or tied bits
      return make(negative, SoftExtended::kBias + r.between(-64, 64), shortSignificand(r));
    case 4: {  // half a double unit of a (a rounded to double first): 53-bit ties of a sum
      const SoftExtended d = SoftExtended(static_cast<double>(a));
      if (!d.isFinite() || d.isZero()) return operand(r);
      return nudge(make(negative, static_cast<int>(d.biasedExponent()) - 53, 0), r.between(-2, 2));
    }
    case 5:    // a product with a that lands at a threshold
    case 6: {  // a quotient of a by it that lands there
      const int e = thresholdExponent(r) - ea + SoftExtended::kBias;
      return make(negative, r.below(2) ? e : 2 * SoftExtended::kBias - e,
                  r.below(2) ? 0 : ~std::uint64_t{0} << r.below(3));
    }
    default:
      return operand(r);
  }
}

// The operands of one check of an operation: a from the cases, b its
// partner, a made non-negative half the time for a square root, and the
// two swapped half the time.
inline void checkOperands(Rng& r, bool square_root, SoftExtended& a, SoftExtended& b) {
  a = operand(r);
  b = partner(r, a);
  if (square_root && r.below(2)) a = extended_cases::abs(a);
  if (r.below(2)) std::swap(a, b);
}

// The operations the unit tests hold against a reference.
enum class Op { kAdd, kSub, kMul, kDiv, kSqrt };

// op on the software type (b unused for the square root).
inline SoftExtended softOp(Op op, SoftExtended a, SoftExtended b) {
  switch (op) {
    case Op::kAdd:
      return a + b;
    case Op::kSub:
      return a - b;
    case Op::kMul:
      return a * b;
    case Op::kDiv:
      return a / b;
    case Op::kSqrt:
      return SoftExtended::sqrt(a);
  }
  return {};
}

// The bits of v: sign and exponent, then the significand.
inline std::string hex(SoftExtended v) {
  char text[40];
  std::snprintf(text, sizeof text, "%04x:%016" PRIx64, v.signExponent(), v.significand());
  return text;
}

inline std::uint64_t bitsOf(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Two results agree when their bits do, any two NaNs counting as equal.
inline bool same(SoftExtended a, SoftExtended b) {
  if (a.isNaN() || b.isNaN()) return a.isNaN() && b.isNaN();
  return a.signExponent() == b.signExponent() && a.significand() == b.significand();
}
inline bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return bitsOf(a) == bitsOf(b);
}

#if EXTENDED_HAS_X87
// The x87 value of v's bits, and back: the significand in the low 8 bytes,
// sign and exponent in the next 2.
inline long double hardware(SoftExtended v) {
  long double x = 0;
  const std::uint64_t sig = v.significand();
  const std::uint16_t se = v.signExponent();
  std::memcpy(&x, &sig, 8);
  std::memcpy(reinterpret_cast<char*>(&x) + 8, &se, 2);
  return x;
}

inline SoftExtended soft(long double x) {
  std::uint64_t sig;
  std::uint16_t se;
  std::memcpy(&sig, &x, 8);
  std::memcpy(&se, reinterpret_cast<const char*>(&x) + 8, 2);
  return SoftExtended::fromBits(se, sig);
}
#endif

}  // namespace extended_cases
