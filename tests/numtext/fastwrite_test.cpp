// formatDouble and formatDoubleField (table powers, integer digits) must give
// exactly the bytes of formatDoublePlain for every double and both showpoint
// settings. Checked on
// millions of doubles chosen where the two could part: every exponent, next
// to powers of ten, and on the rounding boundaries of the six places.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "numtext/numform.h"
#include "tests/support/text_fixture.h"

namespace numtext {
namespace {

std::uint64_t mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

double fromBits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

double stepUlps(double x, int ulps) {
  while (ulps > 0) x = std::nextafter(x, HUGE_VAL), --ulps;
  while (ulps < 0) x = std::nextafter(x, -HUGE_VAL), ++ulps;
  return x;
}

// The i-th test value.
double testValue(std::uint64_t i) {
  std::uint64_t r = mix(i);
  std::uint64_t s = mix(r);
  int ulps = static_cast<int>(s % 9) - 4;
  double sign = (s >> 8) & 1 ? -1 : 1;
  switch (r % 4) {
    case 0:  // any bit pattern: every exponent, denormals included
      return fromBits(s);
    case 1: {  // next to a power of ten
      int k = static_cast<int>((s >> 16) % 632) - 323;
      return sign * stepUlps(std::pow(10.0, k), ulps);
    }
    case 2: {  // on a rounding boundary of positional notation: (N + 1/2) 10^-(E+6)
      int e = static_cast<int>((s >> 16) % 12) - 5;
      int digits = std::max(1, e + 7);
      std::uint64_t n = (s >> 24) % static_cast<std::uint64_t>(std::pow(10.0, digits));
      double x = (static_cast<double>(n) + 0.5) / std::pow(10.0, e + 6);
      return sign * stepUlps(x, ulps);
    }
    default: {  // on a rounding boundary of exponent notation: (N + 1/2) 10^(p-6)
      int p = static_cast<int>((s >> 16) % 600) - 300;
      std::uint64_t n = 1000000 + (s >> 28) % 9000000;
      double x = (static_cast<double>(n) + 0.5) * std::pow(10.0, p - 6);
      return sign * stepUlps(x, ulps);
    }
  }
}

std::string firstMismatch(double x) {
  for (bool showpoint : {false, true}) {
    char a[kMaxNumberText], b[kMaxNumberText];
    std::size_t na = formatDouble(x, showpoint, a);
    std::size_t nb = formatDoublePlain(x, showpoint, b);
    if (std::string(a, na) != std::string(b, nb)) {
      return hexText(x) + (showpoint ? " showpoint: " : ": ") + std::string(a, na) + " vs " +
             std::string(b, nb);
    }
    // In a field of 14, as the matrix elements are written.
    char field[14 + kMaxNumberText];
    std::size_t nf = formatDoubleField(x, showpoint, 14, field);
    std::string padded = std::string(nb < 14 ? 14 - nb : 0, ' ') + std::string(b, nb);
    if (std::string(field, nf) != padded) {
      return hexText(x) + " in a field of 14: \"" + std::string(field, nf) + "\"";
    }
  }
  return "";
}

TEST(FastWriter, SameBytesAsPlainWriterOnMillionsOfDoubles) {
  constexpr std::uint64_t kCount = 12'000'000;
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 12u);
  std::atomic<std::uint64_t> mismatches{0};
  std::vector<std::string> first(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (std::uint64_t i = t; i < kCount; i += threads) {
        std::string m = firstMismatch(testValue(i));
        if (!m.empty()) {
          if (mismatches++ == 0 || first[t].empty()) first[t] = m;
        }
      }
    });
  }
  for (std::thread& th : pool) th.join();
  std::string examples;
  for (const std::string& m : first) {
    if (!m.empty()) examples += m + "\n";
  }
  EXPECT_EQ(mismatches.load(), 0u) << examples;
}

// Decimal exponents -28 ... 20, where the fast writer scales in integers
// and must decide as the extended steps do: next to powers of ten (is v
// below 1, does v + h reach 10) and on the rounding boundaries of every
// digit count, a few units in the last place either side.
TEST(FastWriter, SameBytesWhereIntegerScalingDecides) {
  std::uint64_t mismatches = 0;
  std::string first;
  for (std::uint64_t i = 0; i < 1'500'000; ++i) {
    std::uint64_t r = mix(i ^ 0x5eed);
    int p = static_cast<int>(r % 49) - 28;
    int ulps = static_cast<int>((r >> 8) % 9) - 4;
    int digits = 1 + static_cast<int>((r >> 12) % 14);
    double x;
    if ((r >> 16) % 3 == 0) {
      x = stepUlps(std::pow(10.0, p), ulps);
    } else {
      // (N + 1/2) 10^(p - digits + 1) with N of `digits` digits: a tie of
      // the digit loop at that many digits.
      double lo = std::pow(10.0, digits - 1);
      double n = std::floor(lo + static_cast<double>(r >> 20) / 0x1p44 * 9 * lo);
      x = stepUlps((n + 0.5) * std::pow(10.0, p - digits + 1), ulps);
    }
    std::string m = firstMismatch((r >> 7) & 1 ? -x : x);
    if (!m.empty() && mismatches++ == 0) first = m;
  }
  EXPECT_EQ(mismatches, 0u) << first;
}

