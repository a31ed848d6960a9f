// The keyboard on Windows: the key events and the edited lines of a console
// window, or the bytes of standard input when it is a pipe or a file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "console/winkeys.h"
#include "encoding/charset.h"
#include "numtext/textstream.h"

namespace console {

class WinKeyboard {
 public:
  // `console`: `input` is a console input handle; keys are its key events
  // and lines are edited and echoed by the console. Otherwise every byte is
  // one key code and lines are the bytes through each line feed.
  WinKeyboard(HANDLE input, bool console);
  WinKeyboard(const WinKeyboard&) = delete;
  WinKeyboard& operator=(const WinKeyboard&) = delete;

  // Next key code, 0..255; a key without a character code gives 0 and then
  // its scan code on the next call. 27 on every call at the end of input.
  int getKey();

  // Whether the input has ended for good. On a console a line of Ctrl+Z
  // ends one read only.
  bool ended() const { return ended_; }

  // Source of the console input stream: one line (through its line feed,
  // in code page 866) each time the stream needs more; 0 at the end.
  numtext::ByteSource& lineSource() { return lines_; }

 private:
  class LineSource final : public numtext::ByteSource {
   public:
    explicit LineSource(WinKeyboard& keyboard) : keyboard_(keyboard) {}
    long read(char* buf, long cap) override;

   private:
    WinKeyboard& keyboard_;
    std::string text_;  // the line not handed out yet
    std::size_t handed_ = 0;
  };

  int consoleKey();
  // Reads what standard input has into the buffer; false at its end (a
  // read error counts as the end).
  bool fill();
  // The next line, through its line feed when it has one; false at the end.
  bool takeLine(std::string& line);
  bool takeConsoleLine(std::string& line);

  HANDLE input_;
  bool console_;
  bool ended_ = false;
  int pendingCode_ = -1;  // second code of a two-code key
  ConsoleKeyEvent repeated_{};
  unsigned repeats_ = 0;            // further presses the last key event stands for
  std::string buffer_;              // bytes read from a pipe or file
  std::size_t head_ = 0;            // bytes of buffer_ already used
  encoding::Utf16ToCp866 decoder_;  // console lines
  LineSource lines_;
};

}  // namespace console
