// Stream plumbing: buffering, tie, device failures and the text-mode files.
#include "numtext/textstream.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/pipe_parts.h"
#include "tests/support/text_fixture.h"

namespace numtext {
namespace {

// A source that records what the tied output had delivered when it was read.
struct PromptCheckingSource : ByteSource {
  StringSink* sink;
  std::string seen;
  long read(char* buf, long cap) override {
    seen = sink->text;
    if (cap < 3 || done) return 0;
    done = true;
    std::memcpy(buf, "42\n", 3);
    return 3;
  }
  bool done = false;
};

TEST(TextIn, FlushesTiedOutputBeforeTakingInput) {
  StringSink sink;
  TextOut out(&sink);
  PromptCheckingSource source;
  source.sink = &sink;
  TextIn in(&source);
  in.tie(&out);
  out << "n = ";
  std::int32_t n = 0;
  in >> n;
  EXPECT_EQ(n, 42);
  EXPECT_EQ(source.seen, "n = ");
}

// Every read skips and ends items at the same six bytes: a word read splits
// at exactly those, and no other byte of the 256 (code page 866 letters,
// NUL, Ctrl+Z in memory) separates anything.
TEST(TextIn, WhitespaceIsTheSixBytesAndNoOther) {
  for (int c = 0; c < 256; ++c) {
    const bool white = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(numtext::isWhitespace(static_cast<unsigned char>(c)), white) << c;
    StringIn s(std::string("7") + static_cast<char>(c) + "8");
    std::string word;
    s.in >> word;
    EXPECT_EQ(word, white ? "7" : std::string("7") + static_cast<char>(c) + "8") << c;
    std::int32_t n = 0;
    s.in >> n;
    EXPECT_EQ(n, white ? 8 : 0) << c;
  }
}

TEST(TextIn, SourceErrorSetsBadAndFail) {
  StringSource source("1.5", 1 << 20, /*fail_at_end=*/true);
  TextIn in(&source);
  double x = 0;
  in >> x;  // the error comes while looking past the number
  EXPECT_EQ(conditionName(in.rdstate()), "fail bad");
  EXPECT_EQ(x, 0);
}

// Hands out its answers in turn, once each (as a console hands out an end
// of input once), then the end of input.
struct ScriptedSource : ByteSource {
  std::vector<std::string> answers;  // "" stands for a device error
  std::size_t next = 0;
  bool ahead = true;
  long read(char* buf, long cap) override {
    if (next == answers.size()) return 0;
    const std::string& a = answers[next++];
    if (a.empty()) return -1;
    const long n = std::min(cap, static_cast<long>(a.size()));
    std::memcpy(buf, a.data(), static_cast<std::size_t>(n));
    return n;
  }
  bool readsAhead() const override { return ahead; }
};

TEST(TextIn, ReadingAheadKeepsWhatTheSourceSaidForItsPlace) {
  ScriptedSource source;
  source.answers = {"1 2", " 3 ", "", "4 5"};
  TextIn in(&source);
  double x = 0;
  in >> x;
  EXPECT_EQ(x, 1);
  ASSERT_TRUE(in.readAhead(1000));
  EXPECT_EQ(std::string(in.bufferBegin(), in.bufferEnd()), " 2 3 ");  // bytes before kept
  EXPECT_EQ(source.next, 3u);                                         // stopped at the error
  in >> x;
  in >> x;
  EXPECT_EQ(x, 3);
  EXPECT_TRUE(in.good());
  in >> x;  // the error is met here, where reading without looking ahead meets it
  EXPECT_EQ(conditionName(in.rdstate()), "fail bad");
  EXPECT_EQ(x, 3);

  ScriptedSource console;
  console.answers = {"1 2"};
  console.ahead = false;
  TextIn con(&console);
  EXPECT_FALSE(con.readAhead(1000));
  EXPECT_EQ(console.next, 0u);
}

TEST(TextIn, DiscardBufferedLineStopsAtLineFeed) {
  StringIn s("abc x\nnext\n");
  std::int32_t n = 5;
  s.in >> n;
  EXPECT_TRUE(s.in.fail());
  s.in.discardBufferedLine();
  s.in.clear();
  std::string w;
  s.in >> w;
  EXPECT_EQ(w, "next");
}

TEST(TextOut, SinkFailureStopsLaterWrites) {
  StringSink sink;
  TextOut out(&sink);
  out << "first" << endl;
  EXPECT_EQ(sink.text, "first\n");
  sink.broken = true;
  out << "lost" << endl;
  EXPECT_EQ(conditionName(out.rdstate()), "fail bad");
  int writes = sink.writes;
  sink.broken = false;
  out << "later" << endl;
  EXPECT_EQ(sink.writes, writes);
  EXPECT_EQ(sink.text, "first\n");
}

TEST(TextOut, BuffersUntilFlushAndFlushesOnDestruction) {
  StringSink sink;
  std::string big(200000, 'z');
  {
    TextOut out(&sink);
    out << "a" << 1 << '\n';
    EXPECT_EQ(sink.text, "");
    out << big;  // larger than the buffer: goes through whole
    out << "tail";
  }
  EXPECT_EQ(sink.text, "a1\n" + big + "tail");
}

// Pipes and signals: POSIX only (a Windows build tests its own devices in
// files_win_test.cpp).
#if !defined(_WIN32)
TEST(FdEnds, BrokenPipeAndBadDescriptorReportFailure) {
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FdSink pipe_sink(fds[1]);
  EXPECT_FALSE(pipe_sink.write("x", 1));
  close(fds[1]);
  sigaction(SIGPIPE, &old, nullptr);

  FdSink bad_sink(-1);
  EXPECT_FALSE(bad_sink.write("x", 1));
  TextOut out(&bad_sink);
  out << 1.0 << endl;
  EXPECT_TRUE(out.bad());
  FdSource bad_source(-1);
  char c;
  EXPECT_EQ(bad_source.read(&c, 1), -1);
}

// Parts written together through a pipe that takes less than them at once,
// one of them longer than a single call takes: every short transfer goes on
// where it stopped, and the bytes arrive whole and in order.
TEST(FdEnds, PartsWrittenTogetherArriveWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> texts;
  for (std::size_t k = 0; k < 100; ++k) texts.push_back(std::string(k * 997 % 20000, 'a' + k % 26));
  texts[3].clear();
  texts[50] = std::string(std::size_t{5} << 19, 'z');
  bool written = false;
  EXPECT_EQ(pipe_parts::sendTogether(fds[0], fds[1], texts, written), pipe_parts::joined(texts));
  EXPECT_TRUE(written);
}
#endif

class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    const auto base = std::filesystem::temp_directory_path() / "numtext_test_";
    for (int k = 0; dir_.empty(); ++k) {
      const auto candidate = base.string() + std::to_string(k);
      if (std::filesystem::create_directory(candidate)) dir_ = candidate;
    }
#else
    char pattern[] = "/tmp/numtext_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
#endif
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) { return dir_ + "/" + name; }
  void writeRaw(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string readRaw(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

// Carriage returns stay in the text, whitespace like any other: a lone one
// separates items (1\r0 is two numbers, not 10), CR LF ends a line.
TEST_F(TextFiles, ReadingKeepsCarriageReturnsAndEndsAtCtrlZ) {
  writeRaw(path("in.txt"),
           "2\r\n1.5 \r\r-3\r\n\x1a"
           "99 junk");
  TextFileIn in(path("in.txt"));
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(rest(in), "2\r\n1.5 \r\r-3\r\n");
  writeRaw(path("in.txt"), "1\r0\r2");
  TextFileIn numbers(path("in.txt"));
  double a = 0, b = 0, c = 0;
  numbers >> a >> b >> c;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 2);
}

// Runs the parts last to first, as threads that finish in any order may.
struct BackwardRunner final : PartRunner {
  void run(unsigned parts, const std::function<void(unsigned)>& task) override {
    for (unsigned k = parts; k-- > 0;) task(k);
  }
};

// All that a text file gives through blocks read ahead, in parts or not,
// and the stream's condition after a read at its end.
std::pair<std::string, unsigned> readAheadWhole(const std::string& path, PartRunner* runner) {
  TextFileIn in(path);
  std::string got;
  while (in.readAhead(std::size_t{3} << 20, runner) && in.bufferBegin() != in.bufferEnd()) {
    got.append(in.bufferBegin(), in.bufferEnd());
    in.advanceTo(in.bufferEnd());
  }
  std::string word;
  in >> word;
  return {got, in.rdstate()};
}

// A UTF-8 byte-order mark at the very start is no part of the text; a
// start that only looks like one, or a mark further on, is. The text
// position counts the bytes the reader gets.
TEST_F(TextFiles, ByteOrderMarkAtTheStartIsSkipped) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "3 1\r\n",
       "3 1\r\n"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "2",
       "\xEF\xBB\xBF"
       "2"},
      {"\xEF\xBB"
       "3",
       "\xEF\xBB"
       "3"},
      {"\xEF", "\xEF"},
      {"\xEF\xBB\xBF\x1a"
       "3",
       ""},
      {" \xEF\xBB\xBF", " \xEF\xBB\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    writeRaw(path("bom.txt"), c.bytes);
    TextFileIn in(path("bom.txt"));
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(rest(in), c.text);
    EXPECT_EQ(in.textPosition(), std::string(c.text).size());
    // The parts read side by side start after it too.
    BackwardRunner runner;
    EXPECT_EQ(readAheadWhole(path("bom.txt"), &runner).first, c.text);
  }
}

