// SoftExtended against MPFR at 64 bits with the x87 exponent range and its
// subnormals: the correctly rounded result of every operation, on any
// processor (the x87 is not needed). Built where MPFR is found.
#if FULLREL3_HAVE_MPFR

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/extended_cases.h"

namespace extended {
namespace {

using extended_cases::hex;
using extended_cases::Rng;
using extended_cases::same;

// Exponents in MPFR's convention (value = f * 2^e, 0.5 <= f < 1): the
// smallest subnormal 2^-16445 and the largest value below 2^16384.
constexpr mpfr_exp_t kMinExponent = -16444;
// The largest finite x87 numbers are 1.f * 2^16383, which in MPFR's form is 0.5 <= f < 1 with
// exponent 16384.
constexpr mpfr_exp_t kMaxExponent = 16384;

// Owns one MPFR number of 64 bits, the width of the x87 significand, so MPFR rounds at the same
// bit as SoftExtended. Copying is off because two objects would then clear the same memory.
class Mpfr {
 public:
  Mpfr() { mpfr_init2(v_, 64); }
  ~Mpfr() { mpfr_clear(v_); }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;
  mpfr_ptr get() { return v_; }

 private:
  mpfr_t v_;
};

// Loads the value exactly, as significand * 2^(exponent - bias - 63). For 1.0 that is 2^63 *
// 2^(16383 - 16383 - 63) = 1.
void toMpfr(SoftExtended v, mpfr_ptr m) {
  const int sign = v.signBit() ? -1 : 1;
  if (v.isNaN()) {
    mpfr_set_nan(m);
  } else if (v.isInf()) {
    mpfr_set_inf(m, sign);
  } else if (v.isZero()) {
    mpfr_set_zero(m, sign);
  } else {
    // Subnormals are stored with exponent 0 but have the scale of exponent 1.
    const long exponent = static_cast<long>(v.biasedExponent() == 0 ? 1 : v.biasedExponent());
    mpfr_set_uj(m, v.significand(), MPFR_RNDN);
    mpfr_mul_2si(m, m, exponent - SoftExtended::kBias - 63, MPFR_RNDN);  // exact
    if (sign < 0) mpfr_neg(m, m, MPFR_RNDN);
  }
}

// Expects a value that the extended format can hold exactly: an arithmetic result must go through
// finish() first.
SoftExtended fromMpfr(mpfr_ptr m) {
  const std::uint16_t sign = mpfr_signbit(m) ? 0x8000 : 0;
  // Whatever sign MPFR has for a NaN, one fixed pattern comes back.
  if (mpfr_nan_p(m)) return SoftExtended::fromBits(0xffff, 0xc000000000000000ULL);
  if (mpfr_inf_p(m)) return SoftExtended::fromBits(sign | 0x7fff, 1ULL << 63);
  if (mpfr_zero_p(m)) return SoftExtended::fromBits(sign, 0);
  const mpfr_exp_t e = mpfr_get_exp(m);
  Mpfr t;
  mpfr_abs(t.get(), m, MPFR_RNDN);
  mpfr_mul_2si(t.get(), t.get(), 64 - e, MPFR_RNDN);  // an integer in [2^63, 2^64)
  std::uint64_t sig = mpfr_get_uj(t.get(), MPFR_RNDN);
  // MPFR's fraction lies in [0.5, 1) and the x87's in [1, 2), hence the minus 1. For 1.0, e is 1
  // and the biased exponent is the bias itself.
  long biased = static_cast<long>(e) - 1 + SoftExtended::kBias;
  if (biased <= 0) {
    // The smallest subnormal, 2^-16445, has e = -16444, so biased is -62 and the shift is 63,
    // which leaves 1. Smaller values do not occur, so the shift stays below 64. The bits shifted
    // out are zero after finish().
    sig >>= 1 - biased;
    biased = 0;
  }
  return SoftExtended::fromBits(static_cast<std::uint16_t>(sign | biased), sig);
}

// Rounds the exact result held in r (with ternary value t) into the emulated
// format: the range check, then the subnormal rounding.
void finish(mpfr_ptr r, int t) {
  // The ternary value says on which side of the exact result r lies. mpfr_subnormalize needs it to
  // avoid rounding twice, for a value that only became a tie at 64 bits must not be treated as a
  // true tie.
  t = mpfr_check_range(r, t, MPFR_RNDN);
  mpfr_subnormalize(r, t, MPFR_RNDN);
}

// The exponent range is global state in MPFR, not part of a number, so it is set for each test and
// put back afterwards.
class SoftExtendedMpfrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_min_ = mpfr_get_emin();
    saved_max_ = mpfr_get_emax();
    mpfr_set_emin(kMinExponent);
    mpfr_set_emax(kMaxExponent);
  }
  void TearDown() override {
    mpfr_set_emin(saved_min_);
    mpfr_set_emax(saved_max_);
  }
  mpfr_exp_t saved_min_ = 0, saved_max_ = 0;
};

