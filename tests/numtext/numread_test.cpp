// Reading doubles, integers and words: the value stored, the text left
// unread and the stream condition afterwards.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "numtext/numform.h"
#include "numtext/numparse.h"
#include "numtext/textstream.h"
#include "tests/support/number_texts.h"
#include "tests/support/text_fixture.h"

namespace numtext {
namespace {

using number_texts::randomNumberText;
using number_texts::writerNumber;

constexpr double kKept = 77.25;  // the target's value before the read

// An accepted number that runs up to the end of input carries kEof, because the reader must look
// past its last digit.
struct DoubleRow {
  std::string input;
  double after;
  std::string left;
  unsigned condition;
};

// Compares representations, since == takes -0.0 and 0.0 as equal: the row "-0" would pass with its
// sign lost.
std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Every row is read by the buffered reader (whole input buffered, and one
// byte per refill) and by the plain reader; all must agree with the row.
void checkDoubleRows(const std::vector<DoubleRow>& rows) {
  for (const DoubleRow& r : rows) {
    // Only variant 1 cuts the input into single bytes. Each variant builds its own stream, since a
    // read uses it up.
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE("input \"" + r.input.substr(0, 60) + "\" variant " + std::to_string(variant));
      StringIn s(r.input, variant == 1 ? 1 : 1 << 20);
      double x = kKept;
      if (variant == 2) {
        readDoublePlain(s.in, x);
      } else {
        s.in >> x;
      }
      EXPECT_EQ(bits(x), bits(r.after)) << hexText(x) << " expected " << hexText(r.after);
      EXPECT_EQ(conditionName(s.in.rdstate()), conditionName(r.condition));
      EXPECT_EQ(rest(s.in), r.left);
    }
  }
}

// A number ends at the first character that cannot continue it, which stays unread: "1.5.3" gives
// 1.5 and leaves ".3". Doubles have no hex form, so "0x1A" is 0 with "x1A" left.
TEST(ReadDouble, AcceptedForms) {
  checkDoubleRows({
      {"1.5e3", 1500, "", kEof},
      {".5", 0.5, "", kEof},
      {"-.5 ", -0.5, " ", kGood},
      {"+7.", 7, "", kEof},
      {"1E5\n", 100000, "\n", kGood},
      {"12e-1x", 1.2, "x", kGood},
      {" \t\n\v\f\r12 ", 12, " ", kGood},
      {"1.5.3", 1.5, ".3", kGood},
      {"0x1A", 0, "x1A", kGood},
      {"0,001", 0, ",001", kGood},
      {"-0", -0.0, "", kEof},
      {"0.1", 0.1, "", kEof},
      {"1.7976931348623157e308", DBL_MAX, "", kEof},
  });
}

// Characters accepted before the failure are not put back: "1e+x" leaves "x". An exponent without
// digits rejects the whole number, so "1e" does not store 1.
TEST(ReadDouble, RejectedForms) {
  checkDoubleRows({
      {"-", kKept, "", kFail | kEof},
      {"-x", kKept, "x", kFail},
      {".", kKept, "", kFail | kEof},
      {". 5", kKept, " 5", kFail},
      {"e5", kKept, "e5", kFail},
      {"1e", kKept, "", kFail | kEof},
      {"1e+", kKept, "", kFail | kEof},
      {"1e+x", kKept, "x", kFail},
      {"1ex", kKept, "x", kFail},
      {"inf", kKept, "inf", kFail},
      {"nan", kKept, "nan", kFail},
      {"", kKept, "", kFail | kEof},
      {" \r\n\t ", kKept, "", kFail | kEof},
  });
}

// Overflow saturates to the largest double and the stream stays good; zero
// digits give zero whatever the exponent; huge exponents cannot wrap.
TEST(ReadDouble, OutOfRange) {
  // The last row has its 1 at decimal place 401, so it is 1e-401 times 1e400, or 0.1: the exponent
  // must be combined with the digit's place before the range is judged.
  checkDoubleRows({
      {"1e400", DBL_MAX, "", kEof},
      {"-1e400 ", -DBL_MAX, " ", kGood},
      {"2e308", DBL_MAX, "", kEof},
      {std::string("1") + std::string(400, '0') + " ", DBL_MAX, " ", kGood},
      {std::string(6000, '7') + " ", DBL_MAX, " ", kGood},
      {std::string("-") + std::string(6000, '7') + "." + std::string(6000, '1') + " ", -DBL_MAX,
       " ", kGood},
      {std::string("1e") + std::string(10000, '9') + " ", DBL_MAX, " ", kGood},
      {std::string("1e-") + std::string(10000, '9') + " ", 0, " ", kGood},
      {"1e-400", 0, "", kEof},
      {"0e400", 0, "", kEof},
      {"-0e99999", -0.0, "", kEof},
      {std::string("0.") + std::string(400, '0') + "1e400 ", 0.1, " ", kGood},
  });
}

// A power of ten beyond the double range scales the digits exactly: the
// nearest double, down to the subnormals and their rounding to zero.
TEST(ReadDouble, PowerBeyondTheDoubleRange) {
  checkDoubleRows({
      {"1.0e-308", 1.0e-308, "", kEof},
      {"-2.5e-308 ", -2.5e-308, " ", kGood},
      {"1.2345678901234567890e-295", 1.2345678901234567890e-295, "", kEof},
      {"2.2250738585072014e-308", DBL_MIN, "", kEof},
      {"0.001e-306", 1e-309, "", kEof},
      {"4.9406564584124654e-324", 0x1p-1074, "", kEof},
      {"2.4703282292062328e-324", 0x1p-1074, "", kEof},
      {"2.4703282292062327e-324", 0, "", kEof},
      {"-1e-400", -0.0, "", kEof},
      {std::string("1") + std::string(330, '0') + "e-640 ", 1e-310, " ", kGood},
      {std::string("1") + std::string(4000, '0') + "e-309 ", DBL_MAX, " ", kGood},
  });
}

TEST(ReadDouble, ConditionSetOnEntryReadsNothing) {
  // The state must equal the entry flag exactly: a refused read adds nothing, and the leading
  // blank is not even skipped.
  for (unsigned entry : {unsigned{kFail}, unsigned{kEof}, unsigned{kBad}}) {
    StringIn s(" 12 ");
    s.in.setstate(entry);
    double x = kKept;
    s.in >> x;
    EXPECT_EQ(x, kKept);
    EXPECT_EQ(s.in.rdstate(), entry);
    EXPECT_EQ(rest(s.in), " 12 ");
  }
}

TEST(ReadDouble, FailedStreamStaysFailed) {
  StringIn s("1 x 2");
  double a = kKept, b = kKept, c = kKept;
  // The read of b skips the blank and fails at "x"; the read of c then finds kFail set and takes
  // nothing.
  s.in >> a >> b >> c;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, kKept);
  EXPECT_EQ(c, kKept);
  EXPECT_EQ(rest(s.in), "x 2");
}

struct IntRow {
  std::string input;
  std::int32_t after;  // kKeptInt: the target kept its value
  std::string left;
  unsigned condition;
};

constexpr std::int32_t kKeptInt = 1234;

// Values wrap to 16 bits instead of failing: 70000 - 65536 = 4464, and -32769 + 65536 = 32767. A
// leading 0 selects octal, so "08" ends after the 0 and leaves "8". A "0x" without a hex digit
// fails with the prefix already consumed. A failed read keeps the target's value.
TEST(ReadInteger, Int16Target) {
  const IntRow rows[] = {
      {"70000", 4464, "", kEof},
      {"010", 8, "", kEof},
      {"0x1F", 31, "", kEof},
      {"0X1f ", 31, " ", kGood},
      {"08", 0, "8", kGood},
      {"099", 0, "99", kGood},
      {"0.5", 0, ".5", kGood},
      {"-0x10,", -16, ",", kGood},
      {"+12 ", 12, " ", kGood},
      {"65535", -1, "", kEof},
      {"-32769", 32767, "", kEof},
      {"4294967296", 0, "", kEof},
      {"-", kKeptInt, "", kFail | kEof},
      {"- 1", kKeptInt, " 1", kFail},
      {"0x", kKeptInt, "", kFail | kEof},
      {"0xg", kKeptInt, "g", kFail},
      {"x", kKeptInt, "x", kFail},
      {"  ", kKeptInt, "", kFail | kEof},
  };
  for (const IntRow& r : rows) {
    SCOPED_TRACE("input \"" + r.input + "\"");
    StringIn s(r.input);
    std::int16_t n = kKeptInt;
    s.in >> n;
    EXPECT_EQ(n, r.after);
    EXPECT_EQ(conditionName(s.in.rdstate()), conditionName(r.condition));
    EXPECT_EQ(rest(s.in), r.left);
  }
}

// A long target gets 0 when the read failed after the whitespace, but keeps
// its value when the input ended while skipping it.
TEST(ReadInteger, Int32Target) {
  // The same wrapping with 32 bits: 12345678901 - 3 * 4294967296 = -539222987. A sign is taken
  // only before the prefix, so "0x-1" fails with "-1" left.
  const IntRow rows[] = {
      {"4294967295", -1, "", kEof},
      {"2147483648", INT32_MIN, "", kEof},
      {"-2147483648 ", INT32_MIN, " ", kGood},
      {"12345678901", -539222987, "", kEof},
      {"0x7fffffff", INT32_MAX, "", kEof},
      {"-010", -8, "", kEof},
      {"10000\n", 10000, "\n", kGood},
      {"-", 0, "", kFail | kEof},
      {"abc", 0, "abc", kFail},
      {"0x-1", 0, "-1", kFail},
      {"", kKeptInt, "", kFail | kEof},
      {" \n", kKeptInt, "", kFail | kEof},
  };
  for (const IntRow& r : rows) {
    SCOPED_TRACE("input \"" + r.input + "\"");
    StringIn s(r.input);
    std::int32_t n = kKeptInt;
    s.in >> n;
    EXPECT_EQ(n, r.after);
    EXPECT_EQ(conditionName(s.in.rdstate()), conditionName(r.condition));
    EXPECT_EQ(rest(s.in), r.left);
  }
}

// Here the 32-bit target keeps its value too: the 0 stored on failure belongs to a read that got
// past the entry check.
TEST(ReadInteger, ConditionSetOnEntryReadsNothing) {
  StringIn s("5");
  s.in.setstate(kFail);
  std::int32_t n = kKeptInt;
  std::int16_t m = kKeptInt;
  s.in >> n >> m;
  EXPECT_EQ(n, kKeptInt);
  EXPECT_EQ(m, kKeptInt);
  EXPECT_EQ(rest(s.in), "5");
}

TEST(ReadInteger, EveryInt16WrittenAndReadBack) {
  StringSink sink;
  {
    // The block must end before sink.text is used, because the destructor delivers what is still
    // buffered.
    TextOut out(&sink);
    // The counter is an int, since a 16-bit one could never exceed 32767 and the loop would not
    // end.
    for (int v = -32768; v <= 32767; ++v) out << static_cast<short>(v) << ' ';
  }
  StringIn s(sink.text, 4093);  // refills cut numbers apart
  for (int v = -32768; v <= 32767; ++v) {
    std::int16_t n = 0;
    s.in >> n;
    ASSERT_EQ(n, v);
  }
  ASSERT_TRUE(s.in.good());
}

// A word that meets the end of input is still a success, with kEof alone; blanks alone fail and
// leave the old string in place.
TEST(ReadWord, UpToWhitespace) {
  const struct {
    std::string input;
    std::string after;
    std::string left;
    unsigned condition;
  } rows[] = {
      {"  result.txt next", "result.txt", " next", kGood},
      {"\tdata\r\n", "data", "\r\n", kGood},
      {"last", "last", "", kEof},
      {"   ", "kept", "", kFail | kEof},
  };
  for (const auto& r : rows) {
    for (long chunk : {1L, 1L << 20}) {
      SCOPED_TRACE("input \"" + r.input + "\"");
      StringIn s(r.input, chunk);
      std::string w = "kept";
      s.in >> w;
      EXPECT_EQ(w, r.after);
      EXPECT_EQ(conditionName(s.in.rdstate()), conditionName(r.condition));
      EXPECT_EQ(rest(s.in), r.left);
    }
  }
}

// Random number texts of every shape read by the buffered reader and by the
// plain one must give the same bits and leave the same text.
TEST(ReadDouble, BufferedReaderMatchesPlainReader) {
  std::mt19937_64 rng(20240611);
  std::string text;
  int count = 0;
  char buf[64];
  for (; count < 300000; ++count) {
    if (count % 3 == 0) {
      // Shortest round-trip texts of random doubles, including denormals.
      double x;
      std::uint64_t u = rng();
      std::memcpy(&x, &u, sizeof x);
      if (!std::isfinite(x)) x = 1.5;
      std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(1 + rng() % 17), x);
      text += buf;
    } else if (count % 3 == 1) {
      text += writerNumber(rng);
    } else {
      text += randomNumberText(rng);
    }
    text += " \n\t\r"[rng() % 4];
  }
  for (int i = 0; i <= 400; ++i)
    text += "1e-" + std::to_string(i) + " 3e" + std::to_string(i) + " ";
  count += 802;
  for (long chunk : {1L << 20, 7L}) {
    StringIn fast(text, chunk), plain(text, 13);
    for (int i = 0; i < count; ++i) {
      double a = 0, b = 0;
      fast.in >> a;
      readDoublePlain(plain.in, b);
      ASSERT_EQ(bits(a), bits(b)) << "item " << i << ": " << hexText(a) << " vs " << hexText(b);
      ASSERT_FALSE(std::isinf(a) || std::isnan(a));
      ASSERT_EQ(fast.in.rdstate(), plain.in.rdstate());
    }
    EXPECT_TRUE(fast.in.good());
  }
}

