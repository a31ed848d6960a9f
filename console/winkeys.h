// Turns a Windows console key event into the program's key codes.
//
// A pure function of the event's fields, so it is built and tested on every
// platform; the Windows keyboard only reads the events.
#pragma once

#include <cstdint>

#include "console/keydecode.h"

namespace console {

// The fields of a console key event (KEY_EVENT_RECORD) that decide the key.
struct ConsoleKeyEvent {
  bool down;                 // pressed, not released
  std::uint16_t virtualKey;  // VK_... code
  std::uint16_t scanCode;    // PC scan code of the key
  char16_t unit;             // UTF-16 unit of the character it types, 0 for none
  std::uint32_t controls;    // control key state: Alt, Ctrl, Shift, enhanced key
};

// Control key state bits, as the console reports them.
namespace controls {
inline constexpr std::uint32_t kRightAlt = 0x0001;
inline constexpr std::uint32_t kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004;
inline constexpr std::uint32_t kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kEnhanced = 0x0100;
}  // namespace controls

// The codes of one key event: kKey with one code (a character of code page
// 866), or two (0, then the PC scan code: a key without a character code,
// or an Alt combination); kDropped for anything else (a released key, a
// modifier alone, a character the code page lacks). `consumed` is 1.
//
// The gray keys, which a PC reports as 224 and the scan code, come as 0 and
// the scan code like the others. Modifiers with a key without a character
// leave it that key, as on a terminal. F11 and F12 come as 133 and 134, Alt
// with the digit row as 120 and up.
DecodeResult decodeConsoleKey(const ConsoleKeyEvent& event);

}  // namespace console
