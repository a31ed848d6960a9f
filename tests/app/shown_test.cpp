/*
 * Checks how text from the user is made fit to print in a message: bytes that could disturb a
 * terminal become \x escapes, and long text is cut and ends in "...". Arguments keep valid UTF-8
 * and are cut after 256 characters, items keep only printable ASCII and are cut after 40. The last
 * test follows the same treatment through the error lines of parseCommandLine.
 */
#include "app/shown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"

namespace {

TEST(Shown, ArgumentsKeepTheirCharactersAndEscapeTheRest) {
  struct Row {
    std::string text, shown;
  };
  // The C1 row is written as two literals because a hex escape takes in every hex digit that
  // follows: "\x9b1m" would read the 1 as part of the escape.
  const Row rows[] = {
      {"sys.txt", "sys.txt"},
      {"C:\\data\\sys.txt", "C:\\data\\sys.txt"},
      {"\xd0\xb4\xd0\xb0.txt", "\xd0\xb4\xd0\xb0.txt"},  // UTF-8 as it is
      {"a\nb\tc", "a\\x0ab\\x09c"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"\xc2\x9b"
       "1m",
       "\\xc2\\x9b1m"},            // C1 control
      {"\x90\xff", "\\x90\\xff"},  // no UTF-8 character
      {std::string(300, 'x'), std::string(256, 'x') + "..."},
  };
  for (const Row& r : rows) EXPECT_EQ(shownArgument(r.text), r.shown);
  // A cut counts characters, never splitting one.
  std::string cyrillic;
  for (int i = 0; i < 300; ++i) cyrillic += "\xd0\xb4";
  // Each character here is two bytes, so the 256 that are kept take 512 bytes.
  EXPECT_EQ(shownArgument(cyrillic), cyrillic.substr(0, 512) + "...");
}

TEST(Shown, ItemsEscapeEveryByteOutsidePrintableAscii) {
  EXPECT_EQ(shownItem("1,5"), "1,5");
  EXPECT_EQ(shownItem("\x90\xa5\x0b"), "\\x90\\xa5\\x0b");
  EXPECT_EQ(shownItem(std::string(41, '7')), std::string(40, '7') + "...");
  // The limit counts bytes before escaping: 40 bytes of four characters each give 160, with no
  // "..." added.
  EXPECT_EQ(shownItem(std::string(40, '\x01')).size(), 160u);
}

// Usage errors echo what was typed escaped and cut.
TEST(Shown, UsageErrorsEchoArgumentsSafely) {
  const std::string long_value(100000, '9');
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Row> rows = {
      {{"--tolerance", "1\n\x1b[31m"},
       "--tolerance: '1\\x0a\\x1b[31m' is not a finite decimal "
       "number >= 0, such as 1e-07"},
      {{"-n", long_value, "s"},
       "-n: '" + std::string(256, '9') + "...' is not a decimal integer from 0 to 2147483647"},
      {{"--\x1b", "s"}, "unrecognized option '--\\x1b'"},
      {{"-\x07", "s"}, "invalid option '-\\x07'"},
      {{"a", "b\rc"}, "extra operand 'b\\x0dc'"},
  };
  for (const Row& r : rows) {
    const CommandLine c = parseCommandLine(r.args);
    EXPECT_EQ(c.action, CommandLine::Action::kUsageError);
    EXPECT_EQ(c.error, r.error);
  }
}

}  // namespace
