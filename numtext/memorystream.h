// In-memory ends for TextIn and TextOut: a source that hands out a string
// and a sink that collects one. Used where text must be captured or supplied
// without a device (tests, benchmarks, fuzzing).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "numtext/textstream.h"

namespace numtext {

// Hands out `text` at most `chunk` bytes per read, then the end of input (or
// a device error when `fail_at_end`).
struct StringSource : ByteSource {
  explicit StringSource(std::string t, long chunk_size = 1 << 20, bool fail_at_end = false)
      : text(std::move(t)), chunk(chunk_size), fail(fail_at_end) {}
  long read(char* buf, long cap) override {
    ++reads;
    long n = std::min({cap, chunk, static_cast<long>(text.size() - pos)});
    if (n == 0) return fail ? -1 : 0;
    std::memcpy(buf, text.data() + pos, static_cast<std::size_t>(n));
    pos += static_cast<std::size_t>(n);
    return n;
  }
  bool readsAhead() const override { return ahead; }
  // Bytes handed out so far; `pos = 0` starts the text again.
  std::size_t delivered() const { return pos; }
  std::string text;
  long chunk;
  bool fail;
  std::size_t pos = 0;
  int reads = 0;
  bool ahead = true;  // may be read ahead, as a regular file may
};

// Collects every byte written; `broken` makes every write fail.
struct StringSink : ByteSink {
  bool write(const char* p, std::size_t n) override {
    ++writes;
    if (broken) return false;
    text.append(p, n);
    return true;
  }
  std::string text;
  bool broken = false;
  int writes = 0;
};

}  // namespace numtext
