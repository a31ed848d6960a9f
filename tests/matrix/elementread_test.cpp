// Large matrices read on several threads: the same values, the same stream
// condition and the same unread text as the element-by-element loop, for
// plain numbers, for items that hand over to that loop, and at the end of
// the input.
#include "matrix/elementread.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matrix_fixture.h"
#include "tests/support/number_texts.h"

namespace {

using ElementReadTest = MatrixTest;
using number_texts::plainNumber;
using number_texts::whitespace;

// `count` plain numbers, each followed by whitespace.
std::string plainText(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string text;
  for (std::size_t k = 0; k < count; ++k) text += plainNumber(rng) + whitespace(rng);
  return text;
}

// What reading `count` doubles left behind.
struct Outcome {
  std::vector<double> values;
  unsigned state;
  std::string rest;
  std::size_t parallel;  // elements the threads read
};

std::string restOf(numtext::TextIn& in) {
  in.clear();
  std::string s;
  for (int c = in.peek(); c >= 0; c = in.peek()) {
    s.push_back(static_cast<char>(c));
    in.bump();
  }
  return s;
}

// Reads with small blocks and pieces on `workers` threads, then the element
// loop for the rest, as readArray does; with `ahead` false the loop reads all.
Outcome readBoth(const std::string& text, std::size_t count, bool ahead, bool fail_at_end,
                 long chunk, std::size_t piece_values, unsigned workers = 4) {
  StringSource source(text, chunk, fail_at_end);
  source.ahead = ahead;
  numtext::TextIn in(&source);
  Outcome o{std::vector<double>(count, -7.25), 0, "", 0};
  if (ahead) {
    tmatrix::ElementReader reader(o.values.data(), count, workers, 4096, 512, piece_values);
    o.parallel = reader.read(in);
  }
  for (std::size_t k = o.parallel; k < count; ++k) in >> o.values[k];
  o.state = in.rdstate();
  o.rest = restOf(in);
  return o;
}

// `piece_values` 0 gives each piece room for all the numbers it may hold.
void expectSame(const std::string& text, std::size_t count, bool fail_at_end, const char* name,
                std::size_t min_parallel, std::size_t piece_values = 0) {
  // The middle source is read by the calling thread alone.
  for (long chunk : {1L << 20, 1000L, 1L}) {
    const Outcome plain = readBoth(text, count, false, fail_at_end, chunk, 0);
    const Outcome fast =
        readBoth(text, count, true, fail_at_end, chunk, piece_values, chunk == 1000 ? 1 : 4);
    EXPECT_EQ(std::memcmp(fast.values.data(), plain.values.data(), count * sizeof(double)), 0)
        << name << " chunk " << chunk;
    EXPECT_EQ(fast.state, plain.state) << name << " chunk " << chunk;
    EXPECT_EQ(fast.rest, plain.rest) << name << " chunk " << chunk;
    EXPECT_GE(fast.parallel, min_parallel) << name << " chunk " << chunk;
  }
}

TEST_F(ElementReadTest, PlainNumbersGiveTheLoopsValues) {
  const std::size_t n = 20000;
  const std::string text = plainText(n, 1);
  expectSame(text, n, false, "exactly n", n);
  expectSame(text + "12 tail", n, false, "text after the elements", n);
  expectSame(text + "  ", n - 3, false, "fewer wanted than there are", n - 3);
  std::string no_final_blank = text;
  no_final_blank.back() = '5';  // the last item runs into the end of input
  expectSame(no_final_blank, n, false, "last item at the end", n - 1);
}

// With room for 64 numbers, every piece of one-digit items holds more than
// its room, so each stops after the item that filled it; and with room for
// all, each holds 200 or more.
TEST_F(ElementReadTest, PiecesThatFillTheirRoomGoOnFromWhereTheyStopped) {
  std::mt19937_64 rng(6);
  std::string text;
  for (int k = 0; k < 15000; ++k) {
    text.push_back(static_cast<char>('0' + rng() % 10));
    text += whitespace(rng);
  }
  std::string broken = text;
  broken.insert(7001, "x ");
  for (std::size_t room : {64u, 0u}) {
    SCOPED_TRACE(room);
    expectSame(text, 15000, false, "one-digit items", 15000, room);
    expectSame(text, 14990, false, "one-digit items, fewer wanted", 14990, room);
    expectSame(broken, 15001, false, "one-digit items, then one that is not plain", 3000, room);
  }
}

TEST_F(ElementReadTest, ItemsThatAreNotPlainHandOverToTheLoop) {
  // Each replaces the number at a position well inside the text.
  const std::vector<std::string> kItems = {
      "12345678901234567890123",  // more digits than the fast scan keeps
      "1.5x",
      "1.5-2",
      "1e400",
      "1e-400",
      "abc",
      "+",
      ".",
      "1e",
      "-e5",
      "0x1A",
      std::string("1\0", 2),  // a NUL byte ends the number
  };
  const std::size_t n = 12000;
  std::mt19937_64 rng(2);
  std::vector<std::string> numbers;
  for (std::size_t k = 0; k < n; ++k) numbers.push_back(plainNumber(rng));
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    std::vector<std::string> items = numbers;
    items[5000 + 517 * i] = kItems[i];
    std::string text;
    for (const std::string& item : items) text += item + "\n";
    expectSame(text, n, false, kItems[i].c_str(), 4000);
  }
}

