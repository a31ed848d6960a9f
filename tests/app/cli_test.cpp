/*
 * Checks how arguments become an action, an error line and batch settings, and what the help
 * answer prints. The table goes through parseCommandLine alone, with no program name in front; the
 * help test also passes the parsed line to answerShell and reads back what it wrote to a temporary
 * file.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = CommandLine::Action;

struct Case {
  std::vector<std::string> args;
  Action action;
  std::string error;  // kUsageError: the whole line
};

TEST(CommandLineTest, ActionsAndErrorLines) {
  // A long option may be cut to a prefix that fits one name: --he is help, but --h fits --history
  // as well and is refused with both names listed.
  const Case cases[] = {
      {{"-h"}, Action::kHelp, ""},
      {{"--help"}, Action::kHelp, ""},
      {{"--he"}, Action::kHelp, ""},
      {{"--version"}, Action::kVersion, ""},
      {{"-h", "x"}, Action::kUsageError, "--help takes no other argument"},
      {{"--t", "1", "s"}, Action::kUsageError, "option '--t' is ambiguous: --tolerance --threads"},
      {{"--t=1", "s"}, Action::kUsageError, "option '--t' is ambiguous: --tolerance --threads"},
      {{"--h", "s"}, Action::kUsageError, "option '--h' is ambiguous: --history --help"},
      {{"--no", "s"}, Action::kBatch, ""},
      {{"--y", "s"}, Action::kUsageError, "unrecognized option '--y'"},
      {{"--threads", "64", "s"}, Action::kBatch, ""},
      {{"--threads", "65", "s"},
       Action::kUsageError,
       "--threads: '65' is not a decimal integer from 1 to 64"},
      {{"--threads=1024", "s"},
       Action::kUsageError,
       "--threads: '1024' is not a decimal integer from 1 to 64"},
  };
  for (const Case& c : cases) {
    // The first argument names the row in a failure, so a row needs at least one.
    SCOPED_TRACE(c.args[0]);
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.error, c.error);
  }
}

TEST(CommandLineTest, ThreadsUpToWhatThePoolUses) {
  EXPECT_EQ(parseCommandLine({"--threads=64", "s"}).batch.threads, 64);
  EXPECT_EQ(parseCommandLine({"--threads=1", "s"}).batch.threads, 1);
}

TEST(CommandLineTest, HelpPointsScriptsToJson) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(answerShell(parseCommandLine({"-h"}), out), 0);
  std::rewind(out);
  std::string text;
  // c is an int so that EOF stays distinct from the byte 0xff; it is narrowed only after that
  // test.
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  EXPECT_NE(text.find("-h, --help"), std::string::npos);
  EXPECT_NE(text.find("needs every digit reads --json"), std::string::npos);
}

}  // namespace
