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

// The fuzz input as a source: at most `chunk` bytes per read, then the end
// of input, or a device error when `failAtEnd` is set; read ahead only when
// `ahead` is.
inline numtext::StringSource memorySource(const char* p, std::size_t n, long chunk, bool failAtEnd,
                                          bool ahead = false) {
  numtext::StringSource source(std::string(p, n), chunk, failAtEnd);
  source.ahead = ahead;
  return source;
}

using numtext::StringSink;
using numtext::StringSource;

// Bytes of the input the stream has taken: handed out minus still buffered.
inline std::size_t consumed(const numtext::TextIn& in, const StringSource& source) {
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
