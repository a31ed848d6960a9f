/*
 * Tables of terminal bytes are fed to decodeKey, each row with the kind, codes and byte count it
 * must give. The tests pass their rows to check(), which makes one decodeKey call per row and
 * compares the fields. The tables before the UTF-8 one run with utf8 off, where a high byte is a
 * key by itself. The last test goes without a table: it cuts sample sequences at every length and
 * checks only that the decoder reaches a decision.
 */
#include "console/keydecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console {
namespace {

using Kind = DecodeResult::Kind;

struct Row {
  // A std::string can hold a NUL byte, but only when built with an explicit length, because a bare
  // literal would end at the NUL.
  std::string bytes;
  bool moreMayFollow;
  Kind kind;
  std::vector<int> codes;  // for kKey
  // Smaller than bytes.size() where the row proves that later input is left alone. The kNeedMore
  // rows expect 0, so the caller still has the whole start of the sequence for the next try.
  std::size_t consumed;
};

// Makes a row readable in a failure message: ESC [ A is shown as \x1B[A.
std::string printable(const std::string& s) {
  std::string out;
  // Unsigned matters for %02X: a negative char such as 0xD0 would be widened to FFFFFFD0 and no
  // longer fit in hex.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void check(const std::vector<Row>& rows, bool utf8) {
  for (const Row& row : rows) {
    SCOPED_TRACE(printable(row.bytes) + (row.moreMayFollow ? " (more may follow)" : " (all)"));
    DecodeResult r = decodeKey(reinterpret_cast<const unsigned char*>(row.bytes.data()),
                               row.bytes.size(), row.moreMayFollow, utf8);
    EXPECT_EQ(r.kind, row.kind);
    EXPECT_EQ(r.consumed, row.consumed);
    // Rows of other kinds leave codes empty, and nothing is compared for them. Building the vector
    // from r.count makes a wrong count fail as well as a wrong code.
    if (row.kind == DecodeResult::kKey) {
      std::vector<int> codes(r.codes, r.codes + r.count);
      EXPECT_EQ(codes, row.codes);
    }
  }
}

constexpr Kind kKey = DecodeResult::kKey;
constexpr Kind kNeedMore = DecodeResult::kNeedMore;
constexpr Kind kDropped = DecodeResult::kDropped;

// One byte is taken even when more text stands behind it, as in "4rest". The NUL byte is the
// exception to one code each: it gives the pair 0, 3.
TEST(KeyDecode, PlainBytesAreOneCodeEach) {
  check(
      {
          {"1", true, kKey, {49}, 1},
          {"4rest", true, kKey, {52}, 1},
          {"\r", true, kKey, {13}, 1},
          {"\x7f", false, kKey, {127}, 1},
          {" ", true, kKey, {32}, 1},
          {std::string("\0", 1), true, kKey, {0, 3}, 1},  // Ctrl+@ as on the PC
          {"\xa0", true, kKey, {0xA0}, 1},                // not UTF-8: any byte is a key
      },
      false);
}

// ESC also begins the longer sequences, so alone it stays undecided until the caller says nothing
// more will follow. A second ESC settles the first and is not consumed, so the arrow in the last
// row is still there for the next call.
TEST(KeyDecode, LoneEscWaitsThenIsEsc) {
  check(
      {
          {"\x1b", true, kNeedMore, {}, 0},
          {"\x1b", false, kKey, {27}, 1},
          {"\x1b\x1b", true, kKey, {27}, 1},  // Esc twice: one at a time
          {"\x1b\x1b[A", true, kKey, {27}, 1},
      },
      false);
}

// The same key arrives in several spellings, which must agree: Home is 0, 71 from ESC [ H, ESC O
// H, ESC [ 1 ~ and ESC [ 7 ~.
TEST(KeyDecode, CursorAndEditingKeys) {
  check(
      {
          {"\x1b[A", true, kKey, {0, 72}, 3},
          {"\x1b[B", true, kKey, {0, 80}, 3},
          {"\x1b[C", true, kKey, {0, 77}, 3},
          {"\x1b[D", true, kKey, {0, 75}, 3},
          {"\x1b[H", true, kKey, {0, 71}, 3},
          {"\x1b[F", true, kKey, {0, 79}, 3},
          {"\x1bOA", true, kKey, {0, 72}, 3},  // application cursor mode
          {"\x1bOD", true, kKey, {0, 75}, 3},
          {"\x1bOH", true, kKey, {0, 71}, 3},
          {"\x1bOF", true, kKey, {0, 79}, 3},
          {"\x1b[1~", true, kKey, {0, 71}, 4},
          {"\x1b[2~", true, kKey, {0, 82}, 4},  // Insert, not Esc
          {"\x1b[3~", true, kKey, {0, 83}, 4},
          {"\x1b[4~", true, kKey, {0, 79}, 4},
          {"\x1b[5~", true, kKey, {0, 73}, 4},
          {"\x1b[6~", true, kKey, {0, 81}, 4},
          {"\x1b[7~", true, kKey, {0, 71}, 4},  // rxvt
          {"\x1b[8~", true, kKey, {0, 79}, 4},
          {"\x1b[A1", true, kKey, {0, 72}, 3},  // the next key stays
      },
      false);
}

// The numbers in the sequences have gaps where the codes run on: 15 gives 63 and 17 gives 64. The
// codes make their own jump, from 68 for 21 to 133 for 23.
TEST(KeyDecode, FunctionKeys) {
  check(
      {
          {"\x1bOP", true, kKey, {0, 59}, 3},
          {"\x1bOQ", true, kKey, {0, 60}, 3},
          {"\x1bOR", true, kKey, {0, 61}, 3},
          {"\x1bOS", true, kKey, {0, 62}, 3},
          {"\x1b[11~", true, kKey, {0, 59}, 5},
          {"\x1b[15~", true, kKey, {0, 63}, 5},
          {"\x1b[17~", true, kKey, {0, 64}, 5},
          {"\x1b[18~", true, kKey, {0, 65}, 5},
          {"\x1b[21~", true, kKey, {0, 68}, 5},
          {"\x1b[23~", true, kKey, {0, 133}, 5},
          {"\x1b[24~", true, kKey, {0, 134}, 5},
          {"\x1b[[A", true, kKey, {0, 59}, 4},  // Linux console
          {"\x1b[[E", true, kKey, {0, 63}, 4},
      },
      false);
}

// The number after the semicolon is read and ignored, but its bytes count as consumed: ESC [ 1 ; 5
// A takes 6 bytes and gives the 0, 72 of plain Up.
TEST(KeyDecode, ModifiedKeysActAsTheKeyItself) {
  check(
      {
          {"\x1b[1;5A", true, kKey, {0, 72}, 6},
          {"\x1b[1;2D", true, kKey, {0, 75}, 6},
          {"\x1b[3;5~", true, kKey, {0, 83}, 6},
          {"\x1b[1;2P", true, kKey, {0, 59}, 6},
          {"\x1b[24;3~", true, kKey, {0, 134}, 7},
      },
      false);
}

// The second code follows the place of the key on the PC keyboard, not the alphabet: q to p are 16
// to 25, a to l 30 to 38, z to m 44 to 50. Upper and lower case give the same code.
TEST(KeyDecode, AltWithLetterOrDigit) {
  // A hex escape in C++ takes every hex digit that follows, so a letter a or a digit after \x1b
  // has to be written as an escape too.
  check(
      {
          {"\x1bn", true, kKey, {0, 49}, 2},
          {"\x1bN", true, kKey, {0, 49}, 2},
          {"\x1bq", true, kKey, {0, 16}, 2},
          {"\x1bp", true, kKey, {0, 25}, 2},
          {"\x1b\x61", true, kKey, {0, 30}, 2},
          {"\x1bl", true, kKey, {0, 38}, 2},
          {"\x1bz", true, kKey, {0, 44}, 2},
          {"\x1bm", true, kKey, {0, 50}, 2},
          {"\x1b\x31", true, kKey, {0, 120}, 2},
          {"\x1b\x39", true, kKey, {0, 128}, 2},
          {"\x1b\x30", true, kKey, {0, 129}, 2},
          {"\x1bO", true, kNeedMore, {}, 0},   // could still be ESC O A
          {"\x1bO", false, kKey, {0, 24}, 2},  // Alt+O
      },
      false);
}

// ESC [ 2 may still become Insert or, with 4 ~, F12, so nothing is consumed until a final byte
// arrives.
TEST(KeyDecode, IncompleteSequencesNeedMore) {
  check(
      {
          {"\x1b[", true, kNeedMore, {}, 0},
          {"\x1b[1", true, kNeedMore, {}, 0},
          {"\x1b[1;", true, kNeedMore, {}, 0},
          {"\x1b[2", true, kNeedMore, {}, 0},
          {"\x1b[[", true, kNeedMore, {}, 0},
          {"\x1b[1;5", true, kNeedMore, {}, 0},
      },
      false);
}

// These count as keys with the codes 0, 0, not as dropped input. The runaway row has 42 bytes and
// is cut at 32 although more may follow, so endless digits cannot keep the decoder waiting.
TEST(KeyDecode, UnknownSequencesAreConsumedWholeAsZeroZero) {
  check(
      {
          {"\x1b[99~", true, kKey, {0, 0}, 5},
          {"\x1b[99~2", true, kKey, {0, 0}, 5},  // no stray 9 or ~, the 2 stays
          {"\x1b[Z", true, kKey, {0, 0}, 3},     // Shift+Tab
          {"\x1b[?1;2c", true, kKey, {0, 0}, 7},
          {"\x1b[~", true, kKey, {0, 0}, 3},
          {"\x1bOx", true, kKey, {0, 0}, 3},
          {"\x1b[2;5x", true, kKey, {0, 0}, 6},
          {"\x1b!", true, kKey, {0, 0}, 2},
          {"\x1b[", false, kKey, {0, 0}, 2},  // cut short, nothing more came
          {"\x1b[12", false, kKey, {0, 0}, 4},
          {"\x1b[[", false, kKey, {0, 0}, 3},
          {"\x1b[1\r", true, kKey, {0, 0}, 3},  // broken by a control byte, which stays
          {"\x1b[" + std::string(40, '1'), true, kKey, {0, 0}, 32},  // runaway
      },
      false);
}

// A character that is complete but missing from the code page is dropped at its full length, so
// its tail is not taken for further keys. A lead byte followed by a plain character loses only
// itself. With ESC in front, the character becomes 0, 0 instead of its own code.
TEST(KeyDecode, Utf8CharacterIsItsCp866Code) {
  check(
      {
          {"\xd0\x90", true, kKey, {0x80}, 2},      // А
          {"\xd1\x8f", true, kKey, {0xEF}, 2},      // я
          {"\xd0\x81", true, kKey, {0xF0}, 2},      // Ё
          {"\xe2\x84\x96", true, kKey, {0xFC}, 3},  // №
          {std::string("\xd0\x90") + "1", true, kKey, {0x80}, 2},
          {"1", true, kKey, {49}, 1},
          {"\xd0", true, kNeedMore, {}, 0},
          {"\xe2\x84", true, kNeedMore, {}, 0},
          {"\xd0", false, kDropped, {}, 1},
          {"\xe2\x82\xac", true, kDropped, {}, 3},  // € is not in code page 866
          {"\xf0\x9f\x98\x80", true, kDropped, {}, 4},
          {"\x90", true, kDropped, {}, 1},                     // a continuation byte alone
          {std::string("\xd0") + "1", true, kDropped, {}, 1},  // the 1 stays
          {"\xe0\x90\x90", true, kDropped, {}, 3},             // overlong А
          {"\x1b\xd0\x90", true, kKey, {0, 0}, 3},             // Alt+А: swallowed whole
          {"\x1b\xd0", true, kNeedMore, {}, 0},
          {"\x1b[A", true, kKey, {0, 72}, 3},
      },
      true);
}

// Settled input is always decided: whatever the bytes, without more to come
// the decoder never asks for more and always uses up at least one byte.
TEST(KeyDecode, WithoutMoreEveryPrefixIsDecided) {
  const std::vector<std::string> samples = {"\x1b[1;5A", "\x1b[24~",     "\x1bOP",
                                            "\x1b[[B",   "\xe2\x84\x96", "\x1b\xd0\x90"};
  // The high bytes of the samples take different paths in the two modes, so both are tried.
  for (bool utf8 : {false, true}) {
    for (const std::string& s : samples) {
      for (std::size_t n = 1; n <= s.size(); ++n) {
        SCOPED_TRACE(printable(s.substr(0, n)));
        DecodeResult r =
            decodeKey(reinterpret_cast<const unsigned char*>(s.data()), n, false, utf8);
        EXPECT_NE(r.kind, DecodeResult::kNeedMore);
        // A caller that loops over its buffer would never finish if a decided result used up
        // nothing.
        EXPECT_GE(r.consumed, 1u);
        // The sample goes on behind n, so a decoder that looked past its length would show up
        // here.
        EXPECT_LE(r.consumed, n);
      }
    }
  }
}

}  // namespace
}  // namespace console
