// SoftExtended: the x87 80-bit extended format in software, for processors
// whose long double is something else.
//
// A value is a sign, a 15-bit biased exponent and a 64-bit significand with
// an explicit integer bit, laid out as the x87 keeps them: exponent 0 holds
// zero and the subnormals, 0x7fff the infinities and NaNs. Every operation
// computes its exact result (or the exact result's first 128 bits with a
// sticky bit below them), and one rounding step, roundPack, rounds it to 64
// bits to nearest, ties to even, after denormalising it when it is tiny, and
// to infinity when it overflows. Converting to double rounds once more, to
// 53 bits, as an x87 store does.
//
//   SoftExtended s = SoftExtended(0.1) * 3 + 1e-20;   // two roundings to 64 bits
//   double d = static_cast<double>(s);                // one more, to 53
//
// Invalid operations give the x87's default NaN (negative, quiet); a NaN
// operand is passed on quieted, the larger significand when both are NaNs.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>

#ifndef __SIZEOF_INT128__
#error "SoftExtended needs a 128-bit integer type (GCC or Clang on a 64-bit target)"
#endif

namespace extended {

class SoftExtended {
 public:
  __extension__ typedef unsigned __int128 u128;  // a GCC and clang extension

  static constexpr int kBias = 16383;
  static constexpr std::uint32_t kMaxExponent = 0x7fff;  // infinities and NaNs
  static constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;

  constexpr SoftExtended() = default;  // +0

  constexpr SoftExtended(double x) { *this = fromDouble(x); }

  template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> &&
           sizeof(I) <= 8) constexpr SoftExtended(I n) {
    if constexpr (std::is_signed_v<I>) {
      const bool negative = n < 0;
      const std::uint64_t m =
          negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
      *this = fromInteger(negative, m);
    } else {
      *this = fromInteger(false, static_cast<std::uint64_t>(n));
    }
  }

  // The value with this sign-and-exponent word and significand (the x87's
  // two fields); no check that they form a canonical value.
  static constexpr SoftExtended fromBits(std::uint16_t sign_exponent, std::uint64_t significand) {
    SoftExtended r;
    r.se_ = sign_exponent;
    r.sig_ = significand;
    return r;
  }
  constexpr std::uint16_t signExponent() const { return se_; }
  constexpr std::uint64_t significand() const { return sig_; }

  constexpr bool signBit() const { return se_ >> 15; }
  constexpr std::uint32_t biasedExponent() const { return se_ & 0x7fffu; }
  constexpr bool isNaN() const { return biasedExponent() == kMaxExponent && (sig_ << 1) != 0; }
  constexpr bool isInf() const { return biasedExponent() == kMaxExponent && (sig_ << 1) == 0; }
  constexpr bool isFinite() const { return biasedExponent() != kMaxExponent; }
  constexpr bool isZero() const { return biasedExponent() == 0 && sig_ == 0; }

  // The rounding to double of an x87 store.
  explicit constexpr operator double() const { return toDouble(); }

  // Truncation toward zero, as a cast of long double to an integer type;
  // for values the type can hold.
  template <class I>
  requires(std::integral<I> && !std::same_as<I, bool>) explicit constexpr operator I() const {
    const int e = static_cast<int>(biasedExponent()) - kBias;  // value = sig * 2^(e - 63)
    if (e < 0 || !isFinite()) return 0;
    const std::uint64_t m = e >= 63 ? sig_ << (e - 63) : sig_ >> (63 - e);
    return static_cast<I>(signBit() ? 0 - m : m);
  }

  constexpr SoftExtended operator-() const { return fromBits(se_ ^ 0x8000, sig_); }
  constexpr SoftExtended operator+() const { return *this; }

  friend constexpr SoftExtended operator+(SoftExtended a, SoftExtended b) {
    return addSigned(a, b, false);
  }
  friend constexpr SoftExtended operator-(SoftExtended a, SoftExtended b) {
    return addSigned(a, b, true);
  }
  friend constexpr SoftExtended operator*(SoftExtended a, SoftExtended b) { return multiply(a, b); }
  friend constexpr SoftExtended operator/(SoftExtended a, SoftExtended b) { return divide(a, b); }

  constexpr SoftExtended& operator+=(SoftExtended b) { return *this = *this + b; }
  constexpr SoftExtended& operator-=(SoftExtended b) { return *this = *this - b; }
  constexpr SoftExtended& operator*=(SoftExtended b) { return *this = *this * b; }
  constexpr SoftExtended& operator/=(SoftExtended b) { return *this = *this / b; }

