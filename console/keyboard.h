// The keyboard: one buffer over the input descriptor, shared by getch() and
// the console input stream, so neither loses bytes the other has read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/charset.h"
#include "numtext/textstream.h"

namespace console {

class Keyboard {
 public:
  // `terminal`: `fd` is a terminal; keys are read in raw mode (RawMode) and
  // escape sequences decoded. Otherwise every byte is one key code.
  // `utf8`: the console speaks UTF-8; text is converted to code page 866.
  Keyboard(int fd, bool terminal, bool utf8);
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Next key code, 0..255; a key without a character code gives 0 and then
  // its scan code on the next call. 27 on every call at the end of input.
  int getKey();

  // Source of the console input stream. It takes one line (through its line
  // feed) when the stream needs more, so the bytes after it stay for
  // getKey(); 0 at the end of input.
  numtext::ByteSource& lineSource() { return lines_; }

 private:
  class LineSource final : public numtext::ByteSource {
   public:
    explicit LineSource(Keyboard& keyboard) : keyboard_(keyboard) {}
    long read(char* buf, long cap) override;

   private:
    Keyboard& keyboard_;
    Utf8ToCp866 decoder_;
    std::string text_;  // converted line not handed out yet
    std::size_t handed_ = 0;
  };

  // Reads what the device has ready into the buffer, waiting at most
  // `timeoutMs` (-1: as long as it takes). False on a timeout or at the end
  // of input; a read error counts as the end.
  bool fill(int timeoutMs);
  // Moves the next line of raw bytes into `line`; false at the end of input.
  bool takeLine(std::string& line);

  const unsigned char* data() const {
    return reinterpret_cast<const unsigned char*>(buffer_.data()) + head_;
  }
  std::size_t available() const { return buffer_.size() - head_; }
  void consume(std::size_t n) { head_ += n; }

  int fd_;
  bool terminal_;
  bool utf8_;
  bool ended_ = false;
  int pendingCode_ = -1;  // second code of a two-code key
  std::vector<char> buffer_;
  std::size_t head_ = 0;  // bytes of buffer_ already used
  LineSource lines_;
};

}  // namespace console
