// getKey() and the console input stream sharing one input, as when standard
// input is a pipe or a file.
#include "console/keyboard_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "numtext/textstream.h"

namespace console {
namespace {

// A pipe whose read end feeds a Keyboard and a TextIn on it. A test that
// would block forever is killed by the alarm instead of hanging the run.
class Input {
 public:
  explicit Input(bool terminal = false, bool utf8 = false) {
    EXPECT_EQ(pipe(fds_), 0);
    keyboard_ = std::make_unique<Keyboard>(fds_[0], terminal, utf8);
    in_.setSource(&keyboard_->lineSource());
    alarm(10);
  }
  ~Input() {
    alarm(0);
    closeWriter();
    close(fds_[0]);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  Keyboard& keyboard() { return *keyboard_; }
  numtext::TextIn& in() { return in_; }
  std::string bufferedInStream() const { return {in_.bufferBegin(), in_.bufferEnd()}; }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<Keyboard> keyboard_;
  numtext::TextIn in_;
};

TEST(Keyboard, KeysAndLinesInterleave) {
  Input input;
  input.type("20.001\n\x1b");  // key 2, a line, Esc
  input.closeWriter();
  EXPECT_EQ(input.keyboard().getKey(), '2');
  double sigma = 0;
  input.in() >> sigma;
  EXPECT_EQ(sigma, 0.001);
  EXPECT_EQ(input.bufferedInStream(), "\n");  // the line end, nothing after it
  EXPECT_EQ(input.keyboard().getKey(), 27);
}

// The stream takes a line only when it runs out: what is left of one line
// serves the next read, and the keys after the line are the menu's.
TEST(Keyboard, RestOfALineWaitsForTheNextRead) {
  Input input;
  input.type("35 7\n23010\n4");
  input.closeWriter();
  std::int32_t steps = 0;
  double sigma = 0;
  EXPECT_EQ(input.keyboard().getKey(), '3');
  input.in() >> steps;
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(input.keyboard().getKey(), '2');
  input.in() >> sigma;
  EXPECT_EQ(sigma, 7.0);
  EXPECT_EQ(input.keyboard().getKey(), '3');
  input.in() >> steps;
  EXPECT_EQ(steps, 8);
  EXPECT_EQ(input.keyboard().getKey(), '4');
}

// A whole line is there: the read must not wait for the writer to add more
// or to close (a hang here ends in the alarm).
TEST(Keyboard, CompleteLineIsReadWithoutWaitingForMore) {
  Input input;
  input.type("20.5\n");
  EXPECT_EQ(input.keyboard().getKey(), '2');
  double sigma = 0;
  input.in() >> sigma;
  EXPECT_EQ(sigma, 0.5);
  input.type("1");
  EXPECT_EQ(input.keyboard().getKey(), '1');
}

TEST(Keyboard, EndOfInputIsEscForeverAndEndsTheStream) {
  Input input;
  input.type("1name\n2last");  // a last line without a line feed
  input.closeWriter();
  EXPECT_EQ(input.keyboard().getKey(), '1');
  std::string name;
  input.in() >> name;
  EXPECT_EQ(name, "name");
  EXPECT_EQ(input.keyboard().getKey(), '2');
  input.in() >> name;
  EXPECT_EQ(name, "last");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(input.keyboard().getKey(), 27);
  input.in().clear();
  input.in() >> name;
  EXPECT_TRUE(input.in().eof());
  EXPECT_TRUE(input.in().fail());
  EXPECT_EQ(input.keyboard().getKey(), 27);
}

TEST(Keyboard, ReadErrorCountsAsEndOfInput) {
  Keyboard keyboard(-1, false, false);  // no such descriptor: every read fails
  EXPECT_EQ(keyboard.getKey(), 27);
  EXPECT_EQ(keyboard.getKey(), 27);
  char buf[8];
  EXPECT_EQ(keyboard.lineSource().read(buf, sizeof buf), 0);
}

// Not a terminal: every byte is a code as it stands, escape bytes and UTF-8
// included, even under a UTF-8 locale.
TEST(Keyboard, WithoutATerminalBytesAreNotDecoded) {
  Input input(false, true);
  input.type("\x1b[A\xd0\x90");
  input.closeWriter();
  for (int code : {27, int{'['}, int{'A'}, 0xD0, 0x90, 27})
    EXPECT_EQ(input.keyboard().getKey(), code);
}

// Under a UTF-8 locale the console stream hands over code page 866; a
// character the code page lacks, and a broken sequence, arrive as NUL.
TEST(Keyboard, Utf8LineBecomesCp866) {
  Input input(false, true);
  input.type("1Тест€.txt\n2caf\xc3\n3ok?\nx");
  input.closeWriter();
  EXPECT_EQ(input.keyboard().getKey(), '1');
  std::string name;
  input.in() >> name;
  EXPECT_EQ(name, std::string("\x92\xa5\xe1\xe2\0.txt", 9));
  EXPECT_EQ(input.keyboard().getKey(), '2');
  input.in() >> name;
  EXPECT_EQ(name, std::string("caf\0", 4));
  EXPECT_EQ(input.keyboard().getKey(), '3');
  input.in() >> name;
  EXPECT_EQ(name, "ok?");
  EXPECT_EQ(input.keyboard().getKey(), 'x');
}

// A line far longer than any buffer streams through: a bounded word keeps
// its start, and after a failed read the rest of the line is dropped when
// the next read comes, whatever its length, and the keys after it stay.
TEST(Keyboard, LongLinesStreamThrough) {
  Input input;
  const std::string long_word(3 << 20, 'w');
  std::thread writer([&] {
    input.type("1" + long_word + " next\n2" + std::string(3 << 20, 'x') + " 7\n30.25\n4");
    input.closeWriter();
  });
  EXPECT_EQ(input.keyboard().getKey(), '1');
  std::string name;
  EXPECT_TRUE(input.in().readWord(name, 100));
  EXPECT_EQ(name, long_word.substr(0, 100));
  EXPECT_FALSE(input.in().readWord(name, 100));
  EXPECT_EQ(name, "next");
  EXPECT_EQ(input.bufferedInStream(), "\n");
  EXPECT_EQ(input.keyboard().getKey(), '2');
  double sigma = 1;
  input.in() >> sigma;
  EXPECT_TRUE(input.in().fail());
  EXPECT_EQ(sigma, 1);
  input.in().clear();
  input.in().discardBufferedLine();
  EXPECT_EQ(input.keyboard().getKey(), '3');
  input.in() >> sigma;
  EXPECT_EQ(sigma, 0.25);
  EXPECT_EQ(input.keyboard().getKey(), '4');
  writer.join();
}

// On a terminal the key bytes are decoded. (A pipe stands in for it here;
// the modes are not touched because no terminal was taken.)
TEST(Keyboard, TerminalKeysAreDecoded) {
  Input input(true, true);
  input.type(std::string("\x1b[A\x1b[2~\x1b[99~\xd0\x90\xe2\x82\xac\x1bn") + "4");
  for (int code : {0, 72, 0, 82, 0, 0, 0x80, 0, 49, int{'4'}})
    EXPECT_EQ(input.keyboard().getKey(), code);
}

TEST(Keyboard, TerminalLoneEscIsEscAfterAShortWait) {
  Input input(true, false);
  // The shortest of three waits, so that a busy machine does not count.
  auto shortest = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    input.type("\x1b");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(input.keyboard().getKey(), 27);
    shortest = std::min(shortest, std::chrono::steady_clock::now() - begin);
  }
  EXPECT_LT(shortest, std::chrono::milliseconds(100));
  input.type("\x1b");
  input.closeWriter();
  EXPECT_EQ(input.keyboard().getKey(), 27);  // settled by the end of input
  EXPECT_EQ(input.keyboard().getKey(), 27);
}

// Keys a terminal sent ahead of a line read, while keys were read raw, are
// edited as the terminal edits a line: Enter (CR) ends it, erase and kill
// take back characters, Ctrl+D at its start ends that read only.
TEST(Keyboard, TerminalTypeAheadIsEditedAsALine) {
  Input input(true, false);
  input.type(
      "20.33\x7f"
      "5\r2x\x15.5 7\r2\x04"
      "4");
  double sigma = 0;
  EXPECT_EQ(input.keyboard().getKey(), '2');
  input.in() >> sigma;
  EXPECT_EQ(sigma, 0.35);
  EXPECT_EQ(input.keyboard().getKey(), '2');
  input.in() >> sigma;
  EXPECT_EQ(sigma, 0.5);
  EXPECT_EQ(input.bufferedInStream(), " 7\n");
  input.in().discardBufferedLine();
  EXPECT_EQ(input.keyboard().getKey(), '2');
  input.in() >> sigma;
  EXPECT_TRUE(input.in().eof() && input.in().fail());
  EXPECT_FALSE(input.keyboard().ended());
  EXPECT_EQ(sigma, 0.5);
  EXPECT_EQ(input.keyboard().getKey(), '4');
}

// The second code of a two-code key is not lost to a console read between.
TEST(Keyboard, SecondCodeSurvivesAConsoleRead) {
  Input input(true, false);
  input.type("\x1b[B12\n");
  EXPECT_EQ(input.keyboard().getKey(), 0);
  std::int32_t steps = 0;
  input.in() >> steps;
  EXPECT_EQ(steps, 12);
  EXPECT_EQ(input.keyboard().getKey(), 80);
}

}  // namespace
}  // namespace console
