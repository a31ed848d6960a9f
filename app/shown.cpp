/*
 * Both functions build a new string from their input through the same printable test and escape,
 * but only the argument form decodes UTF-8.
 */
#include "app/shown.h"

#include <algorithm>

#include "encoding/utf8.h"

namespace {

// Unsigned, because a negative char would index outside kHex.
void appendEscaped(std::string& s, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  s += "\\x";
  s += kHex[byte >> 4];
  s += kHex[byte & 15];
}

bool printableAscii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

std::string shownArgument(std::string_view text) {
  std::string s;
  // i counts bytes and shown counts characters, so an escape adds one to shown though it prints
  // four.
  std::size_t shown = 0, i = 0;
  for (; i < text.size() && shown < kMostShownArgument; ++shown) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (printableAscii(c)) {
        s += text[i];
      } else {
        appendEscaped(s, c);
      }
      ++i;
      continue;
    }
    const encoding::Utf8Char u = encoding::decodeUtf8(text.data() + i, text.size() - i);
    // C1 controls fail here: U+009B, bytes c2 9b, comes out as \xc2\x9b over two passes.
    if (u.status == encoding::Utf8Char::kComplete && u.code >= 0xa0) {
      s.append(text.substr(i, u.length));
      i += u.length;
    } else {
      appendEscaped(s, c);
      ++i;
    }
  }
  // Exactly 256 characters leave i at the end, so no mark.
  if (i < text.size()) s += "...";
  return s;
}

std::string shownItem(std::string_view item) {
  std::string s;
  // At most 40 * 4 + 3 = 163 characters result.
  const std::size_t shown = std::min(item.size(), kMostShownItem);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(item[i]);
    if (printableAscii(c)) {
      s += item[i];
    } else {
      appendEscaped(s, c);
    }
  }
  if (item.size() > shown) s += "...";
  return s;
}
