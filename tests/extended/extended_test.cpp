// SoftExtended against the x87 (where this build has one), operation by
// operation, bit for bit: the 64-bit result and its rounding to double. The
// operands come from extended_cases.h; a few fixed cases show the rules.
#include "extended/extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/extended_cases.h"

namespace extended {
namespace {

using extended_cases::Rng;

TEST(SoftExtendedTest, FixedCases) {
  using S = SoftExtended;
  // A tie at the 64th bit rounds to even: 2^63 + 0.5 -> 2^63, 2^63 + 1.5 -> 2^63 + 2.
  const S two63 = S(std::uint64_t{1} << 63);
  EXPECT_EQ(static_cast<double>(two63 + 0.5 - two63), 0.0);
  EXPECT_EQ(static_cast<double>(two63 + 1 + 0.5 - two63), 2.0);
  // Rounded to 64 bits, then to 53: 1 + 2^-53 + 2^-64 gives the tie 1 + 2^-53
  // at 64 bits, which then goes to even: 1. Rounded once it would give 1 + 2^-52.
  const S sum = S(1.0) + S(0x1p-53) + S(0x1p-64) * 0.5;
  EXPECT_EQ(static_cast<double>(S(1.0) + 0x1p-53 + 0x1p-65), 1.0);
  EXPECT_EQ(static_cast<double>(sum), 1.0);
  EXPECT_EQ(static_cast<double>(S(1.0) + 0x1p-53 + 0x1p-63), 1.0 + 0x1p-52);
  // 1e16 + 1 is exact in 64 bits and a tie in 53.
  EXPECT_EQ(static_cast<double>(S(1e16) + 1 - 1e16), 1.0);
  EXPECT_EQ(static_cast<double>(S(1e16) + 1), 1e16);
  // Signed zeros.
  EXPECT_TRUE((S(-0.0) + S(-0.0)).signBit());
  EXPECT_FALSE((S(-0.0) + S(0.0)).signBit());
  EXPECT_FALSE((S(3.5) - S(3.5)).signBit());
  EXPECT_TRUE((S(-0.0) * 5).signBit());
  EXPECT_TRUE(SoftExtended::sqrt(S(-0.0)).signBit());
  EXPECT_TRUE(S(-0.0) == S(0.0));
  // Beyond the double range but inside the extended range nothing overflows.
  const S big = S(DBL_MAX) * 4;
  EXPECT_TRUE(big.isFinite());
  EXPECT_EQ(static_cast<double>(big / 8), DBL_MAX / 2);
  EXPECT_EQ(static_cast<double>(big), HUGE_VAL);
  // The double subnormals are normal in the extended range; the store rounds.
  EXPECT_EQ(static_cast<double>(S(0x1p-1074) / 2), 0.0);
  EXPECT_EQ(static_cast<double>(S(0x1p-1074) * 0.75), 0x1p-1074);
  // A tie just below the smallest normal rounds up to it.
  const S tie = S::fromBits(0x3ffe, ~std::uint64_t{0}) * S::fromBits(1, std::uint64_t{1} << 63);
  EXPECT_EQ(tie.signExponent(), 1);
  EXPECT_EQ(tie.significand(), std::uint64_t{1} << 63);
  EXPECT_EQ(static_cast<double>(SoftExtended::sqrt(S(2.0))), std::sqrt(2.0));
  EXPECT_EQ(static_cast<int>(S(9.99)), 9);
  EXPECT_EQ(static_cast<int>(S(-7.5)), -7);
  EXPECT_TRUE((S(0.0) / S(0.0)).isNaN());
  EXPECT_FALSE(S(0.0) / S(0.0) == S(0.0) / S(0.0));
  EXPECT_TRUE((S(1.0) / S(-0.0)).isInf());
  EXPECT_TRUE(S(-2) < S(-1) && S(-1) < S(-0.0) &&
              S(0.0) < S(0x1p-1000) * S(0x1p-1000) * S(0x1p-1000) * S(0x1p-1000));
}

#if EXTENDED_HAS_X87

using extended_cases::hardware;
using extended_cases::hex;
using extended_cases::same;
using extended_cases::soft;

using extended_cases::Op;
using extended_cases::softOp;

// The operation on the x87.
[[gnu::noinline]] long double hardwareOp(Op op, long double a, long double b) {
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
      return std::sqrt(a);
  }
  return 0;
}

// Runs `count` operations on operands from the cases; stops at the first
// few mismatches.
void compareOperation(Op op, std::uint64_t seed, int count) {
  Rng r{seed};
  int failures = 0;
  for (int i = 0; i < count && failures < 5; ++i) {
    SoftExtended a, b;
    extended_cases::checkOperands(r, op == Op::kSqrt, a, b);
    const SoftExtended s = softOp(op, a, b);
    const long double h = hardwareOp(op, hardware(a), hardware(b));
    const double sd = static_cast<double>(s);
    const double hd = static_cast<double>(h);
    if (!same(s, soft(h)) || !same(sd, hd)) {
      ++failures;
      ADD_FAILURE() << "op " << static_cast<int>(op) << " on " << hex(a) << ", " << hex(b)
                    << ": soft " << hex(s) << " x87 " << hex(soft(h)) << "; as double "
                    << std::hexfloat << sd << " and " << hd;
    }
  }
}

constexpr int kCount = 400000;

TEST(SoftExtendedTest, AddMatchesX87) { compareOperation(Op::kAdd, 1, kCount); }
TEST(SoftExtendedTest, SubtractMatchesX87) { compareOperation(Op::kSub, 2, kCount); }
TEST(SoftExtendedTest, MultiplyMatchesX87) { compareOperation(Op::kMul, 3, kCount); }
TEST(SoftExtendedTest, DivideMatchesX87) { compareOperation(Op::kDiv, 4, kCount); }
TEST(SoftExtendedTest, SquareRootMatchesX87) { compareOperation(Op::kSqrt, 5, kCount); }

TEST(SoftExtendedTest, ConversionsAndComparisonsMatchX87) {
  Rng r{6};
  int failures = 0;
  for (int i = 0; i < kCount && failures < 5; ++i) {
    const SoftExtended a = extended_cases::operand(r);
    const SoftExtended b = extended_cases::partner(r, a);
    const long double ha = hardware(a);
    const long double hb = hardware(b);
    // To double, and back from that double.
    const double d = static_cast<double>(ha);
    bool ok = same(static_cast<double>(a), d) && same(SoftExtended(d), soft(d));
    // From integers.
    const auto n = static_cast<std::int64_t>(r.next()) >> r.below(64);
    const std::uint64_t u = r.next() >> r.below(64);
    const auto k = static_cast<std::int32_t>(r.next());
    ok = ok && same(SoftExtended(n), soft(static_cast<long double>(n))) &&
         same(SoftExtended(u), soft(static_cast<long double>(u))) &&
         same(SoftExtended(k), soft(static_cast<long double>(k)));
    // Comparisons.
    ok = ok && (a < b) == (ha < hb) && (a <= b) == (ha <= hb) && (a == b) == (ha == hb) &&
         (a > b) == (ha > hb) && (a >= b) == (ha >= hb) && (a != b) == (ha != hb);
    if (!ok) {
      ++failures;
      ADD_FAILURE() << hex(a) << ", " << hex(b) << ", " << n << ", " << u << ", " << k;
    }
  }
}

// The chains the number reader and writer compute, step by step: the
// writer's 10^c by squaring, the reader's v / 10^n and v * 10^n with the
// power in double, the digit accumulation v * 10 + d.
TEST(SoftExtendedTest, PowersOfTenMatchX87) {
  for (int c = 0; c <= 4950; ++c) {
    SoftExtended t = 1, s = 10;
    long double ht = 1, hs = 10;
    for (int n = c; n > 0;) {
      if (n % 2 == 0) {
        s = s * s, hs = hs * hs, n /= 2;
      } else {
        t = t * s, ht = ht * hs, n -= 1;
      }
      ASSERT_TRUE(same(t, soft(ht)) && same(s, soft(hs))) << c;
    }
    if (c > 330) continue;
    const double p = std::pow(10.0, c);
    Rng r{static_cast<std::uint64_t>(c)};
    for (int i = 0; i < 50; ++i) {
      const std::uint64_t m = r.next() >> r.below(64);
      SoftExtended v = m;
      long double hv = m;
      for (int digit = r.below(10), j = r.below(3); j > 0; --j) {
        v = v * 10 + digit, hv = hv * 10 + digit;
      }
      ASSERT_TRUE(same(v / p, soft(hv / p)) && same(v * p, soft(hv * p))) << m << " " << c;
      ASSERT_TRUE(same(static_cast<double>(v / p), static_cast<double>(hv / p)));
    }
  }
}

#endif  // EXTENDED_HAS_X87

}  // namespace
}  // namespace extended
