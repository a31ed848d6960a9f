// The error sink: a program's own place for the library's lines, the
// default of standard output, and the out-of-memory line.
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "matrix_fixture.h"

namespace {

using ErrorSinkTest = MatrixTest;

// Every line handed to the sink, as (number, text).
struct Collected {
  std::vector<std::pair<int, std::string>> lines;
  tmatrix::ErrorSink sink() {
    return [this](int number, std::string_view line) { lines.emplace_back(number, line); };
  }
};

TEST_F(ErrorSinkTest, LinesGoToTheSinkAndNowhereElse) {
  Collected got;
  EXPECT_FALSE(tmatrix::setErrorSink(got.sink())) << "standard output was the default";
  Matrix e;
  Matrix m = mat({{1, 2}, {3, 4}});
  m(0, 1) = 7;             // #4
  Matrix r = e.getRow(1);  // #2, #18, #1
  m.setSize(-1, 3);        // #6
  Matrix::error(28);       // the member every report goes through
  EXPECT_EQ(rowsOf(m), (Rows{{7, 2}, {3, 4}})) << "the fallbacks are the same";
  EXPECT_EQ(lines(), "") << "nothing reached standard output";

  const std::vector<std::pair<int, std::string>> expected = {
      {4, "TMatrix ERROR: #4"}, {2, "TMatrix ERROR: #2"}, {18, "TMatrix ERROR: #18"},
      {1, "TMatrix ERROR: #1"}, {6, "TMatrix ERROR: #6"}, {28, "TMatrix ERROR: #28"}};
  EXPECT_EQ(got.lines, expected);

  // Back to the default: the same lines on standard output again.
  EXPECT_TRUE(tmatrix::setErrorSink(nullptr));
  m(3, 3) = 1;
  EXPECT_EQ(lines(), "TMatrix ERROR: #4\n");
  EXPECT_EQ(got.lines.size(), expected.size());
}

TEST_F(ErrorSinkTest, SetReturnsTheSinkItReplaces) {
  Collected first, second;
  tmatrix::setErrorSink(first.sink());
  tmatrix::ErrorSink old = tmatrix::setErrorSink(second.sink());
  Matrix::error(5);
  ASSERT_TRUE(old);
  old(9, "by hand");
  tmatrix::setErrorSink(nullptr);
  EXPECT_EQ(first.lines, (std::vector<std::pair<int, std::string>>{{9, "by hand"}}));
  EXPECT_EQ(second.lines, (std::vector<std::pair<int, std::string>>{{5, "TMatrix ERROR: #5"}}));
  EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(ErrorSinkTest, ASinkMayReplaceItselfWhileReporting) {
  std::vector<int> seen;
  tmatrix::setErrorSink([&seen](int number, std::string_view) {
    seen.push_back(number);
    tmatrix::setErrorSink(nullptr);  // no deadlock: the sink runs outside the lock
  });
  Matrix::error(12);
  Matrix::error(13);  // the default again
  EXPECT_EQ(seen, std::vector<int>{12});
  EXPECT_EQ(errors(), std::vector<int>{13});
}

TEST_F(ErrorSinkTest, ReportsFromSeveralThreads) {
  std::mutex lock;
  int count = 0;
  tmatrix::setErrorSink([&](int number, std::string_view line) {
    std::lock_guard<std::mutex> hold(lock);
    count += number == 4 && line == "TMatrix ERROR: #4";
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      Matrix m(2, 2);
      for (int k = 0; k < 250; ++k) m(5, 5) = k;
    });
  for (auto& t : threads) t.join();
  tmatrix::setErrorSink(nullptr);
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(errors(), std::vector<int>{});
}

// The out-of-memory line comes to the sink as number 0, in code page 866.
// Runs in a child process whose address space is capped below one huge
// matrix.
TEST_F(ErrorSinkTest, OutOfMemoryLineGoesToTheSink) {
  if (const char* why = addressCapUnavailable()) GTEST_SKIP() << why;
  auto child = [this] {
    capAddressSpace();
    Collected got;
    tmatrix::setErrorSink(got.sink());
    Matrix huge(32767, 32767);
    if (shapeOf(huge) != std::make_pair(0, 0) || lines() != "") std::exit(3);
    const std::vector<std::pair<int, std::string>> expected = {{0, tmatrix::kOutOfMemory.c_str()}};
    if (got.lines != expected) std::exit(4);
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
