// A matrix on the standard library's streams: the same layout and number
// form as on the program's own, the stream condition carried both ways, the
// bytes after the last item left in the stream; and the order of std::cout
// and the program's standard output.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "matrix_fixture.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using StdStreamTest = MatrixTest;

std::string blanks(int n) { return std::string(n, ' '); }

// What writeArray gives on the program's own stream.
std::string ownText(const Matrix& m, bool showpoint) {
  StringSink sink;
  numtext::TextOut out(&sink);
  out.setShowpoint(showpoint);
  out << m;
  out.flush();
  return sink.text;
}

TEST_F(StdStreamTest, WritesTheLibraryLayout) {
  const Matrix m = mat({{1, -2.5}, {0.001, 1234567}});
  std::ostringstream plain;
  EXPECT_EQ(m.writeArray(plain), 1);
  EXPECT_EQ(plain.str(), blanks(13) + "1" + blanks(10) + "-2.5\n" +  //
                             blanks(9) + "0.001" + blanks(7) + "1234567\n");

  std::ostringstream point;
  point << std::showpoint;
  EXPECT_EQ(m.writeArray(point), 1);
  EXPECT_EQ(point.str(), blanks(6) + "1.000000" + blanks(5) + "-2.500000\n" +  //
                             blanks(6) + "0.001000" + "1234567.000000\n");

  std::ostringstream size;
  EXPECT_EQ(m.writeSize(size), 1);
  EXPECT_EQ(size.str(), "2 2\n");

  // The operator: size line and elements, byte for byte the program's own,
  // after what the stream held already.
  for (bool showpoint : {false, true}) {
    std::ostringstream both;
    if (showpoint) both << std::showpoint;
    both << "before\n" << m << "after";
    EXPECT_EQ(both.str(), "before\n" + ownText(m, showpoint) + "after");
  }
  EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(StdStreamTest, LargeMatrixWritesTheSameBytes) {
  // Large enough for the writer's parallel path.
  Matrix m(300, 301);
  for (int i = 1; i <= 300; ++i)
    for (int j = 1; j <= 301; ++j) m(i, j) = (i - 150) * 0.37 + j * 1e-3 - (j % 7) * 1e6;
  parallel::setParallelThreads(4);
  std::ostringstream out;
  out << m;
  parallel::setParallelThreads(0);
  EXPECT_EQ(out.str(), ownText(m, false));
}

TEST_F(StdStreamTest, ReadsAndLeavesTheRestInTheStream) {
  std::istringstream in("2 3\n1 2.5 -3\n4 5e-1 .25 tail of the stream");
  Matrix m;
  in >> m;
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2.5, -3}, {4, 0.5, 0.25}}));
  EXPECT_TRUE(in.good());
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, " tail of the stream");

  // The number reader's forms, not the standard extractor's: "0x1A" is 0
  // with "x1A" left unread.
  std::istringstream hex("0x1A");
  Matrix one(1, 1);
  EXPECT_EQ(one.readArray(hex), 1);
  EXPECT_EQ(rowsOf(one), (Rows{{0}}));
  EXPECT_EQ(hex.rdbuf()->sgetc(), 'x');
}

