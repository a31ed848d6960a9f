// The one UTF-8 decoder: of the program's literals at compile time
// (cp866.h) and of console input at run time (charset.h, the key decoder).
#pragma once

#include <cstddef>

namespace encoding {

// One UTF-8 character at the start of `p[0..n)`, n >= 1.
struct Utf8Char {
  enum Status {
    kComplete,    // `code` is the character, `length` its bytes
    kIncomplete,  // all n bytes are a valid start of a longer character
    kInvalid,     // the first `length` bytes (at least 1) begin no character
  };
  Status status;
  char32_t code;
  std::size_t length;
};

// Overlong forms, surrogates and code points above U+10FFFF are invalid.
// Byte is char or unsigned char.
template <class Byte>
constexpr Utf8Char decodeUtf8(const Byte* p, std::size_t n) {
  const auto byte = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  // The length the lead byte announces; 0 for a byte that starts none (a
  // continuation byte, C0/C1 overlongs, F5 and above).
  const unsigned char lead = byte(0);
  const std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0) return {Utf8Char::kInvalid, 0, 1};
  if (length == 1) return {Utf8Char::kComplete, lead, 1};
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i == n) return {Utf8Char::kIncomplete, 0, n};
    if ((byte(i) & 0xC0) != 0x80) return {Utf8Char::kInvalid, 0, i};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // The smallest code point each length may carry: anything below is overlong.
  constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
    return {Utf8Char::kInvalid, 0, length};
  return {Utf8Char::kComplete, c, length};
}

}  // namespace encoding
