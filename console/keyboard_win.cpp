#include "console/keyboard_win.h"

#include <algorithm>
#include <cstring>

namespace console {

namespace {

constexpr int kEsc = 27;
constexpr DWORD kReadChunk = 4096;
constexpr char kCtrlZ = 0x1A;

}  // namespace

WinKeyboard::WinKeyboard(HANDLE input, bool console)
    : input_(input), console_(console), lines_(*this) {}

bool WinKeyboard::fill() {
  if (ended_) return false;
  buffer_.erase(0, head_);
  head_ = 0;
  const std::size_t used = buffer_.size();
  buffer_.resize(used + kReadChunk);
  DWORD got = 0;
  if (!ReadFile(input_, buffer_.data() + used, kReadChunk, &got, nullptr)) got = 0;
  buffer_.resize(used + got);
  if (got == 0) ended_ = true;
  return got > 0;
}

int WinKeyboard::getKey() {
  if (pendingCode_ >= 0) {
    const int code = pendingCode_;
    pendingCode_ = -1;
    return code;
  }
  if (console_) return consoleKey();
  if (head_ == buffer_.size() && !fill()) return kEsc;
  return static_cast<unsigned char>(buffer_[head_++]);
}

// Key events are read one at a time: whatever follows stays in the console
// for the next key or line.
int WinKeyboard::consoleKey() {
  for (;;) {
    if (repeats_ == 0) {
      if (ended_) return kEsc;
      INPUT_RECORD record;
      DWORD got = 0;
      if (!ReadConsoleInputW(input_, &record, 1, &got) || got == 0) {
        ended_ = true;
        return kEsc;
      }
      if (record.EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      repeated_ = {key.bKeyDown != FALSE, key.wVirtualKeyCode, key.wVirtualScanCode,
                   static_cast<char16_t>(key.uChar.UnicodeChar),
                   static_cast<std::uint32_t>(key.dwControlKeyState)};
      repeats_ = std::max<unsigned>(key.wRepeatCount, 1);
    }
    --repeats_;
    const DecodeResult result = decodeConsoleKey(repeated_);
    if (result.kind != DecodeResult::kKey) {
      repeats_ = 0;
      continue;
    }
    if (result.count == 2) pendingCode_ = result.codes[1];
    return result.codes[0];
  }
}

// The console edits and echoes the line and hands it over with CR LF; it
// reaches the program as on other systems, ending in a line feed. A line
// that starts with Ctrl+Z ends the read, as the console's own programs take
// it, and the input goes on; a console that is gone has ended.
bool WinKeyboard::takeConsoleLine(std::string& line) {
  line.clear();
  if (ended_) return false;
  wchar_t units[kReadChunk];
  for (;;) {
    DWORD got = 0;
    if (!ReadConsoleW(input_, units, kReadChunk, &got, nullptr) || got == 0) {
      decoder_.convert(nullptr, 0, line, true);
      ended_ = true;
      break;
    }
    decoder_.convert(reinterpret_cast<const char16_t*>(units), got, line, false);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    // Some consoles hand over a Ctrl+Z at once, without the line end.
    if (!line.empty() && (line.back() == '\n' || line[0] == kCtrlZ)) break;
  }
  if (!line.empty() && line[0] == kCtrlZ) line.clear();
  return !line.empty();
}

bool WinKeyboard::takeLine(std::string& line) {
  if (console_) return takeConsoleLine(line);
  for (;;) {
    const char* begin = buffer_.data() + head_;
    std::size_t n = buffer_.size() - head_;
    if (const void* lf = std::memchr(begin, '\n', n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
    } else if (n == 0 || !ended_) {
      if (ended_) return false;
      fill();
      continue;
    }
    // Through the line feed, or the last line of the input without one.
    line.assign(begin, n);
    head_ += n;
    return true;
  }
}

long WinKeyboard::LineSource::read(char* buf, long cap) {
  if (handed_ == text_.size()) {
    handed_ = 0;
    if (!keyboard_.takeLine(text_)) {
      text_.clear();
      return 0;
    }
  }
  const std::size_t n = std::min(text_.size() - handed_, static_cast<std::size_t>(cap));
  std::memcpy(buf, text_.data() + handed_, n);
  handed_ += n;
  return static_cast<long>(n);
}

}  // namespace console
