// The element text of large matrices, formatted on several threads, against
// the element-by-element loop that writeArray runs with one thread: the same
// bytes for every shape, thread count and showpoint setting, and the same
// handling of a stream that fails.
#include "matrix/elementtext.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "matrix_fixture.h"

namespace {

// Collects the text and counts the writes; fails the write numbered
// `failAt` (1-based) and every one after it.
class CountingSink final : public numtext::ByteSink {
 public:
  explicit CountingSink(int failAt = 0) : failAt_(failAt) {}
  bool write(const char* p, std::size_t n) override {
    ++writes;
    if (failAt_ > 0 && writes >= failAt_) return false;
    text.append(p, n);
    return true;
  }
  std::string text;
  int writes = 0;

 private:
  int failAt_;
};

class ElementTextTest : public MatrixTest {
 protected:
  void TearDown() override {
    parallel::setParallelThreads(0);
    MatrixTest::TearDown();
  }

  // The element loop of writeArray for small matrices, the reference.
  static std::string plainText(const Matrix& m, bool showpoint) {
    CountingSink sink;
    numtext::TextOut out(&sink);
    out.setShowpoint(showpoint);
    for (std::int16_t i = 1; i <= m.getSizeRow(); ++i) {
      for (std::int16_t j = 1; j <= m.getSizeCol(); ++j) out << numtext::setw(14) << m(i, j);
      out << numtext::endl;
    }
    return sink.text;
  }
};

// Values of every kind of text: zeros, integers, places that round and
// carry, exponent forms of both signs, and texts of 14 characters and more.
std::vector<double> mixedValues(std::size_t n) {
  // clang-format off
  const double special[] = {
      0.0, -0.0, 1.0, -2.5, 0.001, 1.0 / 3.0, 123.4564999,             // plain and trimmed
      1234567.0, 12345678.0, -1234567.25, -1234567.123456789,          // 14 characters and more
      999999.9999995, 0.0001, 0.00009999995, 1e-5,                     // notation boundaries
      1e300, -1.2345678e-300, 5e-324, -1.7976931348623157e308};       // exponent forms
  // clang-format on
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::vector<double> v(n);
  for (std::size_t k = 0; k < n; ++k)
    v[k] =
        k % 3 == 0 ? special[k / 3 % std::size(special)] : std::ldexp(mantissa(gen), exponent(gen));
  return v;
}

Matrix matrixOf(int rows, int cols) {
  const std::vector<double> v = mixedValues(static_cast<std::size_t>(rows) * cols);
  Matrix m;
  m.initStat(v.data(), static_cast<std::int16_t>(rows), static_cast<std::int16_t>(cols));
  return m;
}

struct Shape {
  int rows, cols;
};
// At the threshold; odd sizes; fewer rows than threads with rows wider than
// a piece; many narrow rows to a piece.
constexpr Shape kShapes[] = {{256, 256}, {257, 263}, {3, 30001}, {30001, 3}, {70, 1001}};

TEST_F(ElementTextTest, SameBytesAsTheElementLoop) {
  for (const Shape& s : kShapes) {
    const std::size_t rows = static_cast<std::size_t>(s.rows);
    const std::size_t cols = static_cast<std::size_t>(s.cols);
    const std::vector<double> values = mixedValues(rows * cols);
    Matrix m;
    m.initStat(values.data(), static_cast<std::int16_t>(s.rows), static_cast<std::int16_t>(s.cols));
    for (bool showpoint : {false, true}) {
      const std::string expected = plainText(m, showpoint);
      ASSERT_GT(expected.size(), rows * cols * 5);
      for (unsigned workers : {1u, 2u, 3u, 15u, 70u}) {
        CountingSink sink;
        numtext::TextOut out(&sink);
        out.setShowpoint(showpoint);
        out.width(9);
        ASSERT_TRUE(tmatrix::writeElementText(values.data(), rows, cols, 14, out, workers));
        EXPECT_EQ(out.width(), 0);
        out.flush();
        EXPECT_TRUE(sink.text == expected)
            << s.rows << "x" << s.cols << ", showpoint " << showpoint << ", " << workers
            << " workers: first difference at byte "
            << std::mismatch(sink.text.begin(), sink.text.end(), expected.begin(), expected.end())
                       .first -
                   sink.text.begin();
      }
    }
  }
}

// writeArray takes the threaded path on its own for a large matrix (it
// flushes once a piece, not once a row) and leaves the width 0 like the loop.
TEST_F(ElementTextTest, WriteArrayUsesThreadsForLargeMatrices) {
  const Matrix m = matrixOf(30001, 3);
  const std::string expected = plainText(m, true);
  parallel::setParallelThreads(4);
  CountingSink sink;
  numtext::TextOut out(&sink);
  out.setShowpoint(true);
  out.width(20);
  EXPECT_EQ(m.writeArray(out), 1);
  EXPECT_EQ(out.width(), 0);
  EXPECT_LT(sink.writes, 30001 / 4);
  EXPECT_TRUE(sink.text == expected);

  // Below the threshold: element by element, a flush a row; but many short
  // rows (a solution) go out in one piece of the calling thread.
  const Matrix small = matrixOf(255, 256);
  CountingSink smallSink;
  numtext::TextOut smallOut(&smallSink);
  EXPECT_EQ(small.writeArray(smallOut), 1);
  EXPECT_EQ(smallSink.writes, 255);
  for (const Shape s : {Shape{3000, 1}, Shape{256, 255}}) {
    const Matrix column = matrixOf(s.rows, s.cols);
    CountingSink columnSink;
    numtext::TextOut columnOut(&columnSink);
    columnOut << "x" << numtext::endl;
    EXPECT_EQ(column.writeArray(columnOut), 1);
    const std::size_t piece = tmatrix::ElementText::rowsPerPiece(static_cast<std::size_t>(s.cols));
    const std::size_t pieces = (static_cast<std::size_t>(s.rows) + piece - 1) / piece;
    EXPECT_EQ(static_cast<std::size_t>(columnSink.writes), 1 + pieces) << s.rows << "x" << s.cols;
    EXPECT_TRUE(columnSink.text == "x\n" + plainText(column, false)) << s.rows << "x" << s.cols;
  }
}

std::string withCrLf(const std::string& text) {
  std::string s;
  for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return s;
}

// A device that stores each newline as CR LF, as a text-mode file does:
// the threads end their rows so and hand the text over unconverted.
class CrLfSink final : public numtext::ByteSink {
 public:
  bool write(const char* p, std::size_t n) override {
    text += withCrLf(std::string(p, n));
    return true;
  }
  const char* lineEnd() const override { return "\r\n"; }
  bool writeAsciiLines(const char* p, std::size_t n) override {
    ++unconverted;
    text.append(p, n);
    return true;
  }
  std::string text;
  int unconverted = 0;
};

TEST_F(ElementTextTest, RowsEndAsTheDeviceEndsLines) {
  const Matrix m = matrixOf(257, 263);
  const std::string expected = withCrLf(plainText(m, true));
  parallel::setParallelThreads(5);
  CrLfSink sink;
  numtext::TextOut out(&sink);
  out.setShowpoint(true);
  out << "head" << numtext::endl;
  EXPECT_EQ(m.writeArray(out), 1);
  out << "tail" << numtext::endl;
  EXPECT_GT(sink.unconverted, 1);
  EXPECT_TRUE(sink.text == "head\r\n" + expected + "tail\r\n");
}

// One pass for two streams (the screen with showpoint, a report's file
// with CR LF): each gets its own text whole, for any thread count, and a
// stream that fails stops only itself.
TEST_F(ElementTextTest, TwoStreamsInOnePass) {
  for (const Shape& s : {Shape{257, 263}, Shape{30001, 3}, Shape{3, 30001}}) {
    const Matrix m = matrixOf(s.rows, s.cols);
    const std::string screen = plainText(m, true);
    const std::string report = withCrLf(plainText(m, false));
    for (unsigned workers : {1u, 3u, 15u}) {
      for (int failAt : {0, 2}) {
        CountingSink first(failAt);
        CrLfSink second;
        numtext::TextOut a(&first), b(&second);
        a.setShowpoint(true);
        numtext::TextOut* const outs[] = {&a, &b};
        ASSERT_TRUE(tmatrix::writeElementText(m.elements(), static_cast<std::size_t>(s.rows),
                                              static_cast<std::size_t>(s.cols), 14, outs, 2,
                                              workers));
        a.flush();
        b.flush();
        EXPECT_TRUE(second.text == report) << s.rows << "x" << s.cols << ", " << workers;
        if (failAt == 0) {
          EXPECT_TRUE(first.text == screen) << s.rows << "x" << s.cols << ", " << workers;
        } else {
          EXPECT_TRUE(a.fail());
          EXPECT_EQ(first.writes, failAt);
          EXPECT_EQ(screen.compare(0, first.text.size(), first.text), 0);
        }
      }
    }
  }
}

// A write that fails: the result is still 1, the stream stays failed, the
// text that got through is the start of the whole text, and no write is
// tried after the failed one; the same with one thread and with many.
TEST_F(ElementTextTest, FailedWriteEndsTheText) {
  const Matrix m = matrixOf(3000, 31);
  const std::string expected = plainText(m, false);
  for (int threads : {1, 15}) {
    parallel::setParallelThreads(threads);
    CountingSink sink(3);
    numtext::TextOut out(&sink);
    EXPECT_EQ(m.writeArray(out), 1);
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(out.width(), 0);
    EXPECT_EQ(sink.writes, 3) << threads << " threads";
    EXPECT_GT(sink.text.size(), 0u);
    EXPECT_EQ(expected.compare(0, sink.text.size(), sink.text), 0) << threads << " threads";
  }

  // Failed on entry: 0 and nothing written.
  parallel::setParallelThreads(15);
  CountingSink sink;
  numtext::TextOut out(&sink);
  out.setstate(numtext::kBad);
  EXPECT_EQ(m.writeArray(out), 0);
  out.flush();
  EXPECT_EQ(sink.writes, 0);
}

}  // namespace
