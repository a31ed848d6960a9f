// Turns the bytes a terminal sends for one key into the program's key codes.
//
// The decoder is a pure function of the bytes seen so far, so it is tested
// without a terminal; getch() only reads bytes and waits briefly after a lone
// Esc.
#pragma once

#include <cstddef>

namespace console {

struct DecodeResult {
  enum Kind {
    kKey,       // codes[0..count) are the key's codes
    kNeedMore,  // the bytes may be the start of a longer sequence
    kDropped,   // the bytes stand for no key of code page 866
  };
  Kind kind;
  int count;             // 1 or 2 when kind == kKey
  int codes[2];          // a key without a character code: 0, then its PC scan code
  std::size_t consumed;  // bytes used up; 0 only with kNeedMore
};

// Decodes the first key of `bytes[0..n)`, n >= 1.
//
// `moreMayFollow` says that further bytes may still arrive; without it an
// incomplete sequence is settled at once and kNeedMore never comes back.
// Escape sequences (ESC [ params final, ESC O x, ESC and a letter or digit
// for Alt) become 0 and a scan code; an escape sequence the table does not
// know is consumed whole and comes as 0, 0. A lone ESC is 27.
//
// With `utf8` a multibyte UTF-8 character is one key: its code page 866 byte,
// or kDropped when the code page has none. Without it every byte is a key.
DecodeResult decodeKey(const unsigned char* bytes, std::size_t n, bool moreMayFollow, bool utf8);

// PC scan codes of the keys that have no character code.
namespace scan {
inline constexpr int kF1 = 59;  // F1..F10 are 59..68
inline constexpr int kHome = 71;
inline constexpr int kUp = 72;
inline constexpr int kPgUp = 73;
inline constexpr int kLeft = 75;
inline constexpr int kRight = 77;
inline constexpr int kEnd = 79;
inline constexpr int kDown = 80;
inline constexpr int kPgDn = 81;
inline constexpr int kIns = 82;
inline constexpr int kDel = 83;
inline constexpr int kF11 = 133;
inline constexpr int kF12 = 134;
}  // namespace scan

}  // namespace console