using extended_cases::Op;

// Computes each operation in both ways from the same operands and stops after five mismatches. The
// fixed seed makes a failure repeatable.
void compare(Op op, std::uint64_t seed, int count) {
  Rng r{seed};
  Mpfr ma, mb, mr;
  int failures = 0;
  for (int i = 0; i < count && failures < 5; ++i) {
    SoftExtended a, b;
    extended_cases::checkOperands(r, op == Op::kSqrt, a, b);
    toMpfr(a, ma.get());
    toMpfr(b, mb.get());
    const SoftExtended s = extended_cases::softOp(op, a, b);
    // Receives the sign of the rounded result minus the exact one, 0 when exact, for finish().
    int t = 0;
    switch (op) {
      case Op::kAdd:
        t = mpfr_add(mr.get(), ma.get(), mb.get(), MPFR_RNDN);
        break;
      case Op::kSub:
        t = mpfr_sub(mr.get(), ma.get(), mb.get(), MPFR_RNDN);
        break;
      case Op::kMul:
        t = mpfr_mul(mr.get(), ma.get(), mb.get(), MPFR_RNDN);
        break;
      case Op::kDiv:
        t = mpfr_div(mr.get(), ma.get(), mb.get(), MPFR_RNDN);
        break;
      case Op::kSqrt:
        t = mpfr_sqrt(mr.get(), ma.get(), MPFR_RNDN);
        break;
    }
    finish(mr.get(), t);
    const SoftExtended m = fromMpfr(mr.get());
    // The store to double: MPFR rounds the 64-bit result once more.
    const double md = mpfr_get_d(mr.get(), MPFR_RNDN);
    // The double is compared as well, since the second rounding can go wrong even when all 64 bits
    // agree.
    if (!same(s, m) || !same(static_cast<double>(s), md)) {
      ++failures;
      ADD_FAILURE() << "op " << static_cast<int>(op) << " on " << hex(a) << ", " << hex(b)
                    << ": soft " << hex(s) << " mpfr " << hex(m);
    }
  }
}

constexpr int kCount = 150000;

TEST_F(SoftExtendedMpfrTest, Add) { compare(Op::kAdd, 11, kCount); }
TEST_F(SoftExtendedMpfrTest, Subtract) { compare(Op::kSub, 12, kCount); }
TEST_F(SoftExtendedMpfrTest, Multiply) { compare(Op::kMul, 13, kCount); }
TEST_F(SoftExtendedMpfrTest, Divide) { compare(Op::kDiv, 14, kCount); }
TEST_F(SoftExtendedMpfrTest, SquareRoot) { compare(Op::kSqrt, 15, kCount); }

TEST_F(SoftExtendedMpfrTest, ConversionsAndComparisons) {
  Rng r{16};
  Mpfr ma, mb;
  int failures = 0;
  for (int i = 0; i < kCount && failures < 5; ++i) {
    const SoftExtended a = extended_cases::operand(r);
    const SoftExtended b = extended_cases::partner(r, a);
    toMpfr(a, ma.get());
    toMpfr(b, mb.get());
    const double d = mpfr_get_d(ma.get(), MPFR_RNDN);
    bool ok = same(static_cast<double>(a), d);
    // mb serves as scratch space here and for the integer below. A double fits in 64 bits, so no
    // finish() is needed.
    mpfr_set_d(mb.get(), d, MPFR_RNDN);
    ok = ok && same(SoftExtended(d), fromMpfr(mb.get()));
    // The random shift spreads the integers over all magnitudes, and the signed type keeps
    // negative ones negative.
    const auto n = static_cast<std::int64_t>(r.next()) >> r.below(64);
    mpfr_set_sj(mb.get(), n, MPFR_RNDN);
    ok = ok && same(SoftExtended(n), fromMpfr(mb.get()));
    // Loads b again, which the conversions above have overwritten, before the comparisons use it.
    toMpfr(b, mb.get());
    // With a NaN operand the MPFR predicates return 0, so all three comparisons must be false.
    ok = ok && (a < b) == (mpfr_less_p(ma.get(), mb.get()) != 0) &&
         (a == b) == (mpfr_equal_p(ma.get(), mb.get()) != 0) &&
         (a <= b) == (mpfr_lessequal_p(ma.get(), mb.get()) != 0);
    if (!ok) {
      ++failures;
      ADD_FAILURE() << hex(a) << ", " << hex(b) << ", " << n;
    }
  }
}

}  // namespace
}  // namespace extended

#endif  // FULLREL3_HAVE_MPFR
