// The key decoder on arbitrary byte strings.
//
// Input: byte 0 says whether the console is UTF-8, the rest are the bytes a
// terminal sent. The bytes are decoded key by key to their end. Every call
// gets an exact-size copy of its bytes, so a read past them is caught.
// Besides the shape of each result, a key settled while more bytes might
// follow must be the key that the longer input gives: otherwise what the
// user sees would depend on how the terminal's bytes were split into reads.
#include <cstdint>
#include <memory>

#include "console/keydecode.h"
#include "fuzz/fuzz_support.h"

namespace {

using console::DecodeResult;

// Longest prefix tried for the split check; escape sequences are shorter.
constexpr std::size_t kMaxPrefix = 40;

DecodeResult decode(const std::uint8_t* p, std::size_t n, bool moreMayFollow, bool utf8) {
  auto copy = std::make_unique<unsigned char[]>(n);
  std::memcpy(copy.get(), p, n);
  DecodeResult r = console::decodeKey(copy.get(), n, moreMayFollow, utf8);
  if (r.kind == DecodeResult::kNeedMore) {
    FUZZ_CHECK(moreMayFollow, "need more without more to come: %s", fuzz::hex(p, n).c_str());
    FUZZ_CHECK(r.consumed == 0, "need more consumed %zu: %s", r.consumed, fuzz::hex(p, n).c_str());
    return r;
  }
  FUZZ_CHECK(r.consumed >= 1 && r.consumed <= n, "consumed %zu of %zu: %s", r.consumed, n,
             fuzz::hex(p, n).c_str());
  if (r.kind == DecodeResult::kKey) {
    FUZZ_CHECK(r.count == 1 || r.count == 2, "%d codes: %s", r.count, fuzz::hex(p, n).c_str());
    for (int i = 0; i < r.count; ++i)
      FUZZ_CHECK(r.codes[i] >= 0 && r.codes[i] <= 255, "code %d: %s", r.codes[i],
                 fuzz::hex(p, n).c_str());
    FUZZ_CHECK(r.count == 1 || r.codes[0] == 0, "two codes not starting with 0: %s",
               fuzz::hex(p, n).c_str());
  } else {
    FUZZ_CHECK(r.kind == DecodeResult::kDropped, "kind %d: %s", static_cast<int>(r.kind),
               fuzz::hex(p, n).c_str());
  }
  return r;
}

bool same(const DecodeResult& a, const DecodeResult& b) {
  if (a.kind != b.kind || a.consumed != b.consumed) return false;
  if (a.kind != DecodeResult::kKey) return true;
  return a.count == b.count && a.codes[0] == b.codes[0] &&
         (a.count == 1 || a.codes[1] == b.codes[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const std::uint8_t* bytes = data + 1;
  const std::size_t n = size - 1;

  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t rest = n - pos;
    const DecodeResult settled = decode(bytes + pos, rest, false, utf8);
    const DecodeResult waiting = decode(bytes + pos, rest, true, utf8);
    FUZZ_CHECK(waiting.kind == DecodeResult::kNeedMore || same(waiting, settled),
               "more-may-follow changes a settled key at %zu: %s", pos,
               fuzz::hex(data, size).c_str());
    for (std::size_t m = 1; m < rest && m <= kMaxPrefix; ++m) {
      decode(bytes + pos, m, false, utf8);
      const DecodeResult early = decode(bytes + pos, m, true, utf8);
      FUZZ_CHECK(early.kind == DecodeResult::kNeedMore || same(early, settled),
                 "the first %zu bytes at %zu settle another key (kind %d, consumed %zu, "
                 "codes %d %d) than all %zu (kind %d, consumed %zu, codes %d %d): %s",
                 m, pos, static_cast<int>(early.kind), early.consumed, early.codes[0],
                 early.codes[1], rest, static_cast<int>(settled.kind), settled.consumed,
                 settled.codes[0], settled.codes[1], fuzz::hex(bytes + pos, rest).c_str());
    }
    pos += settled.consumed;
  }
  return 0;
}