// A large file read in parts side by side gives what plain reads give: the
// parts joined in order, the text ended at a Ctrl+Z in a later part, and a
// file that is nothing but carriage returns for more than a part.
TEST_F(TextFiles, PartsReadSideBySideGiveThePlainReadsText) {
  std::string lines;
  for (int k = 0; lines.size() < (std::size_t{5} << 20); ++k) lines += std::to_string(k) + " 0.5\n";
  std::string crlf;
  for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string cut = crlf;
  cut[(std::size_t{9} << 18) + 5] = '\x1a';
  cut[std::size_t{11} << 18] = '\x1a';
  const std::string only_cr = std::string(std::size_t{6} << 18, '\r') + "7 8\r\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {{"lines", lines},
               {"crlf", crlf},
               {"ctrl-z", cut},
               {"carriage returns", only_cr},
               {"short", "1 2 3"}};
  BackwardRunner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeRaw(path("in.txt"), c.text);
    const auto plain = readAheadWhole(path("in.txt"), nullptr);
    const auto parts = readAheadWhole(path("in.txt"), &runner);
    EXPECT_EQ(parts.first.size(), plain.first.size());
    EXPECT_TRUE(parts.first == plain.first);
    EXPECT_EQ(parts.second, plain.second);
  }
  // The plain reads themselves keep the text mode rules.
  writeRaw(path("in.txt"), cut);
  EXPECT_TRUE(readAheadWhole(path("in.txt"), &runner).first ==
              crlf.substr(0, (std::size_t{9} << 18) + 5));
}

