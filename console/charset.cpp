#include "console/charset.h"

#include <algorithm>

#include "numtext/cp866.h"

namespace console {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the character that starts with lead byte `b`, 0 when `b` starts
// none (a continuation byte, C0/C1 overlongs, F5 and above).
std::size_t sequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Smallest code point each length may carry: anything below is overlong.
constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};

void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {  // code page 866 reaches no further than the basic plane
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char toCp866OrQuestionMark(char32_t c) {
  int b = cp866::fromUnicode(c);
  return b < 0 ? '?' : static_cast<char>(b);
}

}  // namespace

Utf8Char decodeUtf8(const unsigned char* p, std::size_t n) {
  std::size_t length = sequenceLength(p[0]);
  if (length == 0) return {Utf8Char::kInvalid, 0, 1};
  if (length == 1) return {Utf8Char::kComplete, p[0], 1};
  char32_t c = p[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i == n) return {Utf8Char::kIncomplete, 0, n};
    if (!isContinuation(p[i])) return {Utf8Char::kInvalid, 0, i};
    c = (c << 6) | (p[i] & 0x3F);
  }
  if (c < kMinimum[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
    return {Utf8Char::kInvalid, 0, length};
  return {Utf8Char::kComplete, c, length};
}

void appendCp866AsUtf8(const char* p, std::size_t n, std::string& out) {
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i)
    appendUtf8(cp866::toUnicode(static_cast<unsigned char>(p[i])), out);
}

void Utf8ToCp866::convert(const char* p, std::size_t n, std::string& out, bool final) {
  auto bytes = reinterpret_cast<const unsigned char*>(p);
  std::size_t i = 0;
  // A character split by the previous call: complete it byte by byte.
  while (pendingCount_ > 0 && i < n) {
    pending_[pendingCount_++] = bytes[i++];
    Utf8Char ch = decodeUtf8(pending_, pendingCount_);
    if (ch.status == Utf8Char::kIncomplete) continue;
    if (ch.status == Utf8Char::kComplete) {
      out += toCp866OrQuestionMark(ch.code);
      pendingCount_ = 0;
    } else {
      // The bytes after the broken start are decoded afresh.
      out += '?';
      std::size_t rest = pendingCount_ - ch.length;
      i -= std::min(rest, i);
      pendingCount_ = 0;
    }
  }
  while (i < n) {
    if (bytes[i] < 0x80) {
      out += static_cast<char>(bytes[i++]);
      continue;
    }
    Utf8Char ch = decodeUtf8(bytes + i, n - i);
    if (ch.status == Utf8Char::kIncomplete) {
      std::copy(bytes + i, bytes + n, pending_);
      pendingCount_ = n - i;
      break;
    }
    out += ch.status == Utf8Char::kComplete ? toCp866OrQuestionMark(ch.code) : '?';
    i += ch.length;
  }
  if (final && pendingCount_ > 0) {
    out += '?';
    pendingCount_ = 0;
  }
}

}  // namespace console
