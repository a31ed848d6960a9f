// Stream plumbing: file descriptor ends, the buffered text streams, the
// text-mode file streams and the process's standard streams.
#include "numtext/textstream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#include "numtext/numform.h"

namespace numtext {

long FdSource::read(char* buf, long cap) { return files::read(fd_, buf, cap); }

bool FdSink::write(const char* p, std::size_t n) { return files::writeAll(fd_, p, n); }

bool ByteSink::writeAsciiParts(const files::Bytes* parts, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k)
    if (!writeAsciiLines(parts[k].data, parts[k].size)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// TextIn

TextIn::~TextIn() { delete[] ahead_; }

bool TextIn::refill() {
  if (source_ == nullptr) return false;
  if (tie_ != nullptr) tie_->flush();
  long n;
  if (pending_) {
    pending_ = false;
    n = pendingResult_;
  } else {
    n = source_->read(buffer_, static_cast<long>(kBufferSize - 1));
  }
  delete[] std::exchange(ahead_, nullptr);
  aheadBase_ = nullptr;
  aheadSize_ = 0;
  if (n < 0) {
    setstate(kBad | kFail);
    return false;
  }
  next_ = buffer_;
  end_ = buffer_ + n;
  buffer_[n] = '\0';  // the sentinel
  return n > 0;
}

void TextIn::discardInput() {
  buffer_[0] = '\0';
  next_ = end_ = buffer_;
  delete[] std::exchange(ahead_, nullptr);
  aheadBase_ = nullptr;
  aheadSize_ = 0;
  pending_ = false;
}

bool TextIn::readAhead(std::size_t bytes, PartRunner* runner) {
  std::size_t have = static_cast<std::size_t>(end_ - next_);
  if (have >= bytes) return true;
  if (source_ == nullptr || !source_->readsAhead()) return false;
  if (tie_ != nullptr) tie_->flush();
  // The bytes kept end where an aligned read can follow them.
  const std::size_t pad = (kReadAlign - have % kReadAlign) % kReadAlign;
  const std::size_t need = kReadAlign + bytes + 1;
  if (aheadSize_ < need) {
    char* const fresh = new (std::nothrow) char[need + kReadAlign];
    if (fresh == nullptr) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(fresh);
    char* const base = fresh + (kReadAlign - address % kReadAlign) % kReadAlign;
    std::memcpy(base + pad, next_, have);
    delete[] std::exchange(ahead_, fresh);
    aheadBase_ = base;
    aheadSize_ = need;
  } else {
    std::memmove(aheadBase_ + pad, next_, have);
  }
  char* const block = aheadBase_ + pad;
  while (have < bytes && !pending_) {
    const long cap = static_cast<long>(std::min<std::size_t>(bytes - have, 1u << 30));
    const long n = runner != nullptr ? source_->readInParts(block + have, cap, *runner)
                                     : source_->read(block + have, cap);
    if (n <= 0) {
      pending_ = true;
      pendingResult_ = n < 0 ? -1 : 0;
    } else {
      have += static_cast<std::size_t>(n);
    }
  }
  block[have] = '\0';  // the sentinel
  next_ = block;
  end_ = block + have;
  return true;
}

bool TextIn::skipWhitespace() {
  for (;;) {
    const char* p = next_;
    while (p != end_ && isWhitespace(static_cast<unsigned char>(*p))) ++p;
    next_ = p;
    if (p != end_) return true;
    if (!refill()) {
      setstate(bad() ? kFail : kEof | kFail);  // a device error is not an end
      return false;
    }
  }
}

void TextIn::discardBufferedLine() {
  const char* lf = static_cast<const char*>(std::memchr(next_, '\n', end_ - next_));
  next_ = lf != nullptr ? lf + 1 : end_;
  if (lf == nullptr && source_ != nullptr) source_->dropRestOfLine();
}

// ---------------------------------------------------------------------------
// TextOut

TextOut::~TextOut() { flush(); }

void TextOut::flush() {
  if (used_ == 0) return;
  std::size_t n = used_;
  used_ = 0;
  if (fail()) return;
  handOff();
  if (sink_ == nullptr || !sink_->write(buffer_, n)) setstate(kBad | kFail);
}

void TextOut::write(const char* p, std::size_t n) {
  if (fail()) return;
  if (n <= kBufferSize - used_) {
    std::memcpy(buffer_ + used_, p, n);
    used_ += n;
    return;
  }
  flush();
  if (fail()) return;
  if (n < kBufferSize) {
    std::memcpy(buffer_, p, n);
    used_ = n;
  } else {
    handOff();
    if (sink_ == nullptr || !sink_->write(p, n)) setstate(kBad | kFail);
  }
}

void TextOut::writeAsciiLines(const char* p, std::size_t n) {
  flush();
  if (fail()) return;
  handOff();
  if (sink_ == nullptr || !sink_->writeAsciiLines(p, n)) setstate(kBad | kFail);
}

void TextOut::writeAsciiParts(const files::Bytes* parts, std::size_t count) {
  flush();
  if (fail()) return;
  handOff();
  if (sink_ == nullptr || !sink_->writeAsciiParts(parts, count)) setstate(kBad | kFail);
}

void TextOut::writeField(const char* text, std::size_t n) {
  if (width_ > 0 && static_cast<std::size_t>(width_) > n) {
    static constexpr char kBlanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    std::size_t fill = static_cast<std::size_t>(width_) - n;
    while (fill > 0) {
      std::size_t chunk = std::min(fill, sizeof kBlanks);
      write(kBlanks, chunk);
      fill -= chunk;
    }
  }
  width_ = 0;
  write(text, n);
}

// Number texts are short: with room in the buffer, blanks and text go in as
// two fixed-size copies (the bytes past the field are overwritten later).
void TextOut::writeNumber(const char* text, std::size_t n) {
  static_assert(kNumberBuffer == kMaxNumberText);
  std::size_t w = width_ > 0 ? static_cast<std::size_t>(width_) : 0;
  if (w > kNumberBuffer || kBufferSize - used_ < 2 * kNumberBuffer || fail()) {
    writeField(text, n);
    return;
  }
  width_ = 0;
  std::size_t fill = w > n ? w - n : 0;
  char* p = buffer_ + used_;
  std::memset(p, ' ', kNumberBuffer);
  std::memcpy(p + fill, text, kNumberBuffer);
  used_ += fill + n;
}

TextOut& TextOut::operator<<(double x) {
  if (width_ <= static_cast<int>(kNumberBuffer) && kBufferSize - used_ >= 2 * kNumberBuffer &&
      !fail()) {
    // Formatted in place, fill included.
    used_ += formatDoubleField(x, showpoint_, width_, buffer_ + used_);
    width_ = 0;
    return *this;
  }
  char text[kNumberBuffer];
  writeNumber(text, formatDouble(x, showpoint_, text));
  return *this;
}

TextOut& TextOut::operator<<(long long n) {
  char text[kNumberBuffer];
  writeNumber(text, formatInteger(n, text));
  return *this;
}

TextOut& TextOut::operator<<(const char* s) {
  writeField(s, std::strlen(s));
  return *this;
}

TextOut& TextOut::operator<<(const std::string& s) {
  writeField(s.data(), s.size());
  return *this;
}

TextOut& TextOut::operator<<(char c) {
  write(&c, 1);
  return *this;
}

TextOut& endl(TextOut& out) {
  out << '\n';
  out.flush();
  return out;
}

// ---------------------------------------------------------------------------
// Text-mode files

bool TextFileIn::open(const std::string& path) {
  close();
  discardInput();  // nothing of an earlier file stays buffered
  bool regular = false;
  const files::Handle file = files::openForReading(path, regular);
  if (file == files::kNoFile) {
    setstate(kFail);
    return false;
  }
  source_.file = file;
  source_.regular = regular;
  clear();
  return true;
}

void TextFileIn::openStandardInput() {
  close();
  discardInput();
  source_.file = 0;
  source_.owned = false;
  clear();
}

void TextFileIn::close() {
  if (source_.file != files::kNoFile && source_.owned) files::close(source_.file);
  source_.file = files::kNoFile;
  source_.owned = true;
  source_.regular = false;
  source_.ended = false;
  source_.started = false;
  source_.taken = 0;
  source_.delivered = 0;
  source_.afterRead = nullptr;
}

// The first bytes of the file, without a UTF-8 byte-order mark at its very
// start: as files::read, but 0 only at the end, so a file of the mark alone
// reads as empty and one whose first read was the mark reads on.
long TextFileIn::TextModeSource::readStart(char* buf, long cap) {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  started = true;
  long n = files::read(file, buf, cap);
  // A start that may still be the mark is completed first (a pipe may hand
  // over one byte at a time).
  while (n > 0 && n < 3 && cap >= 3 && std::memcmp(buf, kMark, static_cast<std::size_t>(n)) == 0) {
    const long more = files::read(file, buf + n, cap - n);
    if (more < 0) return -1;
    if (more == 0) break;
    n += more;
  }
  if (n < 3 || std::memcmp(buf, kMark, 3) != 0) return n;
  taken += 3;
  n -= 3;
  std::memmove(buf, buf + 3, static_cast<std::size_t>(n));
  return n > 0 ? n : files::read(file, buf, cap);
}

// The text of n bytes just taken from the file at buf, whose first Ctrl+Z
// byte is at ctrl_z (null: none): the Ctrl+Z ends the text for good.
// Carriage returns stay: they are whitespace to every reader, so CR LF is a
// line end and a lone CR separates items. Returns the bytes left.
long TextFileIn::TextModeSource::keepText(char* buf, long n, const char* ctrl_z) {
  taken += static_cast<std::uint64_t>(n);
  if (afterRead) afterRead();
  if (ctrl_z != nullptr) {
    n = ctrl_z - buf;
    ended = true;
  }
  delivered += static_cast<std::uint64_t>(n);
  return n;
}

// A Ctrl+Z byte ends the text for good.
long TextFileIn::TextModeSource::read(char* buf, long cap) {
  while (file != files::kNoFile && !ended) {
    const long n = started ? files::read(file, buf, cap) : readStart(buf, cap);
    if (n <= 0) return n;
    const long kept = keepText(
        buf, n, static_cast<const char*>(std::memchr(buf, 0x1A, static_cast<std::size_t>(n))));
    if (kept != 0) return kept;
  }
  return file != files::kNoFile ? 0 : -1;
}

// The bytes read() would give from the file's place on, in parts of at
// least 256 KiB read side by side: the system's copies of a large file then
// take the time of one part. The parts up to the end of the file, or up to
// one that failed, count, and the file's place moves past them; then the
// text mode's rules, as read() keeps them.
long TextFileIn::TextModeSource::readInParts(char* buf, long cap, PartRunner& runner) {
  constexpr long kPartBytes = 1 << 18;
  constexpr long kMostParts = 64;
  if (file == files::kNoFile || ended || !started || !regular || cap < 2 * kPartBytes)
    return read(buf, cap);
  const std::int64_t start = files::position(file);
  if (start < 0) return read(buf, cap);
  const long part_bytes = std::max(kPartBytes, (cap + kMostParts - 1) / kMostParts);
  const long parts = (cap + part_bytes - 1) / part_bytes;
  struct Part {
    long want, got;
    bool failed;
    const char* ctrlZ;  // the first Ctrl+Z byte read, or null
  } part[kMostParts];
  runner.run(static_cast<unsigned>(parts), [&](unsigned k) {
    Part& p = part[k];
    char* const to = buf + k * part_bytes;
    p.want = std::min(part_bytes, cap - static_cast<long>(k) * part_bytes);
    p.got = 0;
    p.failed = false;
    while (p.got < p.want) {
      const long n =
          files::readAt(file, to + p.got, p.want - p.got, start + k * part_bytes + p.got);
      if (n <= 0) {
        p.failed = n < 0;
        break;
      }
      p.got += n;
    }
    const std::size_t got = static_cast<std::size_t>(p.got);
    p.ctrlZ = static_cast<const char*>(std::memchr(to, 0x1A, got));
  });
  // The parts that count, in order.
  long n = 0;
  bool failed = false;
  const char* ctrl_z = nullptr;
  for (long k = 0; k < parts; ++k) {
    const Part& p = part[k];
    n += p.got;
    if (p.ctrlZ != nullptr) {
      ctrl_z = p.ctrlZ;
      break;
    }
    if (p.got < p.want) {
      failed = p.failed;
      break;
    }
  }
  if (n == 0) return failed ? -1 : 0;
  if (!files::seek(file, start + n)) return -1;
  return keepText(buf, n, ctrl_z);
}

bool TextModeFileSink::writeAsciiLines(const char* p, std::size_t n) {
  return file != files::kNoFile && files::writeAll(file, p, n);
}

bool TextModeFileSink::writeAsciiParts(const files::Bytes* parts, std::size_t count) {
  return file != files::kNoFile && files::writeAllParts(file, parts, count);
}

bool TextModeFileSink::write(const char* p, std::size_t n) {
  if (file == files::kNoFile) return false;
  // Runs between newlines are copied whole into a buffer of the heap (never
  // the stack, which may be small); each newline becomes CR LF. Without
  // memory for it, each run and line end goes out on its own.
  if (converted_ == nullptr) converted_.reset(new (std::nothrow) char[kConvertedSize]);
  if (converted_ == nullptr) return writeUnbuffered(p, n);
  char* const converted = converted_.get();
  std::size_t used = 0;
  auto drain = [&] {
    const bool ok = files::writeAll(file, converted, used);
    used = 0;
    return ok;
  };
  for (const char* end = p + n; p != end;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    std::size_t run = static_cast<std::size_t>((nl ? nl : end) - p);
    if (used + run + 2 > kConvertedSize) {
      if (!drain()) return false;
      if (run + 2 > kConvertedSize) {  // longer than the buffer: as it is
        if (!files::writeAll(file, p, run)) return false;
        p += run;
        run = 0;
      }
    }
    std::memcpy(converted + used, p, run);
    used += run;
    p += run;
    if (nl) {
      converted[used++] = '\r';
      converted[used++] = '\n';
      ++p;
    }
  }
  return drain();
}

bool TextModeFileSink::writeUnbuffered(const char* p, std::size_t n) {
  for (const char* end = p + n; p != end;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = nl ? nl : end;
    if (!files::writeAll(file, p, static_cast<std::size_t>(stop - p))) return false;
    p = stop;
    if (nl) {
      if (!files::writeAll(file, "\r\n", 2)) return false;
      ++p;
    }
  }
  return true;
}

bool TextFileOut::open(const std::string& path) {
  close();
  clear();
  const files::Handle file = files::openForWriting(path, regular_);
  if (file == files::kNoFile) {
    setstate(kFail);
    return false;
  }
  sink_.file = file;
  return true;
}

bool TextFileOut::close() {
  if (sink_.file == files::kNoFile) return false;
  flush();
  bool ok = !bad();
  // The old text is written over, then cut where the new text ends.
  if (regular_ && !files::cutHere(sink_.file)) ok = false;
  if (!files::close(sink_.file)) ok = false;
  if (!ok) setstate(kBad | kFail);
  sink_.file = files::kNoFile;
  regular_ = false;
  return ok;
}

bool TextFileReplacement::open(const std::string& path) {
  abandon();
  clear();
  preallocated_ = false;
  if (!files::beginReplacement(path, replacement_)) {
    setstate(kFail);
    return false;
  }
  sink_.file = replacement_.file;
  return true;
}

bool TextFileReplacement::openStandardOutput() {
  abandon();
  clear();
  preallocated_ = false;
  if (!files::beginStandardOutput(replacement_)) {
    setstate(kFail);
    return false;
  }
  sink_.file = replacement_.file;
  return true;
}

bool TextFileReplacement::reserve(std::uint64_t bytes) {
  if (sink_.file == files::kNoFile || !replacement_.inPlace) return true;
  return files::lockForWriting(sink_.file) && files::reserve(sink_.file, bytes);
}

void TextFileReplacement::expect(std::uint64_t bytes) {
  if (sink_.file == files::kNoFile || replacement_.direct || replacement_.inPlace) return;
  files::preallocate(sink_.file, bytes);
  preallocated_ = true;
}

bool TextFileReplacement::close() {
  if (sink_.file == files::kNoFile) return false;
  flush();
  // Storage taken ahead and not written goes.
  if (preallocated_ && !fail() && !files::cutHere(sink_.file)) setstate(kBad | kFail);
  if (fail()) {
    abandon();
    return false;
  }
  sink_.file = files::kNoFile;
  if (files::finishReplacement(replacement_)) return true;
  setstate(kBad | kFail);
  return false;
}

void TextFileReplacement::abandon() {
  if (sink_.file == files::kNoFile) return;
  setstate(kBad | kFail);
  flush();  // a failed stream drops what it holds
  sink_.file = files::kNoFile;
  files::abandonReplacement(replacement_);
}

// ---------------------------------------------------------------------------
// Standard streams

namespace {

// What the program wrote to std::cout (its own buffer, or stdout's when the
// two are synchronised) and to stdout goes to the device first.
void flushStandardLibraryOutput() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

TextOut& standardOutput() {
  static FdSink sink(1);
  static TextOut& out = []() -> TextOut& {
    static TextOut stream(&sink);
    stream.beforeTransfer(flushStandardLibraryOutput);
    return stream;
  }();
  return out;
}

TextIn& standardInput() {
  // The output is made first so that it outlives the input tied to it.
  static TextIn& in = []() -> TextIn& {
    TextOut& out = standardOutput();
    static FdSource source(0);
    static TextIn stream(&source);
    stream.tie(&out);
    return stream;
  }();
  return in;
}

}  // namespace numtext
