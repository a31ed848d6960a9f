#include "encoding/charset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "encoding/cp866.h"

namespace encoding {

namespace {

// The UTF-8 forms of the bytes 0x80 ... 0xFF, built at compile time.
struct Utf8Form {
  char bytes[3];
  std::size_t length;
};
constexpr std::array<Utf8Form, 128> kHighHalfUtf8 = [] {
  std::array<Utf8Form, 128> forms{};
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const char32_t c = encoding::kHighHalf[i];
    Utf8Form& f = forms[i];
    if (c < 0x800) {
      f.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      f.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      f.length = 2;
    } else {  // code page 866 reaches no further than the basic plane
      f.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      f.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      f.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      f.length = 3;
    }
  }
  return forms;
}();

char toCp866Or(char32_t c, char substitute) {
  int b = encoding::fromUnicode(c);
  return b < 0 ? substitute : static_cast<char>(b);
}

}  // namespace

// Four words at a time while none of their bytes has its high bit set,
// then one byte at a time.
std::size_t asciiPrefix(const char* p, std::size_t n) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & kHighBits) != 0) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Console text is almost all ASCII: its runs are copied whole, and each
// byte of the high half takes its form from the table.
void appendCp866AsUtf8(const char* p, std::size_t n, std::string& out) {
  out.reserve(out.size() + n);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = asciiPrefix(p + i, n - i);
    out.append(p + i, run);
    i += run;
    for (; i < n && static_cast<unsigned char>(p[i]) >= 0x80; ++i) {
      const Utf8Form& f = kHighHalfUtf8[static_cast<unsigned char>(p[i]) - 0x80];
      out.append(f.bytes, f.length);
    }
  }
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
      out += toCp866Or(ch.code, substitute_);
      pendingCount_ = 0;
    } else {
      // The bytes after the broken start are decoded afresh.
      out += substitute_;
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
    out += ch.status == Utf8Char::kComplete ? toCp866Or(ch.code, substitute_) : substitute_;
    i += ch.length;
  }
  if (final && pendingCount_ > 0) {
    out += substitute_;
    pendingCount_ = 0;
  }
}

void appendCp866AsUtf16(const char* p, std::size_t n, std::u16string& out) {
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i)
    out += static_cast<char16_t>(encoding::toUnicode(static_cast<unsigned char>(p[i])));
}

// Code page 866 lies in the basic plane: a surrogate pair, whole or not,
// is one character it lacks.
void Utf16ToCp866::convert(const char16_t* p, std::size_t n, std::string& out, bool final) {
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = p[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (pendingHigh_) {
      pendingHigh_ = false;
      out += '?';
      if (low) continue;  // the pair's second half
    }
    if (high) {
      pendingHigh_ = true;
    } else {
      out += low ? '?' : toCp866Or(u, '?');
    }
  }
  if (final && pendingHigh_) {
    out += '?';
    pendingHigh_ = false;
  }
}

bool localeNameIsUtf8(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  // UTF-8 and utf8 alike: the letters in any case, the dash optional.
  std::string folded;
  for (const char c : codeset)
    if (c != '-') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return folded == "utf8";
}

}  // namespace encoding
