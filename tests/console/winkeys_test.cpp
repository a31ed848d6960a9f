/*
 * Console key events are given to decodeConsoleKey, and the result must carry the same codes that
 * the terminal decoder gives for the same key, such as 0, 72 for Up. One table holds presses and
 * their codes, a second holds events that must be dropped, and the last test covers the one
 * release that yields a key. Each event is decoded by a single call.
 */
#include "console/winkeys.h"

#include <gtest/gtest.h>

#include <vector>

namespace console {
namespace {

using controls::kEnhanced;
using controls::kLeftAlt;
using controls::kLeftCtrl;
using controls::kRightAlt;
using controls::kShift;

struct Row {
  const char* what;
  // In the rows the values stand in this order: pressed, virtual-key code, scan code, UTF-16
  // character, control-key flags.
  ConsoleKeyEvent event;
  std::vector<int> codes;  // empty: no key
};

// Virtual-key codes and scan codes as a US keyboard reports them.
TEST(WinKeys, KeyEventsBecomeTheCodesOfThePcKeyboard) {
  // Without Alt, a character decides and is turned into its code page 866 byte, so the Cyrillic а
  // gives 0xA0. Without a character the scan code counts: 59 gives 0, 59. Alt with a digit or =
  // gives the scan code plus 118: 2 becomes 120 and 13 becomes 131. Right Alt together with left
  // Ctrl is AltGr and keeps its character, while right Alt alone acts as Alt.
  const Row rows[] = {
      {"digit 1", {true, '1', 2, u'1', 0}, {49}},
      {"Esc", {true, 0x1B, 1, 27, 0}, {27}},
      {"Esc without its character (Wine's console)", {true, 0x1B, 1, 0, 0}, {27}},
      {"Enter without its character", {true, 0x0D, 28, 0, 0}, {13}},
      {"Shift+Tab", {true, 0x09, 15, 0, kShift}, {0, 15}},
      {"Alt+Esc", {true, 0x1B, 1, 0, kLeftAlt}, {0, 1}},
      {"Enter", {true, 0x0D, 28, u'\r', 0}, {13}},
      {"keypad Enter", {true, 0x0D, 28, u'\r', kEnhanced}, {13}},
      {"Backspace", {true, 0x08, 14, 8, 0}, {8}},
      {"shifted letter", {true, 'A', 30, u'A', kShift}, {65}},
      {"Ctrl+C as a key", {true, 'C', 46, 3, kLeftCtrl}, {3}},
      {"Cyrillic letter", {true, 'F', 33, u'а', 0}, {0xA0}},
      {"Ё", {true, 0xC0, 41, u'Ё', kShift}, {0xF0}},
      {"AltGr character", {true, 'E', 18, u'€', kRightAlt | kLeftCtrl}, {}},
      {"AltGr character in the code page", {true, 'Q', 16, u'@', kRightAlt | kLeftCtrl}, {64}},
      {"F1", {true, 0x70, 59, 0, 0}, {0, 59}},
      {"F10", {true, 0x79, 68, 0, 0}, {0, 68}},
      {"F11", {true, 0x7A, 87, 0, 0}, {0, 133}},
      {"F12", {true, 0x7B, 88, 0, 0}, {0, 134}},
      {"Shift+F1 acts as F1", {true, 0x70, 59, 0, kShift}, {0, 59}},
      // The gray keys: a PC gives 224 and the scan code; here 0 as for the
      // keypad's own.
      {"gray Up", {true, 0x26, 72, 0, kEnhanced}, {0, 72}},
      {"keypad Up", {true, 0x26, 72, 0, 0}, {0, 72}},
      {"gray Delete", {true, 0x2E, 83, 0, kEnhanced}, {0, 83}},
      {"Ctrl+Right acts as Right", {true, 0x27, 77, 0, kEnhanced | kLeftCtrl}, {0, 77}},
      {"Ctrl+2", {true, '2', 3, 0, kLeftCtrl}, {0, 3}},
      {"Alt+X", {true, 'X', 45, u'x', kLeftAlt}, {0, 45}},
      {"Alt with a Cyrillic layout", {true, 'X', 45, u'ч', kLeftAlt}, {0, 45}},
      {"Alt+1", {true, '1', 2, u'1', kLeftAlt}, {0, 120}},
      {"Alt+=", {true, 0xBB, 13, u'=', kRightAlt}, {0, 131}},
  };
  for (const Row& row : rows) {
    const DecodeResult r = decodeConsoleKey(row.event);
    std::vector<int> codes;
    // A dropped event leaves the vector empty, which is what a row without codes expects.
    if (r.kind == DecodeResult::kKey) codes.assign(r.codes, r.codes + r.count);
    EXPECT_EQ(codes, row.codes) << row.what;
    // Empty codes alone would also match kNeedMore, but an event is complete in itself and must be
    // decided at once.
    if (r.kind != DecodeResult::kKey) {
      EXPECT_EQ(r.kind, DecodeResult::kDropped) << row.what;
    }
  }
}

// Shift, Ctrl and Alt come with real scan codes, so a scan code is not enough to make a key. The
// euro sign has a scan code too, yet it is dropped and does not fall back to 0, 18.
TEST(WinKeys, WhatIsNoKeyIsDropped) {
  const Row rows[] = {
      {"release of a letter", {false, 'A', 30, u'a', 0}, {}},
      {"release of F1", {false, 0x70, 59, 0, 0}, {}},
      {"Shift alone", {true, 0x10, 42, 0, kShift}, {}},
      {"Ctrl alone", {true, 0x11, 29, 0, kLeftCtrl}, {}},
      {"Alt alone", {true, 0x12, 56, 0, kLeftAlt}, {}},
      {"Caps Lock", {true, 0x14, 58, 0, 0}, {}},
      {"Num Lock", {true, 0x90, 69, 0, kEnhanced}, {}},
      {"Windows key", {true, 0x5B, 91, 0, kEnhanced}, {}},
      {"volume key", {true, 0xAF, 48, 0, kEnhanced}, {}},
      {"no scan code", {true, 0xFF, 0, 0, 0}, {}},
      {"character outside the code page", {true, 'E', 18, u'€', 0}, {}},
      {"half of a surrogate pair", {true, 0, 0, char16_t{0xD83D}, 0}, {}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(decodeConsoleKey(row.event).kind, DecodeResult::kDropped) << row.what;
}

// Alt and a number on the keypad types that character; it arrives with the
// release of Alt.
TEST(WinKeys, CharacterComposedWithAltComesWithItsRelease) {
  // The release of a letter is dropped even with its character, so it is the Alt key, 0x12, that
  // makes this release count.
  const DecodeResult r = decodeConsoleKey({false, 0x12, 56, u'Ж', 0});
  // A fatal check, because the codes below mean something only for a key.
  ASSERT_EQ(r.kind, DecodeResult::kKey);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.codes[0], 0x86);
}

}  // namespace
}  // namespace console