  friend constexpr bool operator==(SoftExtended a, SoftExtended b) {
    if (a.isNaN() || b.isNaN()) return false;
    if (a.isZero() && b.isZero()) return true;
    return a.se_ == b.se_ && a.sig_ == b.sig_;
  }
  friend constexpr bool operator<(SoftExtended a, SoftExtended b) {
    if (a.isNaN() || b.isNaN()) return false;
    if (a.isZero() && b.isZero()) return false;
    if (a.signBit() != b.signBit()) return a.signBit();
    const bool less = a.magnitudeKey() < b.magnitudeKey();
    const bool equal = a.magnitudeKey() == b.magnitudeKey();
    return a.signBit() ? !less && !equal : less;
  }
  friend constexpr bool operator>(SoftExtended a, SoftExtended b) { return b < a; }
  friend constexpr bool operator<=(SoftExtended a, SoftExtended b) { return a < b || a == b; }
  friend constexpr bool operator>=(SoftExtended a, SoftExtended b) { return b < a || a == b; }

  // The square root, correctly rounded; -0 for -0, NaN below zero.
  static SoftExtended sqrt(SoftExtended a) { return squareRoot(a); }

  // b with 2^b <= |a| < 2^(b+1), for a finite, non-zero a.
  constexpr int binaryExponent() const {
    const Unpacked u = unpack(*this);
    return u.exp - kBias;
  }

 private:
  // A finite non-zero value as sign, exponent and normalised significand:
  // value = sig * 2^(exp - kBias - 63) with the top bit of sig set; exp may
  // lie below 1 (subnormals brought to normal form).
  struct Unpacked {
    bool sign;
    std::int32_t exp;
    std::uint64_t sig;
  };

  // Orders canonical values of one sign by magnitude.
  constexpr u128 magnitudeKey() const { return static_cast<u128>(biasedExponent()) << 64 | sig_; }

  static constexpr SoftExtended zero(bool sign) { return fromBits(sign ? 0x8000 : 0, 0); }
  static constexpr SoftExtended infinity(bool sign) {
    return fromBits(static_cast<std::uint16_t>((sign ? 0x8000 : 0) | kMaxExponent), kIntegerBit);
  }
  static constexpr SoftExtended defaultNaN() {
    return fromBits(0xffff, kIntegerBit | kIntegerBit >> 1);
  }
  // A NaN operand passed on, quieted; of two NaNs the larger significand
  // (the first operand on a tie).
  static constexpr SoftExtended propagateNaN(SoftExtended a, SoftExtended b) {
    constexpr std::uint64_t kQuiet = kIntegerBit >> 1;
    SoftExtended r = a;
    if (a.isNaN() && b.isNaN()) {
      if ((b.sig_ | kQuiet) > (a.sig_ | kQuiet)) r = b;
    } else if (!a.isNaN()) {
      r = b;
    }
    r.sig_ |= kQuiet;
    return r;
  }

  static constexpr Unpacked unpack(SoftExtended a) {
    std::int32_t exp = static_cast<std::int32_t>(a.biasedExponent());
    std::uint64_t sig = a.sig_;
    if (exp == 0) exp = 1;  // subnormal: the same scale as exponent 1
    const int shift = std::countl_zero(sig);
    return {a.signBit(), exp - shift, sig << shift};
  }

  // Shifts the 128-bit (hi, lo) right by n, ORing every bit shifted out into
  // the lowest bit of lo.
  static constexpr void shiftRightJam(std::uint64_t& hi, std::uint64_t& lo, std::int32_t n) {
    if (n <= 0) return;
    if (n < 64) {
      const bool lost = (lo << (64 - n)) != 0;
      lo = (hi << (64 - n)) | (lo >> n) | lost;
      hi >>= n;
    } else if (n == 64) {
      lo = hi | (lo != 0);
      hi = 0;
    } else if (n < 128) {
      const bool lost = (hi << (128 - n)) != 0 || lo != 0;
      lo = (hi >> (n - 64)) | lost;
      hi = 0;
    } else {
      lo = (hi | lo) != 0;
      hi = 0;
    }
  }

  // The one rounding step. The exact value is (hi + lo / 2^64) *
  // 2^(exp - kBias - 63) with the top bit of hi set, where lo is exact or
  // has the bits below it ORed into its lowest bit. Denormalises a value
  // below the normal range, then rounds to nearest, ties to even.
  static constexpr SoftExtended roundPack(bool sign, std::int32_t exp, std::uint64_t hi,
                                          std::uint64_t lo) {
    if (exp <= 0) {
      shiftRightJam(hi, lo, 1 - exp);
      exp = 0;
    }
    const bool half = lo >> 63;
    const bool beyond = (lo << 1) != 0;
    if (half && (beyond || (hi & 1))) {
      ++hi;
      if (hi == 0) {  // carried out of the significand
        hi = kIntegerBit;
        ++exp;
      } else if (exp == 0 && (hi & kIntegerBit)) {
        exp = 1;  // rounded up to the smallest normal
      }
    }
    if (exp >= static_cast<std::int32_t>(kMaxExponent)) return infinity(sign);
    return fromBits(static_cast<std::uint16_t>((sign ? 0x8000 : 0) | exp), hi);
  }

