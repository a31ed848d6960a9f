#include "console/winkeys.h"

#include "encoding/cp866.h"

namespace console {

namespace {

// Virtual-key codes that decide something here.
constexpr std::uint16_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkPause = 0x13,
                        kVkCapital = 0x14, kVkLeftWin = 0x5B, kVkRightWin = 0x5C, kVkApps = 0x5D,
                        kVkNumLock = 0x90, kVkScroll = 0x91;

// Keys that are no key of the PC keyboard of old: modifiers and locks on
// their own, the Windows keys, and the browser, volume and media keys.
bool isSilent(std::uint16_t vk) {
  switch (vk) {
    case kVkShift:
    case kVkControl:
    case kVkMenu:
    case kVkPause:
    case kVkCapital:
    case kVkLeftWin:
    case kVkRightWin:
    case kVkApps:
    case kVkNumLock:
    case kVkScroll:
      return true;
    default:
      return (vk >= 0xA0 && vk <= 0xB7) || vk == 0xE5;  // sided modifiers, media, IME
  }
}

DecodeResult oneCode(int code) { return {DecodeResult::kKey, 1, {code, 0}, 1}; }
DecodeResult twoCodes(int scan) { return {DecodeResult::kKey, 2, {0, scan}, 1}; }
DecodeResult dropped() { return {DecodeResult::kDropped, 0, {0, 0}, 1}; }

// Keys that are one control character whether or not the console reports
// it with the event (Wine's console, fed by a terminal, leaves Esc without
// one); 0 for the others.
int controlCharacter(std::uint16_t vk, bool shift) {
  switch (vk) {
    case 0x08:  // Backspace
      return 8;
    case 0x09:  // Tab; Shift+Tab is a key without a character
      return shift ? 0 : 9;
    case 0x0D:  // Enter
      return 13;
    case 0x1B:  // Esc
      return 27;
    default:
      return 0;
  }
}

DecodeResult character(char16_t unit) {
  const int code = encoding::fromUnicode(unit);
  if (code < 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return dropped();
  return oneCode(code);
}

// The second code of a key without a character: its scan code, except F11
// and F12, whose codes follow the function keys of the extended keyboard.
int plainScan(std::uint16_t scan) {
  if (scan == 0x57) return scan::kF11;
  if (scan == 0x58) return scan::kF12;
  return scan;
}

// Alt with a character key: its scan code, the digit row 1 ... = moved up
// to 120 ... 131.
int altScan(std::uint16_t scan) {
  if (scan >= 2 && scan <= 13) return scan + 118;
  return plainScan(scan);
}

}  // namespace

DecodeResult decodeConsoleKey(const ConsoleKeyEvent& event) {
  if (!event.down) {
    // A character typed as Alt and its number on the keypad comes with the
    // release of Alt.
    if (event.virtualKey == kVkMenu && event.unit != 0) return character(event.unit);
    return dropped();
  }
  if (isSilent(event.virtualKey)) return dropped();
  const bool alt = (event.controls & (controls::kLeftAlt | controls::kRightAlt)) != 0;
  const bool ctrl = (event.controls & (controls::kLeftCtrl | controls::kRightCtrl)) != 0;
  if (event.unit != 0) {
    // Ctrl together with Alt is AltGr: it types the character.
    if (alt && !ctrl && event.scanCode != 0) return twoCodes(altScan(event.scanCode));
    return character(event.unit);
  }
  if (!alt) {
    if (int code = controlCharacter(event.virtualKey, event.controls & controls::kShift))
      return oneCode(code);
  }
  if (event.scanCode == 0) return dropped();
  return twoCodes(plainScan(event.scanCode));
}

}  // namespace console
