#include "app/load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/console_capture.h"
#include "tests/support/text_fixture.h"

namespace {

class StrictReadTest : public ConsoleCapture {};

// Each text, and the line that refuses it (empty: the system is loaded).
struct Row {
  std::string text;
  std::string message;
};

// Each row is read as a file of known size (the matrix made first, the
// large ones read on several threads) and as a pipe (rows kept as they
// arrive): both give the same message, and the same matrix.
void checkRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 80));
    TMatrix<double> first;
    for (const std::int64_t bytes : {static_cast<std::int64_t>(r.text.size()), std::int64_t{-1}}) {
      numtext::StringIn s(r.text);
      TMatrix<double> a_b;
      const StrictRead read = readSystemStrictly(s.in, "t", a_b, bytes);
      EXPECT_EQ(read.message, r.message) << bytes;
      EXPECT_EQ(read.outcome,
                r.message.empty() ? StrictRead::Outcome::kLoaded : StrictRead::Outcome::kBadData);
      if (bytes >= 0) {
        first = std::move(a_b);
      } else if (r.message.empty()) {
        ASSERT_EQ(a_b.getSizeRow(), first.getSizeRow());
        const std::size_t count =
            static_cast<std::size_t>(a_b.getSizeRow()) * static_cast<std::size_t>(a_b.getSizeCol());
        EXPECT_TRUE(std::equal(a_b.elements(), a_b.elements() + count, first.elements()));
      }
    }
  }
}

const char kExample[] = "3\n10 1 1 12\n2 10 1 13\n2 2 10 14\n";

TEST_F(StrictReadTest, TheOrder) {
  checkRows({
      {kExample, ""},
      {"0x1 2 4", ""},
      {"", "t: the file is empty (an order from 1 to 32766 comes first)"},
      {" \n\t", "t: the file is empty (an order from 1 to 32766 comes first)"},
      {"x 1 2", "t:1:1: 'x' is not an integer order from 1 to 32766"},
      {"\n  0 1", "t:2:3: '0' is not an integer order from 1 to 32766"},
      {"32767", "t:1:1: '32767' is not an integer order from 1 to 32766"},
      {"4294967299", "t:1:1: '4294967299' is not an integer order from 1 to 32766"},
      {"3.5 1", "t:1:1: '3.5' is not an integer order from 1 to 32766"},
      {"010",
       "t:1:1: '010' is not an integer order from 1 to 32766: a leading zero makes it octal"},
      {"-01", "t:1:1: '-01' is not an integer order from 1 to 32766"},
      {"+011",
       "t:1:1: '+011' is not an integer order from 1 to 32766: a leading zero makes it octal"},
  });
  EXPECT_EQ(lines(), "");
}

// A file of known size too short for its order is refused where it ends,
// before its matrix is made (32766 would take 8.6 GB).
TEST_F(StrictReadTest, AFileTooShortForItsOrderMakesNoMatrix) {
  const std::string text = "32766\n1 2\n";
  numtext::StringIn s(text);
  TMatrix<double> a_b;
  const StrictRead read =
      readSystemStrictly(s.in, "t", a_b, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(read.message, "t: the file ends after 2 of the 1073643522 elements");
  EXPECT_EQ(a_b.getSizeRow(), 0);
  // Two bytes an element are enough to be read.
  checkRows({{"2 1 2 3 4 5 6", ""}});
}

TEST_F(StrictReadTest, TheElements) {
  checkRows({
      {"2\n1 2 3\n4 5", "t: the file ends after 5 of the 6 elements"},
      {"1\n2 1,5", "t:2:3: '1,5' is not a number (element 2 of row 1)"},
      {"1 0x1A 1", "t:1:3: '0x1A' is not a number (element 1 of row 1)"},
      {"1 \x90\xa5\x1b[2J 1", "t:1:3: '\\x90\\xa5\\x1b[2J' is not a number (element 1 of row 1)"},
      {"1 1 " + std::string(50, '5') + "x",
       "t:1:5: '" + std::string(40, '5') + "...' is not a number (element 2 of row 1)"},
      {"1 1e400 1", "t:1:3: '1e400' is beyond the range of a double (element 1 of row 1)"},
      {"1 1 -2e308", "t:1:5: '-2e308' is beyond the range of a double (element 2 of row 1)"},
      {"1 1e-400 1",
       "t:1:3: '1e-400' is too small for a double: it would be read as 0 (element 1 of row 1)"},
      {"1 0e-400 -0.000e999", ""},
      {"1 1.7976931348623157e308 4.9e-324", ""},
  });
}

TEST_F(StrictReadTest, NothingAfterTheLastElement) {
  checkRows({
      {"1 2 4 \n\n", ""},
      {"1 2 4 5", "t:1:7: '5' follows the last element: an order of 1 takes 2 elements"},
      {std::string(kExample) + "5 5 5 5\n",
       "t:5:1: '5' follows the last element: an order of 3 takes 12 elements"},
  });
}

// Orders of 256 and more are read on several threads while the items are
// plain numbers: the lines they pass still count, up to the first fault,
// and so does the whitespace they pass before an item they cannot read.
TEST_F(StrictReadTest, PlacesAfterTheParallelPart) {
  auto rows = [](int n, int faulty_row) {
    std::string text = std::to_string(n) + "\n";
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n + 1; ++j) {
        text += i == faulty_row && j == 5 ? "1,5" : (i == j ? "9.5" : "1");
        text += j <= n ? " " : "\n";
      }
    }
    return text;
  };
  checkRows({
      {"263\n\n\n1,5", "t:4:1: '1,5' is not a number (element 1 of row 1)"},
      {rows(256, 0), ""},
      {rows(256, 200), "t:201:9: '1,5' is not a number (element 5 of row 200)"},
      {rows(300, 299), "t:300:9: '1,5' is not a number (element 5 of row 299)"},
      {rows(256, 0) + "x",
       "t:258:1: 'x' follows the last element: an order of 256 takes 65792 elements"},
  });
}

}  // namespace
