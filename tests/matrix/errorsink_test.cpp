// The error sink: a program's own place for the library's lines, the
// default of standard error, the program's standard-output sink, and the
// out-of-memory line.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "matrix_fixture.h"

namespace {

// The fixture sends the library's lines to standard output, as the
// program does; these tests start from the default instead.
class ErrorSinkTest : public MatrixTest {
 protected:
  void SetUp() override {
    MatrixTest::SetUp();
    tmatrix::setErrorSink(nullptr);
  }
};

// Standard error (file descriptor 2) captured in a file from construction
// to text().
class StandardErrorCapture {
 public:
  StandardErrorCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    if (file_ != nullptr) dup2(fileno(file_), 2);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
  ~StandardErrorCapture() {
    restore();
    if (file_ != nullptr) std::fclose(file_);
  }

  // What reached standard error, each line end as a newline.
  std::string text() {
    restore();
    std::string got;
    if (file_ == nullptr) return got;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;)
      if (c != '\r') got += static_cast<char>(c);
    return got;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// Every line handed to the sink, as (number, text).
struct Collected {
  std::vector<std::pair<int, std::string>> lines;
  tmatrix::ErrorSink sink() {
    return [this](int number, std::string_view line) { lines.emplace_back(number, line); };
  }
};

TEST_F(ErrorSinkTest, LinesGoToTheSinkAndNowhereElse) {
  Collected got;
  StandardErrorCapture standard_error;
  EXPECT_FALSE(tmatrix::setErrorSink(got.sink())) << "standard error was the default";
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

  // Back to the default: the same lines on standard error, and nowhere else.
  EXPECT_TRUE(tmatrix::setErrorSink(nullptr));
  m(3, 3) = 1;
  EXPECT_EQ(lines(), "");
  EXPECT_EQ(got.lines.size(), expected.size());
  EXPECT_EQ(standard_error.text(), "TMatrix ERROR: #4\n");
}

// The program's sink: the lines on standard output, in the order written
// among the program's own text.
TEST_F(ErrorSinkTest, TheStandardOutputSinkWritesAsTheProgramDoes) {
  StandardErrorCapture standard_error;
  tmatrix::setErrorSink(tmatrix::writeToStandardOutput);
  numtext::standardOutput() << "before" << numtext::endl;
  Matrix::error(12);
  numtext::standardOutput() << numtext::setw(30) << "after" << numtext::endl;
  EXPECT_EQ(lines(), "before\nTMatrix ERROR: #12\n" + std::string(25, ' ') + "after\n");
  EXPECT_EQ(standard_error.text(), "");
}

// Eight threads, each with its own matrix, misusing it at once: every line
// arrives whole and alone, by default on standard error and through the
// program's standard-output sink. Run under ThreadSanitizer by make test-tsan.
TEST_F(ErrorSinkTest, LinesFromManyThreadsAreWholeAndAlone) {
  constexpr int kThreads = 8, kReports = 500;
  auto misuse = [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([] {
        Matrix m(2, 2);
        for (int k = 0; k < kReports; ++k) m(0, 1) = k;  // #4
      });
    for (auto& t : threads) t.join();
  };
  std::string expected;
  for (int k = 0; k < kThreads * kReports; ++k) expected += "TMatrix ERROR: #4\n";
  {
    StandardErrorCapture standard_error;
    misuse();
    EXPECT_TRUE(standard_error.text() == expected) << "standard error";
  }
  tmatrix::setErrorSink(tmatrix::writeToStandardOutput);
  misuse();
  EXPECT_TRUE(lines() == expected) << "standard output";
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
}

TEST_F(ErrorSinkTest, ASinkMayReplaceItselfWhileReporting) {
  std::vector<int> seen;
  tmatrix::setErrorSink([&seen](int number, std::string_view) {
    seen.push_back(number);
    // no deadlock: the sink runs outside the lock
    tmatrix::setErrorSink(tmatrix::writeToStandardOutput);
  });
  Matrix::error(12);
  Matrix::error(13);  // the sink it installed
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
