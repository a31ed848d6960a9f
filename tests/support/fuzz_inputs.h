// The inputs the fuzz-shaped unit tests replay: an exhaustive set of short
// byte strings and a fixed pseudo-random set of longer ones, drawn mostly
// from the bytes that matter to the key and text decoders.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace fuzz_inputs {

// Calls check on every input, until a fatal failure.
inline void replay(void (*check)(const std::uint8_t*, std::size_t)) {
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

}  // namespace fuzz_inputs