TEST_F(TextFiles, NumbersAcrossCarriageReturns) {
  writeRaw(path("in.txt"),
           "3\r\n1.5\r\n-2\x1a"
           "7");
  TextFileIn in(path("in.txt"));
  std::int16_t n = 0;
  double a = 0, b = 0, c = 99;
  in >> n >> a >> b >> c;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(a, 1.5);
  EXPECT_EQ(b, -2);
  EXPECT_EQ(c, 99);
  EXPECT_TRUE(in.eof());
}

TEST_F(TextFiles, OpenFailures) {
  TextFileIn dir_in(dir_);
  EXPECT_FALSE(dir_in.is_open());
  TextFileIn missing(path("missing.txt"));
  EXPECT_FALSE(missing.is_open());
  double x = 1;
  missing >> x;
  EXPECT_TRUE(missing.fail());
  EXPECT_EQ(x, 1);
  TextFileOut dir_out(dir_);
  EXPECT_FALSE(dir_out.is_open());
  EXPECT_FALSE(dir_out.close());
}

TEST_F(TextFiles, WritingStoresNewlineAsCrLfAndEmptiesOldFile) {
  writeRaw(path("out.txt"), "old contents that are longer");
  TextFileOut out(path("out.txt"));
  ASSERT_TRUE(out.is_open());
  out << "a" << endl << 1.5 << '\n' << '\n';
  EXPECT_TRUE(out.close());
  EXPECT_EQ(readRaw(path("out.txt")), "a\r\n1.5\r\n\r\n");
}

