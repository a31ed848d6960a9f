// Number text of doubles and integers, and the field width on a TextOut.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "numtext/numform.h"
#include "numtext/textstream.h"
#include "tests/support/text_fixture.h"

namespace numtext {
namespace {

// The formatter returns a length and the string takes exactly that many characters, so the buffer
// needs no terminating NUL.
std::string plain(double x, bool showpoint) {
  char buf[kMaxNumberText];
  return std::string(buf, formatDoublePlain(x, showpoint, buf));
}

std::string formatted(double x, bool showpoint) {
  char buf[kMaxNumberText];
  return std::string(buf, formatDouble(x, showpoint, buf));
}

struct Row {
  double value;
  const char* without_showpoint;
  const char* with_showpoint;
};

// Both formatters are held to the same text, with and without showpoint, so a row fails if they
// differ. The trace gives the value in hex form, since its decimal text is what is being tested.
void checkRows(const Row* rows, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(hexText(r.value));
    EXPECT_EQ(plain(r.value, false), r.without_showpoint);
    EXPECT_EQ(plain(r.value, true), r.with_showpoint);
    EXPECT_EQ(formatted(r.value, false), r.without_showpoint);
    EXPECT_EQ(formatted(r.value, true), r.with_showpoint);
  }
}

// Fixed notation rounds to six decimals and, without showpoint, drops trailing zeros and a bare
// point. 16777215 is still fixed and 16777216 is scientific. At the low end 0.0001 is fixed, while
// 0.0000999999999 is scientific although it rounds to 1e-04, so the unrounded value decides.
TEST(WriteDouble, WorkedExamples) {
  const Row rows[] = {
      {1, "1", "1.000000"},
      {0, "0", "0.000000"},
      {0.5, "0.5", "0.500000"},
      {0.1, "0.1", "0.100000"},
      {-2.25, "-2.25", "-2.250000"},
      {2.0 / 3.0, "0.666667", "0.666667"},
      {3.14159265, "3.141593", "3.141593"},
      {0.0001, "0.0001", "0.000100"},
      {0.0000999999999, "1e-04", "1.000000e-04"},
      {0.00001, "1e-05", "1.000000e-05"},
      {-0.00001, "-1e-05", "-1.000000e-05"},
      {1e-07, "1e-07", "1.000000e-07"},
      {99999.95, "99999.95", "99999.950000"},
      {100000, "100000", "100000.000000"},
      {1000000, "1000000", "1000000.000000"},
      {1234567, "1234567", "1234567.000000"},
      {999999.9999999, "1000000", "1000000.000000"},
      {12345678, "12345678", "12345678.000000"},
      {16777215, "16777215", "16777215.000000"},
      {16777216, "1.677722e+07", "1.677722e+07"},
      {1.5e10, "1.5e+10", "1.500000e+10"},
      {1e100, "1e+100", "1.000000e+100"},
      {-1.5e-100, "-1.5e-100", "-1.500000e-100"},
  };
  checkRows(rows, std::size(rows));
}

// Rounding can add a digit: 9.9999996 becomes 10.000000. Fixed notation counts decimals, not
// significant digits, so 0.00012345678 keeps only 0.000123. The sign of -0.0 is dropped in
// writing.
TEST(WriteDouble, NotationBoundaryAndCarrying) {
  const Row rows[] = {
      // The exponent estimate is one short from 10,000,000 to 16,777,215.
      {10000000, "10000000", "10000000.000000"},
      {16777216, "1.677722e+07", "1.677722e+07"},
      {0.0000999999, "9.99999e-05", "9.999990e-05"},
      {0.00012345678, "0.000123", "0.000123"},
      {123456.789, "123456.789", "123456.789000"},
      {9.9999996, "10", "10.000000"},
      {-0.0, "0", "0.000000"},
      {1e-300, "1e-300", "1.000000e-300"},
      {DBL_MAX, "1.797693e+308", "1.797693e+308"},
  };
  checkRows(rows, std::size(rows));
}

// The showpoint setting changes nothing here: no point or zeros are added.
TEST(WriteDouble, NonFiniteValues) {
  const Row rows[] = {
      {std::numeric_limits<double>::infinity(), "inf", "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan", "nan"},
  };
  checkRows(rows, std::size(rows));
}

// The most negative long long has no positive counterpart in its type, so its digits cannot be had
// by plain negation.
TEST(WriteInteger, DecimalWithMinus) {
  const struct {
    long long n;
    const char* text;
  } rows[] = {{0, "0"},
              {7, "7"},
              {-7, "-7"},
              {32767, "32767"},
              {-32768, "-32768"},
              {2147483647, "2147483647"},
              {-2147483647 - 1, "-2147483648"},
              {std::numeric_limits<long long>::min(), "-9223372036854775808"}};
  for (const auto& r : rows) {
    char buf[kMaxNumberText];
    EXPECT_EQ(std::string(buf, formatInteger(r.n, buf)), r.text);
  }
}

TEST(FieldWidth, AppliesToNextItemOnly) {
  StringSink sink;
  {
    TextOut out(&sink);
    out.setShowpoint(true);
    // 1.000000 is 8 characters and gets 6 blanks; 12345678.000000 is 15, more than the width, and
    // is written whole. 3.0 has no width of its own and gets no blanks.
    out << setw(14) << 1.0 << setw(14) << 12345678.0 << setw(14) << -2.5 << 3.0 << '|';
    out << setw(12) << 'x' << 1.0;  // a character neither uses nor resets the width
    out.setShowpoint(false);
    out << '|' << setw(14) << 1.0 << setw(14) << -2.5 << 0.001;
    // Text uses up the width too: "ab" is padded to 3 and "cd" is not padded.
    out << setw(6) << 42 << setw(4) << -7 << setw(3) << "ab" << std::string("cd") << 5;
  }
  EXPECT_EQ(sink.text, std::string("      1.000000") + "12345678.000000" + "     -2.500000" +
                           "3.000000|" + "x" + "    1.000000" + "|" + std::string(13, ' ') + "1" +
                           "          -2.5" + "0.001" + "    42" + "  -7" + " ab" + "cd" + "5");
}

TEST(FieldWidth, WideFieldsAndBufferBoundaries) {
  StringSink sink;
  {
    TextOut out(&sink);
    // The 3 characters of 1.5 leave 37 blanks to fill. With the bar that makes 41 bytes, and the
    // loop adds 10000 fields of 14.
    out << setw(40) << 1.5 << '|';
    for (int i = 0; i < 10000; ++i) out << setw(14) << -2.5;  // crosses the buffer end
  }
  std::string expected = std::string(37, ' ') + "1.5|";
  for (int i = 0; i < 10000; ++i) expected += "          -2.5";
  EXPECT_EQ(sink.text, expected);
}

}  // namespace
}  // namespace numtext