TEST(FastWriter, SameBytesOnEdgeValues) {
  const double edges[] = {0.0,
                          -0.0,
                          5e-324,
                          -5e-324,
                          2.2250738585072009e-308,
                          2.2250738585072014e-308,
                          1.7976931348623157e308,
                          0.5,
                          0.99999949999999999,
                          0.9999995,
                          9.9999995,
                          9.99999949999999,
                          99999.9999995,
                          999999.9999995,
                          9999999.5,
                          16777215.5,
                          16777216.0,
                          0.00009999995,
                          0.0000999999,
                          1e-5,
                          1e22,
                          1e23,
                          123456.7890125,
                          0x1p-12,
                          0x1p24,
                          0.000244140625 - 1e-9,
                          9999999.9999995,
                          -999999.9999995,
                          -9999999.5,
                          1234567.0,
                          -1234567.0,
                          -123456.0,
                          HUGE_VAL,
                          -HUGE_VAL,
                          NAN};
  for (double x : edges) {
    for (int u = -3; u <= 3; ++u) {
      double y = std::isfinite(x) && x != 0 ? stepUlps(x, u) : x;
      EXPECT_EQ(firstMismatch(y), "");
    }
  }
  // 9.999995 * 10^p: v + h lands within a hair of 10, where the carry moves
  // the point (or not).
  for (int p = -28; p <= 20; ++p) {
    double x = 9999995.0 * std::pow(10.0, p - 6);
    for (int u = -3; u <= 3; ++u) EXPECT_EQ(firstMismatch(stepUlps(x, u)), "");
  }
  for (int i = -100000; i <= 100000; ++i) {
    EXPECT_EQ(firstMismatch(i / 1000.0), "");
    EXPECT_EQ(firstMismatch(i * 0.125), "");
  }
}

// Every width, blanks on the left up to it and none when the text is as
// long or longer, for numbers of every path: zero, the usual magnitudes,
// whole parts up to 8 digits with and without a sign, exponent notation.
TEST(FastWriter, FieldOfEveryWidth) {
  const double values[] = {0.0,          -0.0,     0.776,     -0.5,      3001.25,
                           -12.5,        999999.5, -999999.5, 1234567.0, -1234567.0,
                           12345678.125, 1e-5,     -1.5e100,  0.9999996, 16777216.0};
  for (double x : values) {
    for (bool showpoint : {false, true}) {
      char b[kMaxNumberText];
      const std::string text(b, formatDoublePlain(x, showpoint, b));
      for (int width = -1; width <= 40; ++width) {
        char field[40 + kMaxNumberText];
        const std::string padded =
            std::string(width > 0 && static_cast<std::size_t>(width) > text.size()
                            ? static_cast<std::size_t>(width) - text.size()
                            : 0,
                        ' ') +
            text;
        EXPECT_EQ(std::string(field, formatDoubleField(x, showpoint, width, field)), padded)
            << hexText(x) << " width " << width << (showpoint ? " showpoint" : "");
      }
    }
  }
}

// A row of fields is the fields one after the other, whatever path each
// number takes (the fast path stores past its field; the next field must
// write over that).
TEST(FastWriter, RowIsItsFieldsInOrder) {
  std::vector<double> row;
  for (std::uint64_t i = 0; i < 4000; ++i) row.push_back(testValue(i));
  for (double x : {0.0, 0.776, -3001.125, 16777216.0, 1e-5, 0.0000999999, 1.0}) row.push_back(x);
  for (bool showpoint : {false, true}) {
    for (int width : {0, 9, 14, 20}) {
      std::string expected;
      for (double x : row) {
        char field[20 + kMaxNumberText];
        expected.append(field, formatDoubleField(x, showpoint, width, field));
      }
      std::vector<char> text(row.size() * (static_cast<std::size_t>(width) + kMaxNumberText));
      const std::size_t length =
          formatDoubleFields(row.data(), row.size(), showpoint, width, text.data());
      EXPECT_EQ(std::string(text.data(), length), expected) << "width " << width;
    }
  }
}

}  // namespace
}  // namespace numtext