// Every form the field's writers give is read by the threads to the end.
TEST_F(ElementReadTest, WritersFormsAreReadInParallelToTheEnd) {
  const std::size_t n = 20000;
  std::mt19937_64 rng(5);
  std::string text;
  for (std::size_t k = 0; k < n; ++k) text += number_texts::writerNumber(rng) + whitespace(rng);
  expectSame(text, n, false, "writers' forms", n);
}

// A number the reader takes out of the double range (the largest double
// for an overflow, 0 for non-zero digits) is left to the element loop, where
// the strict reading refuses it: the threads stop before it.
TEST_F(ElementReadTest, NumbersBeyondTheDoubleRangeAreLeftToTheLoop) {
  const std::size_t n = 12000, at = 7000;
  std::mt19937_64 rng(6);
  const std::vector<std::string> items = {"1e400",
                                          "-2e308",
                                          "1e-400",
                                          "1234567890123456789012e-350",
                                          "0.00000000000000000000000000001e-300",
                                          "100000e315"};
  for (const std::string& item : items) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k)
      text += (k == at ? item : number_texts::writerNumber(rng)) + "\n";
    const Outcome fast = readBoth(text, n, true, false, 1L << 20, 0);
    EXPECT_LE(fast.parallel, at) << item;
    EXPECT_GE(fast.parallel, 4000u) << item;
    expectSame(text, n, false, item.c_str(), 4000);
  }
}

TEST_F(ElementReadTest, EndOfInputAndDeviceErrorAreMetWhereTheLoopMeetsThem) {
  const std::size_t n = 9000;
  const std::string text = plainText(n, 3);
  expectSame(text, n + 500, false, "end of input before the last element", n - 1);
  expectSame(text, n + 500, true, "device error before the last element", n - 1);
  expectSame(text, n, true, "device error just after the last element", n);
  expectSame(std::string(100000, ' ') + text, n, false, "long run of blanks first", n);
}

TEST_F(ElementReadTest, ReadArrayOfALargeMatrix) {
  const std::string text = plainText(300 * 301, 4) + "rest";
  StringSource fast_source(text);
  numtext::TextIn fast_in(&fast_source);
  Matrix fast(300, 301);
  EXPECT_EQ(fast.readArray(fast_in), 1);

  StringSource plain_source(text);
  plain_source.ahead = false;
  numtext::TextIn plain_in(&plain_source);
  Matrix plain(300, 301);
  EXPECT_EQ(plain.readArray(plain_in), 1);

  int different = 0;
  for (int i = 1; i <= 300; ++i)
    for (int j = 1; j <= 301; ++j)
      different += std::memcmp(&fast(i, j), &plain(i, j), sizeof(double)) != 0;
  EXPECT_EQ(different, 0);
  EXPECT_TRUE(fast_in.good());
  EXPECT_EQ(restOf(fast_in), restOf(plain_in));
  EXPECT_EQ(errors(), std::vector<int>{});
}

}  // namespace
