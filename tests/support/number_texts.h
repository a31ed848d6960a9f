// Random number texts for the tests of the number reader and the element
// reader.
#pragma once

#include <algorithm>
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

// Blanks of every kind the reader skips, one or a few.
inline std::string whitespace(std::mt19937_64& rng) {
  static const char kBlanks[] = " \t\n\r\v\f";
  std::string s(1, kBlanks[rng() % 6]);
  while (rng() % 4 == 0) s += kBlanks[rng() % 6];
  return s;
}

}  // namespace number_texts
