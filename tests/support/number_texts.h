// Random number texts for the tests of the number reader and the element
// reader.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace number_texts {

// "-", "+" or nothing, one in four each way for the signs.
inline const char* randomSign(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0:
      return "-";
    case 1:
      return "+";
    default:
      return "";
  }
}

// A random plain number text, of the forms data files use and some rarer.
inline std::string plainNumber(std::mt19937_64& rng) {
  std::string s = randomSign(rng);
  const int whole = static_cast<int>(rng() % 8);
  const int fraction = static_cast<int>(rng() % 12);
  for (int i = 0; i < whole; ++i) s += static_cast<char>('0' + rng() % 10);
  if (fraction > 0 || whole == 0) {
    s += '.';
    for (int i = 0; i < std::max(fraction, whole == 0 ? 1 : 0); ++i)
      s += static_cast<char>('0' + rng() % 10);
  }
  if (rng() % 5 == 0) {
    s += rng() % 2 ? 'e' : 'E';
    if (rng() % 2) s += rng() % 2 ? '-' : '+';
    s += std::to_string(rng() % 250);  // in the range the fast scan takes
  }
  return s;
}

// A random number text of every shape the reader takes: long digit runs,
// leading zeros, a point anywhere or none, exponents in and out of range.
inline std::string randomNumberText(std::mt19937_64& rng) {
  std::string s = randomSign(rng);
  int digits = static_cast<int>(rng() % 100 < 90 ? 1 + rng() % 20 : 1 + rng() % 400);
  int point = static_cast<int>(rng() % (digits + 2)) - 1;  // -1: no point
  int zeros = rng() % 4 == 0 ? static_cast<int>(rng() % 30) : 0;
  for (int i = 0; i < digits; ++i) {
    if (i == point) s += '.';
    if (i < zeros) {
      s += '0';
    } else {
      s += static_cast<char>('0' + rng() % 10);
    }
  }
  if (point == digits) s += '.';
  if (rng() % 2) {
    s += rng() % 2 ? 'e' : 'E';
    int r = static_cast<int>(rng() % 3);
    if (r == 1) s += '-';
    if (r == 2) s += '+';
    s += std::to_string(rng() % 100 < 95 ? rng() % 330 : rng() % 100000);
  }
  return s;
}

// A random double's text as the field's writers give it: C's %g, %.15g,
// %.17g, %.18e and %.40f, the shortest round trip (Python, JSON), leading
// zeros, integers, long digit runs, subnormals and the numbers whose scale
// lies beyond the double range; always a value inside the double range.
inline std::string writerNumber(std::mt19937_64& rng) {
  double x;
  const std::uint64_t u = rng();
  if (rng() % 4 == 0) {
    std::memcpy(&x, &u, sizeof x);  // any exponent, subnormals included
    if (!std::isfinite(x)) x = 0.25;
  } else {
    x = std::ldexp(static_cast<double>(u >> 11), -53 - static_cast<int>(rng() % 12)) * 3000;
    if (rng() % 2) x = -x;
  }
  char text[512];
  switch (rng() % 10) {
    case 0:
      std::snprintf(text, sizeof text, "%g", x);
      break;
    case 1:
      std::snprintf(text, sizeof text, "%.15g", x);
      break;
    case 2:
      std::snprintf(text, sizeof text, "%.17g", x);
      break;
    case 3:
      std::snprintf(text, sizeof text, "%.18e", x);
      break;
    case 4:
      std::snprintf(text, sizeof text, "%.40f", std::fabs(x) < 1e6 ? x : 1 / x);
      break;
    case 5:
      *std::to_chars(text, text + sizeof text - 1, x).ptr = '\0';
      break;
    case 6:
      std::snprintf(text, sizeof text, "%0*.*f", 5 + static_cast<int>(rng() % 20),
                    static_cast<int>(rng() % 8), std::fmod(x, 1e6));
      break;
    case 7:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(u % 100000) - 50000);
      break;
    case 8: {  // 20 to 80 digits, an exponent near the range's ends (inside it)
      std::string s(1, static_cast<char>('1' + rng() % 9));
      s += '.';
      const int digits = 20 + static_cast<int>(rng() % 61);
      for (int i = 1; i < digits; ++i) s += static_cast<char>('0' + rng() % 10);
      const int e[] = {-322, -310, -300, -10, 280, 290};
      return s + "e" + std::to_string(e[rng() % 6] + static_cast<int>(rng() % 18));
    }
    default:  // scale 10^-309 and below: normal and subnormal doubles
      std::snprintf(text, sizeof text, "%.*ge-%d", 1 + static_cast<int>(rng() % 19),
                    1 + static_cast<double>(u >> 11) * 0x1p-53, 300 + static_cast<int>(rng() % 24));
      break;
  }
  return text;
}

// Blanks of every kind the reader skips, one or a few.
inline std::string whitespace(std::mt19937_64& rng) {
  static const char kBlanks[] = " \t\n\r\v\f";
  std::string s(1, kBlanks[rng() % 6]);
  while (rng() % 4 == 0) s += kBlanks[rng() % 6];
  return s;
}

}  // namespace number_texts