// Lines around and beyond the size of the converter's buffer (64 KiB) keep
// every byte and get exactly one CR each.
TEST_F(TextFiles, LongLinesKeepEveryByte) {
  std::string expected;
  {
    TextFileOut out(path("long.txt"));
    ASSERT_TRUE(out.is_open());
    for (std::size_t len : {65533u, 65534u, 65535u, 65536u, 200000u, 0u, 3u}) {
      const std::string line(len, 'x');
      out.write(line.data(), line.size());
      out << endl;
      expected += line + "\r\n";
    }
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(readRaw(path("long.txt")), expected);
}

#if !defined(_WIN32)
TEST_F(TextFiles, FullDeviceReportedByClose) {
  TextFileOut out("/dev/full");
  ASSERT_TRUE(out.is_open());
  out << "x";
  EXPECT_FALSE(out.close());
  EXPECT_TRUE(out.bad());
}
#endif

// Until close() the old file is whole under its name and the new text sits
// in a file beside it; close() swaps them, and giving up (or destroying the
// stream unclosed) leaves the old file and nothing else.
TEST_F(TextFiles, ReplacementTakesThePlaceOfTheOldFileOnlyWhenClosed) {
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  writeRaw(path("r.txt"), "old report, longer than the new one");
  {
    TextFileReplacement out(path("r.txt"));
    ASSERT_TRUE(out.is_open());
    out << "new" << endl;
    EXPECT_EQ(readRaw(path("r.txt")), "old report, longer than the new one");
    EXPECT_EQ(names().size(), 2u);
    EXPECT_TRUE(out.close());
    EXPECT_FALSE(out.close());
  }
  EXPECT_EQ(readRaw(path("r.txt")), "new\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"r.txt"});
  {
    TextFileReplacement out(path("r.txt"));
    out << "given up" << endl;
    out.abandon();
    EXPECT_FALSE(out.close());
  }
  {
    TextFileReplacement out(path("r.txt"));
    out << "destroyed unclosed" << endl;
  }
  EXPECT_EQ(readRaw(path("r.txt")), "new\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"r.txt"});
  {
    TextFileReplacement fresh(path("fresh.txt"));
    fresh << "first" << endl;
    EXPECT_TRUE(fresh.close());
  }
  EXPECT_EQ(readRaw(path("fresh.txt")), "first\r\n");
}

// Storage taken ahead for a longer text than came is cut off at close, and
// a text longer than expected is kept whole.
TEST_F(TextFiles, ReplacementExpectingASizeKeepsExactlyTheText) {
  writeRaw(path("r.txt"), "old");
  for (const std::uint64_t expected : {std::uint64_t{1} << 20, std::uint64_t{2}}) {
    TextFileReplacement out(path("r.txt"));
    out.expect(expected);
    out << "new " << static_cast<int>(expected) << endl;
    EXPECT_TRUE(out.close());
    EXPECT_EQ(readRaw(path("r.txt")), "new " + std::to_string(expected) + "\r\n");
  }
}

TEST_F(TextFiles, ReplacementRefusals) {
  TextFileReplacement dir_out(dir_);
  EXPECT_FALSE(dir_out.is_open());
  EXPECT_TRUE(dir_out.fail());
  TextFileReplacement missing_folder(path("missing/r.txt"));
  EXPECT_FALSE(missing_folder.is_open());
#if !defined(_WIN32)
  // A device is written as it is, and its failure reported by close().
  TextFileReplacement full("/dev/full");
  ASSERT_TRUE(full.is_open());
  full << "x";
  EXPECT_FALSE(full.close());
#endif
}

}  // namespace
}  // namespace numtext