TEST_F(StdStreamTest, ConditionTravelsBothWays) {
  // Failed reads: no message, the elements from the failed one on keep their
  // values, the stream fails with the bad item unread.
  Matrix m = mat({{9, 9}, {9, 9}});
  std::istringstream bad_item("1 2 x 4");
  EXPECT_EQ(m.readArray(bad_item), 1);
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2}, {9, 9}}));
  EXPECT_TRUE(bad_item.fail());
  EXPECT_FALSE(bad_item.eof());
  bad_item.clear();
  EXPECT_EQ(bad_item.get(), 'x');

  // A short input: the end, and a failure, which the program's own stream
  // does not show.
  std::istringstream short_input("5 6 7");
  EXPECT_EQ(m.readArray(short_input), 1);
  EXPECT_EQ(rowsOf(m), (Rows{{5, 6}, {7, 9}}));
  EXPECT_TRUE(short_input.fail());
  EXPECT_TRUE(short_input.eof());

  // The last item at the very end: end of input, no failure.
  std::istringstream exact("1 2 3 4");
  EXPECT_EQ(m.readArray(exact), 1);
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2}, {3, 4}}));
  EXPECT_TRUE(exact.eof());
  EXPECT_FALSE(exact.fail());

  // Failed on entry: 0, nothing read or written, the matrix unchanged.
  std::istringstream failed("3 3 1 2 3 4 5 6 7 8 9");
  failed.setstate(std::ios_base::failbit);
  EXPECT_EQ(m.readSize(failed), 0);
  EXPECT_EQ(m.readArray(failed), 0);
  failed >> m;
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2}, {3, 4}}));
  failed.clear();
  EXPECT_EQ(failed.get(), '3');
  std::ostringstream out_failed;
  out_failed.setstate(std::ios_base::failbit);
  EXPECT_EQ(m.writeArray(out_failed), 0);
  EXPECT_EQ(m.writeSize(out_failed), 0);
  out_failed << m;
  EXPECT_EQ(out_failed.str(), "");

  // A device that refuses the bytes: badbit on the stream, the result 1.
  std::ostream nowhere(nullptr);
  nowhere.clear();
  struct Refusing : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
  } refusing;
  nowhere.rdbuf(&refusing);
  EXPECT_EQ(m.writeArray(nowhere), 1);
  EXPECT_TRUE(nowhere.bad());

  // Sizes missing or cut short fail the stream and keep the matrix.
  for (const char* text : {"3 x", "3", "", "y 2"}) {
    Matrix kept = mat({{1, 2}});
    std::istringstream sizes(text);
    EXPECT_EQ(kept.readSize(sizes), 1) << text;
    EXPECT_TRUE(sizes.fail()) << text;
    std::istringstream whole(text);
    whole >> kept;
    EXPECT_TRUE(whole.fail()) << text;
    EXPECT_EQ(rowsOf(kept), (Rows{{1, 2}})) << text;
  }
  std::istringstream cut("2 2 1 2 3");
  Matrix cut_short;
  cut >> cut_short;
  EXPECT_TRUE(cut.fail());
  EXPECT_EQ(rowsOf(cut_short), (Rows{{1, 2}, {3, 0}}));
  std::istringstream empty("0 0");
  empty >> cut_short;
  EXPECT_EQ(shapeOf(cut_short), std::make_pair(0, 0));
  EXPECT_FALSE(empty.fail());

  // Refused sizes: #6 as on the program's streams.
  std::istringstream two_zero("2 0 7 8");
  Matrix row = mat({{1, 2}});
  two_zero >> row;
  EXPECT_EQ(errors(), std::vector<int>{6});
  EXPECT_EQ(rowsOf(row), (Rows{{7, 8}}));
}

// A size outside the 16-bit range fails the std::istream and leaves the
// matrix as it was; the program's own stream keeps the low 16 bits.
TEST_F(StdStreamTest, SizesOutsideSixteenBitsFailTheStream) {
  for (const char* text : {"70000 70000 1 2", "65537 2 1 2", "1 65538 1 2", "32768 1 1 2",
                           "1 -32769 1 2", "0x10000 1 1 2", "99999999999 2 1 2"}) {
    SCOPED_TRACE(text);
    Matrix sized = mat({{1, 2}});
    std::istringstream sizes(text);
    EXPECT_EQ(sized.readSize(sizes), 1);
    EXPECT_TRUE(sizes.fail());
    Matrix whole = mat({{5, 6}});
    std::istringstream in(text);
    in >> whole;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(rowsOf(sized), (Rows{{1, 2}}));
    EXPECT_EQ(rowsOf(whole), (Rows{{5, 6}}));
  }
  // The edges of the range are sizes: 32767 is read whole, -32768 is #6.
  std::istringstream edge("1 32767 -32768 1");
  Matrix m;
  m.readSize(edge);
  EXPECT_EQ(shapeOf(m), std::make_pair(1, 32767));
  m.readSize(edge);
  EXPECT_FALSE(edge.fail());
  EXPECT_EQ(errors(), std::vector<int>{6});

  numtext::StringSource source("65537 2");
  numtext::TextIn program_stream(&source);
  m.readSize(program_stream);
  EXPECT_EQ(shapeOf(m), std::make_pair(1, 2));
}

TEST_F(StdStreamTest, TiedStreamIsFlushedFirst) {
  // A prompt waiting in the tied stream goes out before the matrix is read
  // (std::cin is tied to std::cout), as before any input.
  struct Holding : std::stringbuf {
    int sync() override {
      ++syncs;
      return 0;
    }
    int syncs = 0;
  } holding;
  std::ostream tied(&holding);
  std::istringstream in("1 1 5");
  in.tie(&tied);
  Matrix m;
  in >> m;
  EXPECT_EQ(holding.syncs, 1);
  EXPECT_EQ(rowsOf(m), (Rows{{5}}));
}

// A buffer that hands out its text one byte per underflow, as a pipe or a
// terminal may.
struct TrickleBuffer : std::streambuf {
  explicit TrickleBuffer(std::string t) : text(std::move(t)) {}
  int_type underflow() override {
    if (pos == text.size()) return traits_type::eof();
    current = text[pos++];
    setg(&current, &current, &current + 1);
    return traits_type::to_int_type(current);
  }
  std::string text;
  std::size_t pos = 0;
  char current = 0;
};

