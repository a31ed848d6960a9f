// The keyboard: one buffer over the input descriptor, shared by getch() and
// the console input stream, so neither loses bytes the other has read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "encoding/charset.h"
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

  // Source of the console input stream. It hands over the bytes of one
  // line (through its line feed) as they come, so that a line of any length
  // takes little memory and the bytes after it stay for getKey(); 0 at the
  // end of input. On a terminal a Ctrl+D ends one read only.
  numtext::ByteSource& lineSource() { return lines_; }

  // Whether the input has ended for good.
  bool ended() const { return ended_; }

  // Told of the echo the keyboard writes itself (keys typed ahead of a
  // line read, edited here): it is part of what the screen shows.
  void (*echoed)(const char* p, std::size_t n) = nullptr;

 private:
  class LineSource final : public numtext::ByteSource {
   public:
    explicit LineSource(Keyboard& keyboard) : keyboard_(keyboard) {}
    long read(char* buf, long cap) override;
    void dropRestOfLine() override;
    // Drops what is left of a line dropRestOfLine() gave up.
    void finishDropping();

   private:
    Keyboard& keyboard_;
    // A character the code page lacks becomes a NUL, which no name and no
    // number may hold.
    encoding::Utf8ToCp866 decoder_{'\0'};
    std::string text_;  // converted bytes not handed out yet
    std::size_t handed_ = 0;
    bool lineOpen_ = false;  // more of the current line is to come
    bool dropping_ = false;  // the rest of the current line is dropped
  };

  // Reads what the device has ready into the buffer, waiting at most
  // `timeoutMs` (-1: as long as it takes). False on a timeout or at the end
  // of input; a read error counts as the end. On a terminal that is still
  // there, an end (Ctrl+D) is not kept.
  bool fill(int timeoutMs);
  // Moves the next bytes of the current line into `part`: those there are,
  // through the line feed if it is among them, else as many as one read
  // brings. `lineOpen` tells whether more of the line is to come. False at
  // an end of input.
  bool takeLinePart(std::string& part, bool& lineOpen);
  // The same for bytes a terminal sent ahead while keys were read one by
  // one, unechoed and unedited: they, and the rest of their line, are
  // edited and echoed here as the terminal does with a line. False when the
  // read ends first (Ctrl+D at the line's start, or the end of input).
  bool takeTypedAhead(std::string& part, bool& lineOpen);
  // Whether the terminal has gone away.
  bool hungUp() const;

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
