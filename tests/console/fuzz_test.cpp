// Fuzz-shaped checks of the two surfaces that take arbitrary bytes from the
// user: the key decoder and the UTF-8 console input. Each check function has
// the shape of a fuzzer entry point; here they replay an exhaustive set of
// short inputs and a fixed pseudo-random set of longer ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/keydecode.h"
#include "encoding/charset.h"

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

// Converts the bytes whole and in pieces cut at every third byte.
// Invariants: the cuts change nothing, and no byte grows into more.
void checkUtf8Input(const std::uint8_t* data, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  encoding::Utf8ToCp866 whole;
  std::string once;
  whole.convert(p, size, once, true);
  ASSERT_LE(once.size(), size);
  encoding::Utf8ToCp866 pieces;
  std::string cut;
  for (std::size_t at = 0; at < size; at += 3)
    pieces.convert(p + at, std::min<std::size_t>(3, size - at), cut, false);
  pieces.convert(p, 0, cut, true);
  ASSERT_EQ(cut, once);
}

void replay(void (*check)(const std::uint8_t*, std::size_t)) {
  std::vector<std::uint8_t> input;
  // Every string of one and two bytes, and of three after ESC and after ESC [.
  for (int a = 0; a < 256; ++a) {
    input = {static_cast<std::uint8_t>(a)};
    check(input.data(), input.size());
    for (int b = 0; b < 256; ++b) {
      input = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
      check(input.data(), input.size());
      input = {0x1B, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
      check(input.data(), input.size());
      input = {0x1B, '[', static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
      check(input.data(), input.size());
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Longer strings drawn mostly from the bytes that matter to the decoders.
  static constexpr std::uint8_t kAlphabet[] = {0x1B, '[',  'O',  ';',  '1',  '2',  '~',  'A', 'P',
                                               0xD0, 0x90, 0xE2, 0x84, 0x96, 0xF0, 0x80, 0xBF};
  std::mt19937 random(866);
  for (int round = 0; round < 20000; ++round) {
    input.resize(random() % 40);
    for (auto& byte : input)
      byte = random() % 4 == 0 ? static_cast<std::uint8_t>(random())
                               : kAlphabet[random() % sizeof kAlphabet];
    check(input.data(), input.size());
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(Fuzz, KeyDecoder) { replay(checkKeyDecoder); }

TEST(Fuzz, Utf8Input) { replay(checkUtf8Input); }

}  // namespace
}  // namespace console