TEST_F(StdStreamTest, ReadsThroughAnyBuffer) {
  const Matrix m = mat({{1.0 / 3, -2, 1e-5}, {123456, 0.5, -7.25e12}});
  std::ostringstream written;
  written << m << "next";

  // A buffer that holds one byte at a time.
  TrickleBuffer trickle(written.str());
  std::istream slow(&trickle);
  Matrix back;
  slow >> back;
  ASSERT_EQ(shapeOf(back), std::make_pair(2, 3));
  EXPECT_EQ(rowsOf(back), (Rows{{0.333333, -2, 1e-5}, {123456, 0.5, -7.25e12}}));
  std::string word;
  slow >> word;
  EXPECT_EQ(word, "next");

  // A file, larger than its buffer many times over, then more text.
  Matrix big(200, 200);
  for (int i = 1; i <= 200; ++i)
    for (int j = 1; j <= 200; ++j) big(i, j) = i * 1000 + j + 0.125;
  const std::string path = ::testing::TempDir() + "fullrel3_stdstream_test.txt";
  {
    std::ofstream file(path);
    file << big << "rest 42\n";
  }
  std::ifstream file(path);
  Matrix read_back;
  file >> read_back;
  EXPECT_EQ(rowsOf(read_back), rowsOf(big));
  int number = 0;
  file >> word >> number;
  EXPECT_EQ(word, "rest");
  EXPECT_EQ(number, 42);
  file.close();
  std::remove(path.c_str());
  EXPECT_EQ(errors(), std::vector<int>{});
}

// std::cout's own buffer, kept until it is flushed, and the device of the
// program's standard output, both noted in one record in the order the
// bytes reach them.
struct Record {
  std::string text;
};
struct RecordingCoutBuffer : std::streambuf {
  explicit RecordingCoutBuffer(Record& r) : record(r) {}
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) held.push_back(traits_type::to_char_type(c));
    return c;
  }
  int sync() override {
    if (held.empty()) return 0;
    record.text += "[cout]" + held;
    held.clear();
    return 0;
  }
  Record& record;
  std::string held;
};
struct RecordingSink : numtext::ByteSink {
  explicit RecordingSink(Record& r) : record(r) {}
  bool write(const char* p, std::size_t n) override {
    record.text += "[ours]" + std::string(p, n);
    return true;
  }
  Record& record;
};

TEST_F(StdStreamTest, CoutAndTheStandardOutputKeepTheirOrder) {
  Record record;
  RecordingCoutBuffer cout_buffer(record);
  RecordingSink sink(record);
  std::streambuf* const old = std::cout.rdbuf(&cout_buffer);
  console().flush();
  console().setSink(&sink);

  std::cout << "first line\n";  // no flush of its own
  Matrix e;
  e(1, 1) = 5;  // #4 on the program's standard output
  std::cout << "third line\n";
  Matrix m = mat({{1, 2}});
  m.writeArray(console());
  std::cout << "last" << std::flush;

  std::cout.rdbuf(old);
  console().setSink(nullptr);
  EXPECT_EQ(record.text, "[cout]first line\n[ours]TMatrix ERROR: #4\n[cout]third line\n[ours]" +
                             blanks(13) + "1" + blanks(13) + "2\n[cout]last");
  SetUp();  // the fixture's own sink back, for its check at the end
}

// The same on the device itself: standard output a file, std::cout and
// stdout buffered by the C++ and C libraries as they buffer a file.
TEST_F(StdStreamTest, CoutStdoutAndOurLinesReachTheFileInOrder) {
#if defined(_WIN32)
  GTEST_SKIP() << "file descriptors are redirected here the POSIX way";
#else
  const std::string path = ::testing::TempDir() + "fullrel3_order_test.txt";
  auto child = [&path] {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr || dup2(fileno(file), 1) < 0) std::exit(2);
    numtext::FdSink fd1(1);
    numtext::standardOutput().setSink(&fd1);
    std::cout << "one\n";
    Matrix::error(4);
    std::printf("three\n");
    Matrix::error(5);
    std::cout << "five\n";
    std::printf("six\n");
    mat({{7}}).writeArray(numtext::standardOutput());
    std::cout << "end" << std::endl;
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  std::ifstream written(path);
  const std::string text{std::istreambuf_iterator<char>(written), {}};
  EXPECT_EQ(text, "one\nTMatrix ERROR: #4\nthree\nTMatrix ERROR: #5\nfive\nsix\n" + blanks(13) +
                      "7\nend\n");
  std::remove(path.c_str());
#endif
}

}  // namespace
