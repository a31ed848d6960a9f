// In-memory ends for TextIn and TextOut used by the numtext tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "numtext/memorystream.h"
#include "numtext/textstream.h"

namespace numtext {

// A TextIn over a string.
struct StringIn {
  explicit StringIn(std::string text, long chunk = 1 << 20) : source(std::move(text), chunk) {}
  StringSource source;
  TextIn in{&source};
};

// Takes every byte the stream has left, whatever its condition.
inline std::string rest(TextIn& in) {
  std::string s;
  for (int c = in.peek(); c >= 0; c = in.peek()) {
    s.push_back(static_cast<char>(c));
    in.bump();
  }
  return s;
}

inline std::string conditionName(unsigned c) {
  if (c == kGood) return "good";
  std::string s;
  if (c & kEof) s += "eof ";
  if (c & kFail) s += "fail ";
  if (c & kBad) s += "bad ";
  s.pop_back();
  return s;
}

inline std::string hexText(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

}  // namespace numtext
