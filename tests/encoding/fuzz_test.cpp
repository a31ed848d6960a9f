// A fuzz-shaped check of the UTF-8 console input, a surface that takes
// arbitrary bytes from the user: the check function has the shape of a
// fuzzer entry point, here replayed over tests/support/fuzz_inputs.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "encoding/charset.h"
#include "tests/support/fuzz_inputs.h"

namespace encoding {
namespace {

// Converts the bytes whole and in pieces cut at every third byte.
// Invariants: the cuts change nothing, and no byte grows into more.
void checkUtf8Input(const std::uint8_t* data, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  Utf8ToCp866 whole;
  std::string once;
  whole.convert(p, size, once, true);
  ASSERT_LE(once.size(), size);
  Utf8ToCp866 pieces;
  std::string cut;
  for (std::size_t at = 0; at < size; at += 3)
    pieces.convert(p + at, std::min<std::size_t>(3, size - at), cut, false);
  pieces.convert(p, 0, cut, true);
  ASSERT_EQ(cut, once);
}

TEST(Fuzz, Utf8Input) { fuzz_inputs::replay(checkUtf8Input); }

}  // namespace
}  // namespace encoding
