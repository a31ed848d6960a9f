// TextIn and TextOut over the standard library's streams, for the length of
// one operation: what reads a TextIn or writes a TextOut (a TMatrix, say)
// works on a std::istream or std::ostream in the same text and number form.
//
//   numtext::withTextOut(std::cout, [&](numtext::TextOut& out) { ... });
//
// The condition travels both ways: a stream that had failed gives a text
// stream that has, and what the text stream met (end of input, a failed
// read, a lost device) is set on the stream afterwards. A line end flushes
// the std::ostream, as it flushes every stream of the program.
#pragma once

#include <cstddef>
#include <ios>
#include <istream>
#include <new>
#include <ostream>
#include <streambuf>

#include "numtext/text.h"

namespace numtext {

// Bytes into a std::ostream; each transfer ends in a flush.
class OstreamSink final : public ByteSink {
 public:
  explicit OstreamSink(std::ostream& out) : out_(out) {}
  bool write(const char* p, std::size_t n) override {
    out_.write(p, static_cast<std::streamsize>(n));
    out_.flush();
    return !out_.fail();
  }

 private:
  std::ostream& out_;
};

// Bytes from a std::streambuf (none from a null one). Each read hands out
// at most what the buffer's get area holds (one byte where it has none), so
// that the bytes a reader leaves unread are still there for giveBack().
class StreambufSource final : public ByteSource {
 public:
  explicit StreambufSource(std::streambuf* buf) : buf_(buf) {}
  long read(char* buf, long cap) override {
    if (buf_ == nullptr) return -1;
    if (buf_->sgetc() == std::streambuf::traits_type::eof()) return 0;
    const std::streamsize avail = buf_->in_avail();
    const std::streamsize held = avail > 1 ? avail : 1;
    return static_cast<long>(buf_->sgetn(buf, held < cap ? held : cap));
  }
  // Puts the last `n` bytes handed out back; false when the buffer refuses.
  bool giveBack(std::size_t n) {
    for (; n > 0; --n)
      if (buf_->sungetc() == std::streambuf::traits_type::eof()) return false;
    return true;
  }

 private:
  std::streambuf* buf_;
};

// A TextOut into `out`: failed from the start when `out` had failed, with
// showpoint when `out`'s flags have it. A lost device sets badbit on `out`.
class OstreamText final : public TextOut {
 public:
  explicit OstreamText(std::ostream& out) : TextOut(&sink_), sink_(out) {
    if (out.fail()) setstate(kFail);
    setShowpoint((out.flags() & std::ios_base::showpoint) != 0);
    out.width(0);  // the layout sets its own; a width given is used up, as by any item
  }
  ~OstreamText() override { flush(); }  // while sink_ still exists

 private:
  OstreamSink sink_;
};

// A TextIn from `in`'s buffer, starting with `in`'s condition. finish()
// puts back what was taken but not read and sets on `in` what was met.
class IstreamText final : public TextIn {
 public:
  explicit IstreamText(std::istream& in) : TextIn(&source_), in_(in), source_(in.rdbuf()) {
    // As any input does: what the tied stream holds (std::cin's: std::cout,
    // a prompt, say) goes out before the wait for input.
    if (in.tie() != nullptr && !in.fail()) in.tie()->flush();
    if (in.eof()) setstate(kEof);
    if (in.fail() || in.rdbuf() == nullptr) setstate(kFail);
    if (in.bad()) setstate(kBad);
  }

  void finish() {
    const bool kept = source_.giveBack(static_cast<std::size_t>(bufferEnd() - bufferBegin()));
    advanceTo(bufferEnd());
    std::ios_base::iostate state = std::ios_base::goodbit;
    if (eof()) state |= std::ios_base::eofbit;
    if ((rdstate() & kFail) != 0) state |= std::ios_base::failbit;
    if (bad() || !kept) state |= std::ios_base::badbit;
    // Only bits not set already: a stream that throws on them throws once.
    state &= ~in_.rdstate();
    if (state != std::ios_base::goodbit) in_.setstate(state);
  }

 private:
  std::istream& in_;
  StreambufSource source_;
};

namespace detail {
// Owns one text stream made by new (std::unique_ptr without <memory>).
template <class T>
struct Owned {
  explicit Owned(T* q) : p(q) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { delete p; }
  T* const p;
};
}  // namespace detail

// Runs f on a TextOut over `out` and returns what f returns; 0, with badbit
// on `out`, when there is no memory for the text stream's buffer.
template <class F>
int withTextOut(std::ostream& out, F f) {
  const detail::Owned<OstreamText> text{new (std::nothrow) OstreamText(out)};
  if (text.p == nullptr) {
    out.setstate(std::ios_base::badbit);
    return 0;
  }
  return f(static_cast<TextOut&>(*text.p));
}

// Runs f on a TextIn over `in`, then hands `in` its condition; 0, with
// badbit on `in`, when there is no memory for the text stream's buffer.
template <class F>
int withTextIn(std::istream& in, F f) {
  const detail::Owned<IstreamText> text{new (std::nothrow) IstreamText(in)};
  if (text.p == nullptr) {
    in.setstate(std::ios_base::badbit);
    return 0;
  }
  const int result = f(static_cast<TextIn&>(*text.p));
  text.p->finish();
  return result;
}

}  // namespace numtext
