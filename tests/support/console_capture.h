// The one fixture for tests that check what reaches the console: the
// console output stream is captured for the length of a test, the matrix
// library's lines go there as in the program, and every line written must
// be taken by lines() or errors(); what is left at the end fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "matrix/errorsink.h"
#include "numtext/memorystream.h"
#include "numtext/textstream.h"

class ConsoleCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    console().flush();
    console().setSink(&sink_);
    tmatrix::setErrorSink(tmatrix::writeToStandardOutput);
  }
  void TearDown() override {
    tmatrix::setErrorSink(nullptr);
    console().flush();
    EXPECT_EQ(sink_.text, "") << "console output no check took";
    console().setSink(&stdout_);
  }

  static numtext::TextOut& console() { return numtext::standardOutput(); }

  // The console text written since the last call.
  std::string lines() {
    console().flush();
    return std::exchange(sink_.text, std::string());
  }

  // The numbers of the matrix library's error lines written since the last
  // call; any other text fails the test.
  std::vector<int> errors() {
    const std::string text = lines();
    const std::string prefix = "TMatrix ERROR: #";
    std::vector<int> numbers;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      const std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
      std::size_t digits = prefix.size();
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
      if (end == std::string::npos || line.compare(0, prefix.size(), prefix) != 0 ||
          digits == prefix.size() || digits != line.size() || line[prefix.size()] == '0') {
        ADD_FAILURE() << "not an error line: \"" << text.substr(pos) << "\"";
        break;
      }
      numbers.push_back(std::stoi(line.substr(prefix.size())));
      pos = end + 1;
    }
    return numbers;
  }

 private:
  numtext::StringSink sink_;
  numtext::FdSink stdout_{1};
};