  static constexpr SoftExtended fromInteger(bool negative, std::uint64_t m) {
    if (m == 0) return zero(false);
    const int shift = std::countl_zero(m);
    return fromBits(static_cast<std::uint16_t>((negative ? 0x8000 : 0) | (kBias + 63 - shift)),
                    m << shift);
  }

  static constexpr SoftExtended fromDouble(double x) {
    const std::uint64_t u = std::bit_cast<std::uint64_t>(x);
    const std::uint16_t sign = (u >> 63) ? std::uint16_t{0x8000} : std::uint16_t{0};
    const std::uint32_t e = (u >> 52) & 0x7ff;
    const std::uint64_t m = u & ((std::uint64_t{1} << 52) - 1);
    if (e == 0x7ff) {
      if (m == 0) return infinity(sign);
      return fromBits(sign | kMaxExponent, kIntegerBit | kIntegerBit >> 1 | m << 11);
    }
    if (e == 0) {
      if (m == 0) return zero(sign);
      const int shift = std::countl_zero(m);  // value = m * 2^-1074
      return fromBits(static_cast<std::uint16_t>(sign | (kBias - 1074 + 63 - shift)), m << shift);
    }
    return fromBits(static_cast<std::uint16_t>(sign | (e - 1023 + kBias)), kIntegerBit | m << 11);
  }

  constexpr double toDouble() const {
    const std::uint64_t sign = static_cast<std::uint64_t>(signBit()) << 63;
    if (!isFinite()) {
      if (isInf()) return std::bit_cast<double>(sign | std::uint64_t{0x7ff} << 52);
      return std::bit_cast<double>(sign | std::uint64_t{0x7ff} << 52 | std::uint64_t{1} << 51 |
                                   ((sig_ >> 11) & ((std::uint64_t{1} << 52) - 1)));
    }
    if (sig_ == 0) return std::bit_cast<double>(sign);
    const Unpacked u = unpack(*this);
    const int e = u.exp - kBias;  // value = sig * 2^(e - 63)
    // Bits of sig below the last one the double keeps.
    const int shift = e >= -1022 ? 11 : -1011 - e;
    if (shift > 64) return std::bit_cast<double>(sign);  // below half the smallest subnormal
    std::uint64_t keep;
    std::uint64_t rest;
    std::uint64_t half;
    if (shift == 64) {
      keep = 0;
      rest = u.sig;
      half = kIntegerBit;
    } else {
      keep = u.sig >> shift;
      rest = u.sig & ((std::uint64_t{1} << shift) - 1);
      half = std::uint64_t{1} << (shift - 1);
    }
    if (rest > half || (rest == half && (keep & 1))) ++keep;
    if (e >= -1022) {
      int biased = e + 1023;
      if (keep >> 53) {
        keep >>= 1;
        ++biased;
      }
      if (biased >= 0x7ff) return std::bit_cast<double>(sign | std::uint64_t{0x7ff} << 52);
      return std::bit_cast<double>(sign | static_cast<std::uint64_t>(biased) << 52 |
                                   (keep & ((std::uint64_t{1} << 52) - 1)));
    }
    return std::bit_cast<double>(sign | keep);  // a carry into bit 52 makes it the smallest normal
  }

  static constexpr SoftExtended addSigned(SoftExtended a, SoftExtended b, bool subtract) {
    if (subtract) b = -b;
    if (!a.isFinite() || !b.isFinite()) {
      if (a.isNaN() || b.isNaN()) return propagateNaN(a, b);
      if (a.isInf() && b.isInf() && a.signBit() != b.signBit()) return defaultNaN();
      return a.isInf() ? a : b;
    }
    if (b.isZero()) {
      if (a.isZero()) return zero(a.signBit() && b.signBit());
      return a;
    }
    if (a.isZero()) return b;
    Unpacked x = unpack(a);
    Unpacked y = unpack(b);
    if (x.exp < y.exp || (x.exp == y.exp && x.sig < y.sig)) {
      const Unpacked t = x;
      x = y;
      y = t;
    }
    std::uint64_t hi = y.sig;
    std::uint64_t lo = 0;
    shiftRightJam(hi, lo, x.exp - y.exp);
    std::int32_t exp = x.exp;
    if (x.sign == y.sign) {
      std::uint64_t sum = x.sig + hi;
      if (sum < x.sig) {  // carry: one bit more
        lo = (sum << 63) | (lo >> 1) | (lo & 1);
        sum = (sum >> 1) | kIntegerBit;
        ++exp;
      }
      return roundPack(x.sign, exp, sum, lo);
    }
    // |x| >= |y|: the difference is not negative.
    const std::uint64_t borrow = lo != 0;
    lo = 0 - lo;
    hi = x.sig - hi - borrow;
    if (hi == 0 && lo == 0) return zero(false);
    if (hi == 0) {
      hi = lo;
      lo = 0;
      exp -= 64;
    }
    const int shift = std::countl_zero(hi);
    if (shift > 0) {
      hi = (hi << shift) | (lo >> (64 - shift));
      lo <<= shift;
      exp -= shift;
    }
    return roundPack(x.sign, exp, hi, lo);
  }