// A number of 19 to 80 significant digits: leading zeros, a point anywhere
// or none, and a scale near the ends of the range the reader keeps.
std::string longDigits(std::mt19937_64& rng) {
  std::string s = rng() % 2 ? "-" : "";
  const int zeros = rng() % 3 == 0 ? static_cast<int>(rng() % 6) : 0;
  const int digits = 19 + static_cast<int>(rng() % 62);
  const int point = static_cast<int>(rng() % (zeros + digits + 1));
  for (int i = 0; i < zeros + digits; ++i) {
    if (i == point) s += '.';
    const int low = i == zeros ? 1 : 0;  // the first significant digit is not 0
    s += static_cast<char>('0' + (i < zeros ? 0 : low + static_cast<int>(rng() % (10 - low))));
  }
  if (rng() % 2) {
    const int ends[] = {-330, -310, -300, 0, 220, 290};
    s += 'e';
    s += std::to_string(ends[rng() % 6] + static_cast<int>(rng() % 30));
  }
  return s;
}

// readPlainNumbers, which the element reader's threads run, gives the plain
// loop's bits for every form it takes, however its calls cut the items.
TEST(ReadPlainNumbers, MatchesPlainReader) {
  std::mt19937_64 rng(29);
  std::string text;
  for (int count = 0; count < 60000; ++count) {
    const auto pick = [&]() -> std::string {
      switch (rng() % 4) {
        case 0:
          return writerNumber(rng);
        case 1:
          return randomNumberText(rng);
        case 2: {  // an integer, now and then with a point after it
          std::string s = std::to_string(static_cast<std::int64_t>(rng()));
          if (rng() % 2) s += '.';
          return s;
        }
        default:
          return longDigits(rng);
      }
    };
    const std::string item = pick();
    double x;  // the reader keeps only numbers in the double range
    text += wholeNumber(item, x) ? item : std::string(1, '0');
    text += " \n\t\r"[rng() % 4];
  }
  const char* const end = text.data() + text.size();
  std::vector<double> values;
  for (const char* p = text.data(); p != end;) {
    const std::size_t max = 1 + rng() % 9;
    double got[9];
    const char *stop = nullptr, *counted = nullptr;
    const std::size_t n = readPlainNumbers(p, end, max, got, &stop);
    ASSERT_EQ(readPlainNumbers(p, end, max, nullptr, &counted), n);
    ASSERT_EQ(counted, stop);
    ASSERT_TRUE(n == max || stop == end)
        << "stopped at " << std::string(stop, std::min<std::size_t>(60, end - stop));
    values.insert(values.end(), got, got + n);
    p = stop;
  }
  StringIn plain(text);
  for (std::size_t i = 0; i < values.size(); ++i) {
    double x = 0;
    readDoublePlain(plain.in, x);
    ASSERT_EQ(bits(values[i]), bits(x)) << "item " << i;
  }
  double x = 0;
  readDoublePlain(plain.in, x);
  EXPECT_TRUE(plain.in.eof());
}

// 1e22 is the largest power of ten a double holds exactly. From 309 on the result is infinite;
// this function does not saturate as the readers do.
TEST(PowerOfTen, BitLoopOverflowsFrom309) {
  EXPECT_EQ(powerOfTenDouble(0), 1.0);
  EXPECT_EQ(powerOfTenDouble(22), 1e22);
  EXPECT_TRUE(std::isfinite(powerOfTenDouble(308)));
  EXPECT_TRUE(std::isinf(powerOfTenDouble(309)));
  EXPECT_TRUE(std::isinf(powerOfTenDouble(UINT64_MAX)));
}

}  // namespace
}  // namespace numtext
