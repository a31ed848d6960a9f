// A fuzz-shaped check of the key decoder, a surface that takes arbitrary
// bytes from the user: the check function has the shape of a fuzzer entry
// point, here replayed over tests/support/fuzz_inputs.h.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "console/keydecode.h"
#include "tests/support/fuzz_inputs.h"

namespace console {
namespace {

// Decodes the bytes as getch() would, key after key. Invariants: no call
// asks for more once nothing more may follow, every call makes progress
// within the bytes given, and codes are 0..255 in ones or twos.
void checkKeyDecoder(const std::uint8_t* data, std::size_t size) {
  for (bool utf8 : {false, true}) {
    std::size_t at = 0;
    while (at < size) {
      DecodeResult more = decodeKey(data + at, size - at, true, utf8);
      DecodeResult r = decodeKey(data + at, size - at, false, utf8);
      ASSERT_NE(r.kind, DecodeResult::kNeedMore);
      ASSERT_GE(r.consumed, 1u);
      ASSERT_LE(r.consumed, size - at);
      // Allowing more changes nothing about a key it has already settled.
      if (more.kind != DecodeResult::kNeedMore) {
        ASSERT_EQ(more.kind, r.kind);
        ASSERT_EQ(more.consumed, r.consumed);
      }
      if (r.kind == DecodeResult::kKey) {
        ASSERT_TRUE(r.count == 1 || r.count == 2);
        for (int i = 0; i < r.count; ++i) ASSERT_TRUE(r.codes[i] >= 0 && r.codes[i] <= 255);
        ASSERT_TRUE(r.count == 1 || r.codes[0] == 0);
      }
      at += r.consumed;
    }
  }
}

TEST(Fuzz, KeyDecoder) { fuzz_inputs::replay(checkKeyDecoder); }

}  // namespace
}  // namespace console
