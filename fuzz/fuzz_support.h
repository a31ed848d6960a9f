// Shared pieces of the fuzz targets: the invariant check and in-memory ends
// for the text streams.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "numtext/memorystream.h"
#include "numtext/textstream.h"

// Stops the run with the broken invariant named, so that the fuzzer keeps
// the input and the replay test fails.
#define FUZZ_CHECK(cond, ...)                                                             \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n  ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                                  \
      std::fprintf(stderr, "\n");                                                         \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace fuzz {

// Hands out bytes at most `chunk` per read, then the end of input, or a
// device error when `failAtEnd` is set; read ahead only when `ahead` is.
class MemorySource final : public numtext::ByteSource {
 public:
  MemorySource(const char* p, std::size_t n, long chunk, bool failAtEnd, bool ahead = false)
      : p_(p), n_(n), chunk_(chunk), failAtEnd_(failAtEnd), ahead_(ahead) {}
  bool readsAhead() const override { return ahead_; }
  long read(char* buf, long cap) override {
    long k = std::min({cap, chunk_, static_cast<long>(n_ - pos_)});
    if (k <= 0) return failAtEnd_ ? -1 : 0;
    std::memcpy(buf, p_ + pos_, static_cast<std::size_t>(k));
    pos_ += static_cast<std::size_t>(k);
    return k;
  }
  // Bytes handed out so far.
  std::size_t delivered() const { return pos_; }

 private:
  const char* p_;
  std::size_t n_;
  long chunk_;
  bool failAtEnd_;
  bool ahead_;
  std::size_t pos_ = 0;
};

using numtext::StringSink;

// Bytes of the input the stream has taken: handed out minus still buffered.
inline std::size_t consumed(const numtext::TextIn& in, const MemorySource& source) {
  return source.delivered() - static_cast<std::size_t>(in.bufferEnd() - in.bufferBegin());
}

// Input bytes as printable hex, for failure messages.
inline std::string hex(const void* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n && i < 256; ++i) {
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  if (n > 256) s += "...";
  return s;
}

}  // namespace fuzz
