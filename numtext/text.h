// The text streams of the library and the program: TextIn and TextOut over
// a byte source or sink, with the program's own number text form on them,
// and the process's standard streams. The text files are in textstream.h.
//
// We use small stream types of our own rather than std::istream/ostream: the
// number form, the 16-bit and 32-bit integer targets and the stream condition
// (a failed stream stays failed; a `long` target gets 0 after a failed read)
// differ from what the standard extractors do, and a plain buffer with inline
// peek/bump keeps reading and writing millions of numbers fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace files {
struct Bytes;
}

namespace numtext {

// Stream condition bits. A stream has failed when kFail or kBad is set;
// kEof alone is not a failure.
enum Condition : unsigned {
  kGood = 0,
  kEof = 1,   // end of input reached
  kFail = 2,  // a read or write did not produce what was asked
  kBad = 4,   // the stream can no longer transfer characters
};

// The whitespace every read skips and every item ends at: blank, \t, \n,
// \v, \f, \r.
constexpr bool isWhitespace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

class PartRunner;  // textstream.h

// Where a TextIn takes its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Stores up to `cap` bytes at `buf`; returns how many (at least 1), 0 at the
  // end of input, or -1 when the device failed.
  virtual long read(char* buf, long cap) = 0;
  // Whether bytes may be read before the reader asks for them without
  // anyone noticing (a regular file, text in memory; never a console).
  virtual bool readsAhead() const { return false; }
  // What read() gives, read in parts on `runner` where the source can read
  // its parts side by side (a regular file); others just read().
  virtual long readInParts(char* buf, long cap, PartRunner& runner) {
    (void)runner;
    return read(buf, cap);
  }
  // The rest of the line the last read() ended in is to be dropped when
  // more is read: a source of lines drops it, any other ignores this.
  virtual void dropRestOfLine() {}
};

// Where a TextOut puts its bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `n` bytes; false when the device failed.
  virtual bool write(const char* p, std::size_t n) = 0;
  // The bytes the device stores for a newline.
  virtual const char* lineEnd() const { return "\n"; }
  // Stores ASCII text whose lines already end in lineEnd(): what write()
  // stores for the same text with plain newlines, with nothing to convert.
  virtual bool writeAsciiLines(const char* p, std::size_t n) { return write(p, n); }
  // The same for several such texts one after the other, which a device
  // may take in one transfer.
  virtual bool writeAsciiParts(const files::Bytes* parts, std::size_t count);
};

// File descriptor ends without any conversion.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  long read(char* buf, long cap) override;

 private:
  int fd_;
};

class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(const char* p, std::size_t n) override;

 private:
  int fd_;
};

class TextOut;

class TextIn {
 public:
  explicit TextIn(ByteSource* source = nullptr) : source_(source) { buffer_[0] = '\0'; }
  TextIn(const TextIn&) = delete;
  TextIn& operator=(const TextIn&) = delete;
  virtual ~TextIn();

  // A new source; nothing of the old one stays buffered.
  void setSource(ByteSource* source) {
    source_ = source;
    discardInput();
  }
  // Flushed before every read that takes bytes from the source.
  void tie(TextOut* out) { tie_ = out; }

  unsigned rdstate() const { return state_; }
  bool good() const { return state_ == kGood; }
  bool eof() const { return (state_ & kEof) != 0; }
  bool fail() const { return (state_ & (kFail | kBad)) != 0; }
  bool bad() const { return (state_ & kBad) != 0; }
  explicit operator bool() const { return !fail(); }
  void setstate(unsigned bits) { state_ |= bits; }
  void clear(unsigned state = kGood) { state_ = state; }

  // Next byte (0..255) without taking it, or -1 at the end of input. Sets no
  // condition bit; the reads decide what the end means for them.
  int peek() {
    if (next_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*next_);
  }
  // Takes the byte that peek() returned.
  void bump() { ++next_; }

  // Buffered bytes not taken yet (for fast scanning paths).
  const char* bufferBegin() const { return next_; }
  const char* bufferEnd() const { return end_; }
  void advanceTo(const char* p) { next_ = p; }

  // Makes at least `bytes` bytes buffered (fewer only at the end of the
  // input) when the source reads ahead; false, with nothing read, when it
  // does not. The end of the input or a device error met while reading
  // ahead is kept for the read that reaches it. Sets no condition bit. With
  // a `runner`, the source may read the bytes in parts side by side.
  bool readAhead(std::size_t bytes, PartRunner* runner = nullptr);

  // Skips leading whitespace (blank, \t, \n, \v, \f, \r). Returns false, with
  // kEof|kFail set, when the input ends while skipping.
  bool skipWhitespace();

  // Number text form for input. Each first does nothing when any condition
  // bit is set, then skips whitespace.
  TextIn& operator>>(double& x);
  TextIn& operator>>(std::int16_t& n);  // keeps the low 16 bits
  TextIn& operator>>(std::int32_t& n);  // 0 after a failed read
  // The 16-bit read without wrapping: a value outside -32768 ... 32767 is
  // read and sets kFail, n left as it was.
  TextIn& readInt16InRange(std::int16_t& n);
  // One word: the characters up to the next whitespace or the end of input.
  TextIn& operator>>(std::string& word);
  // The same word, of which at most `most` bytes are kept: the rest of it
  // is read and dropped, so that memory stays bounded whatever its length.
  // Returns whether bytes were dropped.
  bool readWord(std::string& word, std::size_t most);