  static constexpr SoftExtended multiply(SoftExtended a, SoftExtended b) {
    const bool sign = a.signBit() != b.signBit();
    if (!a.isFinite() || !b.isFinite()) {
      if (a.isNaN() || b.isNaN()) return propagateNaN(a, b);
      if (a.isZero() || b.isZero()) return defaultNaN();
      return infinity(sign);
    }
    if (a.isZero() || b.isZero()) return zero(sign);
    const Unpacked x = unpack(a);
    const Unpacked y = unpack(b);
    const u128 p = static_cast<u128>(x.sig) * y.sig;  // in [2^126, 2^128)
    std::uint64_t hi = static_cast<std::uint64_t>(p >> 64);
    std::uint64_t lo = static_cast<std::uint64_t>(p);
    std::int32_t exp = x.exp + y.exp - kBias + 1;
    if (!(hi & kIntegerBit)) {
      hi = (hi << 1) | (lo >> 63);
      lo <<= 1;
      --exp;
    }
    return roundPack(sign, exp, hi, lo);
  }

  static constexpr SoftExtended divide(SoftExtended a, SoftExtended b) {
    const bool sign = a.signBit() != b.signBit();
    if (!a.isFinite() || !b.isFinite()) {
      if (a.isNaN() || b.isNaN()) return propagateNaN(a, b);
      if (a.isInf() && b.isInf()) return defaultNaN();
      return a.isInf() ? infinity(sign) : zero(sign);
    }
    if (b.isZero()) return a.isZero() ? defaultNaN() : infinity(sign);
    if (a.isZero()) return zero(sign);
    const Unpacked x = unpack(a);
    const Unpacked y = unpack(b);
    const u128 n = static_cast<u128>(x.sig) << 64;
    u128 q = n / y.sig;  // in (2^63, 2^65)
    u128 r = n % y.sig;
    std::uint64_t hi;
    std::uint64_t lo;
    std::int32_t exp;
    if (q >> 64) {
      hi = static_cast<std::uint64_t>(q >> 1);
      lo = (static_cast<std::uint64_t>(q) << 63) | (r != 0);
      exp = x.exp - y.exp + kBias;
    } else {
      // One quotient bit more for the rounding.
      r <<= 1;
      const bool bit = r >= y.sig;
      if (bit) r -= y.sig;
      hi = static_cast<std::uint64_t>(q);
      lo = (static_cast<std::uint64_t>(bit) << 63) | (r != 0);
      exp = x.exp - y.exp + kBias - 1;
    }
    return roundPack(sign, exp, hi, lo);
  }

  static SoftExtended squareRoot(SoftExtended a) {
    if (a.isNaN()) return propagateNaN(a, a);
    if (a.isZero()) return a;
    if (a.signBit()) return defaultNaN();
    if (a.isInf()) return a;
    const Unpacked x = unpack(a);
    // value = sig * 2^k; R = sig * 2^s with k - s even, R in [2^126, 2^128).
    const std::int32_t k = x.exp - kBias - 63;
    const int s = (k - 63) % 2 == 0 ? 63 : 64;
    const u128 big = static_cast<u128>(x.sig) << s;
    // floor(sqrt(big)) from a double estimate, one Newton step and a check.
    const double estimate = std::sqrt(static_cast<double>(big));
    std::uint64_t root = estimate >= 18446744073709551616.0 ? ~std::uint64_t{0}
                                                            : static_cast<std::uint64_t>(estimate);
    const u128 newton = (static_cast<u128>(root) + big / root) >> 1;
    root = newton >> 64 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(newton);
    while (static_cast<u128>(root) * root > big) --root;
    while (root != ~std::uint64_t{0} && static_cast<u128>(root + 1) * (root + 1) <= big) ++root;
    const u128 rem = big - static_cast<u128>(root) * root;
    // sqrt(big) - root is above a half exactly when rem > root; never a half.
    const std::uint64_t lo = rem == 0 ? 0 : rem > root ? 0xc000000000000000u : 0x4000000000000000u;
    return roundPack(false, (k - s) / 2 + kBias + 63, root, lo);
  }

  std::uint64_t sig_ = 0;  // significand, integer bit included
  std::uint16_t se_ = 0;   // sign (bit 15) and biased exponent
};

}  // namespace extended
