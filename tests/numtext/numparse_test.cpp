#include "numtext/numparse.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <random>
#include <string>

#include "numtext/textstream.h"
#include "tests/support/number_texts.h"
#include "tests/support/text_fixture.h"

namespace {

// Random texts of every shape, with a tail now and then: the parse gives the
// reader's value bit for bit and stops where the reader stops.
TEST(ParseNumber, SameValueAndStopAsTheReader) {
  std::mt19937_64 rng(5);
  const char* const tails[] = {"", "", "x", ",5", "e", "e+", ".", "-1", " 7"};
  for (int round = 0; round < 20000; ++round) {
    const std::string text = number_texts::randomNumberText(rng) + tails[rng() % 9];
    SCOPED_TRACE(text);
    numtext::StringIn s(text);
    double read = 0;
    s.in >> read;
    const numtext::NumberParse p = numtext::parseNumber(text.data(), text.data() + text.size());
    ASSERT_EQ(p.ok, !s.in.fail());
    if (p.ok) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(p.value), std::bit_cast<std::uint64_t>(read));
      EXPECT_EQ(text.substr(static_cast<std::size_t>(p.stop - text.data())), numtext::rest(s.in));
    }
  }
}

// Cases of each form, whole or not: the value, and whether the text is one
// number with nothing around it.
TEST(ParseNumber, WholeTexts) {
  struct Row {
    const char* text;
    bool whole;
    double value;
  };
  const Row rows[] = {{"1.5e3", true, 1500}, {".5", true, 0.5},   {"-2", true, -2},
                      {"+4", true, 4},       {"1e400", false, 0}, {"", false, 0},
                      {" 1", false, 0},      {"1 ", false, 0},    {"1,5", false, 0},
                      {"0x1A", false, 0},    {"-", false, 0},     {"3e-", false, 0},
                      {"7..5", false, 0},    {"e5", false, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    double x = 0;
    EXPECT_EQ(numtext::wholeNumber(r.text, x), r.whole);
    if (r.whole) {
      EXPECT_EQ(x, r.value);
    }
  }
}

// Values beyond the largest double, which the reader makes that double, and
// digits the reader makes 0, are told apart from the double range's own.
TEST(ParseNumber, Range) {
  using Range = numtext::NumberParse::Range;
  struct Row {
    const char* text;
    Range range;
  };
  const Row rows[] = {{"1.7976931348623157e308", Range::kInRange},
                      {"-1.7976931348623158e308", Range::kInRange},
                      {"1.7976931348623159e308", Range::kBeyond},
                      {"1e400", Range::kBeyond},
                      {"-1.e400", Range::kBeyond},
                      {".1e310", Range::kBeyond},
                      {"4.9e-324", Range::kInRange},
                      {"1e-400", Range::kToZero},
                      {"-2e-330", Range::kToZero},
                      {"0e-400", Range::kInRange},
                      {"-0.0", Range::kInRange}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string text = r.text;
    const numtext::NumberParse p = numtext::parseNumber(text.data(), text.data() + text.size());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.range, r.range);
  }
}

// The integer form: hex, octal, decimal, signs; exact values, capped far
// beyond 32 bits instead of wrapping; where it stops.
TEST(ParseInteger, FormsValuesAndStops) {
  struct Row {
    const char* text;
    bool ok;
    std::int64_t value;
    std::size_t stop;
  };
  const Row rows[] = {{"12", true, 12, 2},
                      {"-12", true, -12, 3},
                      {"+0x1F", true, 31, 5},
                      {"010", true, 8, 3},
                      {"08", true, 0, 1},
                      {"0", true, 0, 1},
                      {"4294967299", true, 4294967299, 10},
                      {"99999999999999999999999", true, std::int64_t{1} << 62, 23},
                      {"3.5", true, 3, 1},
                      {"0x", false, 0, 2},
                      {"-", false, 0, 1},
                      {"x1", false, 0, 0},
                      {"", false, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string text = r.text;
    const numtext::IntegerParse p = numtext::parseInteger(text.data(), text.data() + text.size());
    EXPECT_EQ(p.ok, r.ok);
    if (r.ok) {
      EXPECT_EQ(p.value, r.value);
    }
    EXPECT_EQ(static_cast<std::size_t>(p.stop - text.data()), r.stop);
    std::int64_t n = 0;
    EXPECT_EQ(numtext::wholeInteger(text, n), r.ok && r.stop == text.size());
  }
}

}  // namespace