  // Drops what is buffered up to and including the next line feed, without
  // taking more input; when no line feed is buffered, the source drops the
  // rest of that line once more is read. Used to recover the console after
  // a failed read.
  void discardBufferedLine();

 protected:
  // Drops whatever is buffered, and an end or error met ahead.
  void discardInput();

 private:
  bool refill();

  ByteSource* source_;
  TextOut* tie_ = nullptr;
  unsigned state_ = kGood;
  // The byte at end_ is always a NUL sentinel, so scans of the buffered
  // bytes stop there without a bounds test. Reads land on 64-byte
  // boundaries: the system's copy into memory aligned otherwise can be
  // several times slower.
  static constexpr std::size_t kBufferSize = 1 << 16;
  static constexpr std::size_t kReadAlign = 64;
  alignas(kReadAlign) char buffer_[kBufferSize];
  const char* next_ = buffer_;
  const char* end_ = buffer_;
  // Bytes read ahead: next_ and end_ point into this block (from its first
  // aligned byte, aheadBase_, aheadSize_ bytes) until it has been taken,
  // then the next refill goes back to buffer_.
  char* ahead_ = nullptr;  // owned: the block of a read ahead (new[])
  char* aheadBase_ = nullptr;
  std::size_t aheadSize_ = 0;
  bool pending_ = false;    // the source's last answer is still to be seen:
  long pendingResult_ = 0;  // 0 (end of input) or -1 (device error)
};

class TextOut {
 public:
  explicit TextOut(ByteSink* sink = nullptr) : sink_(sink) {}
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  virtual ~TextOut();

  void setSink(ByteSink* sink) { sink_ = sink; }
  // Called before every transfer to the sink (nullptr: nothing): the
  // standard output hands on what other writers to the same device hold.
  void beforeTransfer(void (*f)()) { beforeTransfer_ = f; }

  unsigned rdstate() const { return state_; }
  bool good() const { return state_ == kGood; }
  bool fail() const { return (state_ & (kFail | kBad)) != 0; }
  bool bad() const { return (state_ & kBad) != 0; }
  explicit operator bool() const { return !fail(); }
  void setstate(unsigned bits) { state_ |= bits; }
  void clear(unsigned state = kGood) { state_ = state; }

  // Showpoint: doubles keep their point and all six places.
  void setShowpoint(bool on) { showpoint_ = on; }
  bool showpoint() const { return showpoint_; }
  // Field width for the next number or string written; reset to 0 after it.
  void width(int w) { width_ = w; }
  int width() const { return width_; }

  TextOut& operator<<(double x);
  TextOut& operator<<(long long n);
  TextOut& operator<<(long n) { return *this << static_cast<long long>(n); }
  TextOut& operator<<(int n) { return *this << static_cast<long long>(n); }
  TextOut& operator<<(short n) { return *this << static_cast<long long>(n); }
  TextOut& operator<<(const char* s);
  TextOut& operator<<(const std::string& s);
  TextOut& operator<<(char c);  // one character, not affected by a width
  TextOut& operator<<(TextOut& (*manip)(TextOut&)) { return manip(*this); }

  // Raw bytes, no width applied. Does nothing once the stream has failed.
  void write(const char* p, std::size_t n);
  // What the sink stores for a newline, and a write of ASCII text whose
  // lines end so, after the buffered bytes and straight to the sink (text
  // formatted elsewhere, such as a large matrix).
  const char* lineEnd() const { return sink_ != nullptr ? sink_->lineEnd() : "\n"; }
  void writeAsciiLines(const char* p, std::size_t n);
  void writeAsciiParts(const files::Bytes* parts, std::size_t count);
  // Hands the buffered bytes to the sink.
  void flush();

 private:
  // Writes `text` right-aligned in the pending field width, then resets it.
  void writeField(const char* text, std::size_t n);
  // The same for a number text in a buffer of kNumberBuffer bytes.
  void writeNumber(const char* text, std::size_t n);
  static constexpr std::size_t kNumberBuffer = 32;
  void handOff() {
    if (beforeTransfer_ != nullptr) beforeTransfer_();
  }

  ByteSink* sink_;
  void (*beforeTransfer_)() = nullptr;
  unsigned state_ = kGood;
  bool showpoint_ = false;
  int width_ = 0;
  static constexpr std::size_t kBufferSize = 1 << 16;
  char buffer_[kBufferSize];
  std::size_t used_ = 0;
};

// Line end: a newline, then a flush.
TextOut& endl(TextOut& out);

// `out << setw(14) << x` sets the width for the next item.
struct SetWidth {
  int width;
};
inline SetWidth setw(int w) { return SetWidth{w}; }
inline TextOut& operator<<(TextOut& out, SetWidth w) {
  out.width(w.width);
  return out;
}

// The process's standard streams. Unconverted file descriptors 0 and 1 until
// the console layer puts its own source and sink under them. Before the
// standard output hands bytes to its sink it flushes std::cout and C's
// stdout, so that a program writing to both sees its lines in the order it
// wrote them (a line of ours is handed on at its line end).
TextIn& standardInput();
TextOut& standardOutput();

}  // namespace numtext
