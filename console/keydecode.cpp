#include "console/keydecode.h"

#include <algorithm>
#include <string_view>

#include "encoding/charset.h"
#include "encoding/cp866.h"

namespace console {

namespace {

constexpr unsigned char kEsc = 0x1B;

// No key sends more; a longer run without a final byte is noise.
constexpr std::size_t kMaxSequence = 32;

DecodeResult oneCode(int code, std::size_t consumed) {
  return {DecodeResult::kKey, 1, {code, 0}, consumed};
}
DecodeResult twoCodes(int scan, std::size_t consumed) {
  return {DecodeResult::kKey, 2, {0, scan}, consumed};
}
// An escape sequence the table does not know: 0, 0, so that no byte of it
// reaches the program as a key of its own.
DecodeResult unknown(std::size_t consumed) { return twoCodes(0, consumed); }
DecodeResult needMore() { return {DecodeResult::kNeedMore, 0, {0, 0}, 0}; }
DecodeResult dropped(std::size_t consumed) { return {DecodeResult::kDropped, 0, {0, 0}, consumed}; }

// Alt with a letter or digit: the scan code of that key on the PC keyboard,
// 0 for any other character.
int altScanCode(unsigned char c) {
  static constexpr struct {
    std::string_view keys;
    int first;
  } kRows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}, {"1234567890", 120}};
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (const auto& row : kRows) {
    std::size_t i = row.keys.find(static_cast<char>(c));
    if (i != std::string_view::npos) return row.first + static_cast<int>(i);
  }
  return 0;
}

// Keys named by the final byte of ESC [ ... x or ESC O x; 0 when none.
int letterKey(unsigned char final) {
  switch (final) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return scan::kF1 + (final - 'P');
    default:
      return 0;
  }
}

// Keys named by the number of ESC [ number ~ (VT220, xterm, rxvt); 0 when none.
int tildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kIns;
    case 3:
      return scan::kDel;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPgUp;
    case 6:
      return scan::kPgDn;
    case 23:
      return scan::kF11;
    case 24:
      return scan::kF12;
    default:
      break;
  }
  if (number >= 11 && number <= 15) return scan::kF1 + (number - 11);      // F1..F5
  if (number >= 17 && number <= 21) return scan::kF1 + 5 + (number - 17);  // F6..F10
  return 0;
}

// A control sequence split at its final byte: ESC [ or ESC O, parameter
// bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E.
struct Sequence {
  enum Status { kWhole, kCut, kBroken } status;
  std::string_view params;
  unsigned char final;
  std::size_t length;  // bytes up to the final one (kWhole) or up to the break
};

