// In-memory ends for TextIn and TextOut used by the numtext tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "numtext/textstream.h"

namespace numtext {

// Hands out `text` at most `chunk` bytes per read, then the end (or an error).
struct StringSource : ByteSource {
  explicit StringSource(std::string t, long chunk_size = 1 << 20, bool fail_at_end = false)
      : text(std::move(t)), chunk(chunk_size), fail(fail_at_end) {}
  long read(char* buf, long cap) override {
    ++reads;
    long n = std::min({cap, chunk, static_cast<long>(text.size() - pos)});
    if (n == 0) return fail ? -1 : 0;
    std::memcpy(buf, text.data() + pos, static_cast<std::size_t>(n));
    pos += static_cast<std::size_t>(n);
    return n;
  }
  std::string text;
  long chunk;
  bool fail;
  std::size_t pos = 0;
  int reads = 0;
};

struct StringSink : ByteSink {
  bool write(const char* p, std::size_t n) override {
    ++writes;
    if (broken) return false;
    text.append(p, n);
    return true;
  }
  std::string text;
  bool broken = false;
  int writes = 0;
};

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
