// Conversions between the program's code page 866 and a UTF-8 or a UTF-16
// (Windows) console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "encoding/utf8.h"

namespace encoding {

// How many bytes below 0x80 p[0..n) starts with: text that reads the same
// in code page 866 and in UTF-8.
std::size_t asciiPrefix(const char* p, std::size_t n);

// Appends the UTF-8 form of the CP866 bytes p[0..n) to `out`.
void appendCp866AsUtf8(const char* p, std::size_t n, std::string& out);

// UTF-8 text to CP866, fed in pieces that may split a character. A
// character the code page lacks, and each broken sequence, becomes
// `substitute`.
class Utf8ToCp866 {
 public:
  explicit Utf8ToCp866(char substitute = '?') : substitute_(substitute) {}
  // Converts `p[0..n)` and appends the result to `out`. A character cut off
  // at the end waits for the next call; `final` says none comes.
  void convert(const char* p, std::size_t n, std::string& out, bool final);

 private:
  char substitute_;
  unsigned char pending_[4];
  std::size_t pendingCount_ = 0;
};

// Appends the UTF-16 form of the CP866 bytes p[0..n) to `out`.
void appendCp866AsUtf16(const char* p, std::size_t n, std::u16string& out);

// UTF-16 text to CP866, fed in pieces that may split a surrogate pair. A
// character the code page lacks, and each unpaired surrogate, becomes '?'.
class Utf16ToCp866 {
 public:
  // Converts `p[0..n)` and appends the result to `out`. A high surrogate at
  // the end waits for the next call; `final` says none comes.
  void convert(const char16_t* p, std::size_t n, std::string& out, bool final);

 private:
  bool pendingHigh_ = false;
};

// Whether a locale's name (language[_territory][.codeset][@modifier], as
// LC_ALL, LC_CTYPE and LANG hold it) names the UTF-8 codeset: "en_US.UTF-8",
// "C.utf8", "sr_RS.utf8@latin"; not "C", "POSIX" nor "ru_RU.KOI8-R".
bool localeNameIsUtf8(std::string_view name);

}  // namespace encoding