Sequence tokenize(const unsigned char* bytes, std::size_t n) {
  const std::size_t limit = std::min(n, kMaxSequence);
  std::size_t i = 2;
  while (i < limit && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
  std::string_view params(reinterpret_cast<const char*>(bytes + 2), i - 2);
  while (i < limit && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
  if (i == n) return {Sequence::kCut, params, 0, n};
  if (i == kMaxSequence) return {Sequence::kBroken, params, 0, i};
  if (bytes[i] < 0x40 || bytes[i] > 0x7E) return {Sequence::kBroken, params, 0, i};
  return {Sequence::kWhole, params, bytes[i], i + 1};
}

// The first parameter as a number: -1 when it is empty, -2 when it is not
// a plain decimal (private markers such as '?').
int firstParameter(std::string_view params) {
  std::size_t end = params.find_first_of(";:");
  std::string_view first = params.substr(0, end);
  if (first.empty()) return -1;
  int value = 0;
  for (char c : first) {
    if (c < '0' || c > '9' || value > 999) return -2;
    value = value * 10 + (c - '0');
  }
  return value;
}

// ESC [ ...; the modifiers after a ';' (Shift, Ctrl, Alt) are ignored, so a
// modified key acts as the key itself.
DecodeResult decodeCsi(const unsigned char* bytes, std::size_t n, bool moreMayFollow) {
  // Linux console F1..F5: ESC [ [ A..E.
  if (n > 2 && bytes[2] == '[') {
    if (n == 3) return moreMayFollow ? needMore() : unknown(3);
    if (bytes[3] >= 'A' && bytes[3] <= 'E') return twoCodes(scan::kF1 + (bytes[3] - 'A'), 4);
    return unknown(bytes[3] >= 0x40 && bytes[3] <= 0x7E ? 4 : 3);
  }
  Sequence seq = tokenize(bytes, n);
  if (seq.status == Sequence::kCut) return moreMayFollow ? needMore() : unknown(n);
  if (seq.status == Sequence::kBroken) return unknown(seq.length);
  int number = firstParameter(seq.params);
  int key = 0;
  if (seq.final == '~') {
    key = number > 0 ? tildeKey(number) : 0;
  } else if (number == -1 || number == 1) {
    key = letterKey(seq.final);
  }
  return key != 0 ? twoCodes(key, seq.length) : unknown(seq.length);
}

// ESC O x (application cursor keys, F1..F4). ESC O with nothing after it
// is Alt+O.
DecodeResult decodeSs3(const unsigned char* bytes, std::size_t n, bool moreMayFollow) {
  if (n == 2) return moreMayFollow ? needMore() : twoCodes(altScanCode('O'), 2);
  Sequence seq = tokenize(bytes, n);
  if (seq.status == Sequence::kCut) return moreMayFollow ? needMore() : unknown(n);
  if (seq.status == Sequence::kBroken) {
    // A control byte right after ESC O: that was Alt+O, the byte is a key.
    if (seq.length == 2) return twoCodes(altScanCode('O'), 2);
    return unknown(seq.length);
  }
  int key = letterKey(seq.final);
  return key != 0 ? twoCodes(key, seq.length) : unknown(seq.length);
}

// A byte of 0x80 and above that starts a UTF-8 character.
DecodeResult decodeMultibyte(const unsigned char* bytes, std::size_t n, bool moreMayFollow) {
  encoding::Utf8Char ch = encoding::decodeUtf8(bytes, n);
  switch (ch.status) {
    case encoding::Utf8Char::kIncomplete:
      return moreMayFollow ? needMore() : dropped(n);
    case encoding::Utf8Char::kInvalid:
      return dropped(ch.length);
    case encoding::Utf8Char::kComplete:
      break;
  }
  int code = encoding::fromUnicode(ch.code);
  return code < 0 ? dropped(ch.length) : oneCode(code, ch.length);
}

DecodeResult decodeEscape(const unsigned char* bytes, std::size_t n, bool moreMayFollow,
                          bool utf8) {
  if (n == 1) return moreMayFollow ? needMore() : oneCode(kEsc, 1);
  unsigned char next = bytes[1];
  if (next == '[') return decodeCsi(bytes, n, moreMayFollow);
  if (next == 'O') return decodeSs3(bytes, n, moreMayFollow);
  if (next == kEsc) return oneCode(kEsc, 1);  // Esc pressed twice
  if (int alt = altScanCode(next)) return twoCodes(alt, 2);
  if (next >= 0x80 && utf8) {
    // Alt with a non-ASCII character: swallow the whole character.
    DecodeResult ch = decodeMultibyte(bytes + 1, n - 1, moreMayFollow);
    if (ch.kind == DecodeResult::kNeedMore) return ch;
    return unknown(1 + ch.consumed);
  }
  return unknown(2);
}

}  // namespace

DecodeResult decodeKey(const unsigned char* bytes, std::size_t n, bool moreMayFollow, bool utf8) {
  unsigned char b = bytes[0];
  if (b == kEsc) return decodeEscape(bytes, n, moreMayFollow, utf8);
  if (b == 0) return twoCodes(3, 1);  // Ctrl+@ is 0, 3 on the PC keyboard
  if (b >= 0x80 && utf8) return decodeMultibyte(bytes, n, moreMayFollow);
  return oneCode(b, 1);
}

}  // namespace console
