#include "app/batch.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/load.h"
#include "app/menu.h"
#include "numtext/memorystream.h"
#include "relax/entries.h"
#include "tests/support/console_capture.h"

namespace {

class BatchTest : public ConsoleCapture {};

// The numbers of the JSON array "solution", read back by from_chars.
std::vector<double> solutionOf(const std::string& json) {
  std::vector<double> values;
  const std::size_t open = json.find("\"solution\":[");
  if (open == std::string::npos) return values;
  const char* p = json.data() + open + 12;
  while (*p != ']') {
    double v = 0;
    const auto [end, ec] = std::from_chars(p, json.data() + json.size(), v);
    EXPECT_EQ(ec, std::errc());
    values.push_back(v);
    p = *end == ',' ? end + 1 : end;
  }
  return values;
}

// Every value of the JSON object is the double the menu's solver returns,
// bit for bit, for random systems fast and slow.
TEST_F(BatchTest, JsonSolutionHasTheMenusBits) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int n : {1, 2, 9, 60, 250}) {
    for (double dominance : {1.05, 3.0}) {
      SCOPED_TRACE(n);
      const auto order = static_cast<std::int16_t>(n);
      TMatrix<double> a_b(order, static_cast<std::int16_t>(n + 1));
      for (int i = 1; i <= n; ++i) {
        double others = 0;
        for (int j = 1; j <= n + 1; ++j) {
          a_b(static_cast<std::int16_t>(i), static_cast<std::int16_t>(j)) = value(gen) * 1e3 / 7;
          if (j != i && j <= n)
            others += std::abs(a_b(static_cast<std::int16_t>(i), static_cast<std::int16_t>(j)));
        }
        a_b(static_cast<std::int16_t>(i), static_cast<std::int16_t>(i)) = dominance * others + 1;
      }
      fullrel3::SolveStatus status;
      TMatrix<double> menu = linearSolveFullRelaxAugmented(a_b, 1e-07, 10000, &status);
      lines();  // the step lines
      const fullrel3::SolveResult result = fullrel3::solveAugmented(a_b, 1e-07, 10000, {});
      const std::string json = solveJson(n, 1e-07, 10000, result);
      const std::vector<double> values = solutionOf(json);
      ASSERT_EQ(values.size(), static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(values[static_cast<std::size_t>(i)]),
                  std::bit_cast<std::uint64_t>(menu(static_cast<std::int16_t>(i + 1), 1)));
      EXPECT_NE(json.find("\"steps\":" + std::to_string(result.steps) + ","), std::string::npos);
    }
  }
}

TEST_F(BatchTest, JsonNumbersReadAsFloatingPoint) {
  fullrel3::SolveResult r{};
  r.x = TMatrix<double>(3, 1);
  r.x(1, 1) = 2;
  r.x(2, 1) = -0.0;
  r.x(3, 1) = 1e22;
  r.steps = 4;
  r.residual = 0.1;
  r.status = fullrel3::SolveStatus::kStepLimit;
  EXPECT_EQ(solveJson(3, 0, 4, r, 0.25),
            "{\"order\":3,\"tolerance\":0.0,\"max_steps\":4,\"status\":\"step-limit\",\"steps\":4,"
            "\"residual\":0.25,\"tested_residual\":0.1,\"solution\":[2.0,-0.0,1e+22]}\n");
  // No norm where no step was made, nor one that left the double range.
  EXPECT_NE(solveJson(3, 0, 4, r, std::numeric_limits<double>::infinity())
                .find("\"residual\":null,\"tested_residual\":0.1,"),
            std::string::npos);
  r.steps = 0;
  EXPECT_EQ(solveJson(3, 0, 0, r, 0.25),
            "{\"order\":3,\"tolerance\":0.0,\"max_steps\":0,\"status\":\"step-limit\",\"steps\":0,"
            "\"residual\":null,\"tested_residual\":null,\"solution\":[2.0,-0.0,1e+22]}\n");
  r.status = fullrel3::SolveStatus::kZeroDiagonal;
  r.row = 2;
  EXPECT_EQ(solveJson(3, 1e-07, 4, r),
            "{\"order\":3,\"tolerance\":1e-07,\"max_steps\":4,\"status\":\"zero-diagonal\","
            "\"row\":2,\"steps\":0,\"residual\":null,\"tested_residual\":null}\n");
}

// Random texts of every kind the strict reading meets: when it takes a
// system, the menu's load gives the same matrix bit for bit; when the menu's
// reading fails before the last element, the strict one refuses the file.
TEST_F(BatchTest, StrictReadingTakesOnlyWhatTheMenuReadsWhole) {
  const char* const items[] = {"1",  "-2.5", "1e3", ".5",  "+4",    "0x1A", "1,5", "x",
                               "08", "7..5", "-",   "3e-", "1e400", "12",   "0",   "9.75"};
  const char* const gaps[] = {" ", "\n", "\r\n", "\t", "  \n\n"};
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  std::mt19937 gen(19);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 600; ++round) {
    const int n = static_cast<int>(gen() % 4) + 1;
    std::string text = gen() % 8 == 0 ? "\xEF\xBB\xBF" : "";
    text += gen() % 10 == 0 ? std::string(items[gen() % 16]) : std::to_string(n);
    const int count = n * (n + 1) - (gen() % 6 == 0 ? 1 : 0) + (gen() % 4 == 0 ? 2 : 0);
    for (int k = 0; k < count; ++k) {
      text += gaps[gen() % 5];
      // Mostly numbers, now and then an item of another kind.
      text += gen() % 12 == 0 ? items[gen() % 16] : items[gen() % 4 == 0 ? 13 : gen() % 5];
    }
    if (gen() % 10 == 0) text.insert(text.begin() + gen() % text.size(), '\x1a');
    // A new file each time: one written over and over waits for the disk.
    const std::string path = (folder / ("fullrel3_strict_" + std::to_string(round))).string();
    std::ofstream(path, std::ios::binary) << text;
    SCOPED_TRACE(text);

    TMatrix<double> strict;
    numtext::TextFileIn in(path);
    const StrictRead read = readSystemStrictly(in, "t", strict);

    TMatrix<double> menu;
    numtext::StringSink echo;
    numtext::TextOut echo_out(&echo);
    numtext::TextFileIn menu_in(path);
    readSystem(menu_in, menu, echo_out);
    const std::string menu_lines = lines();  // the library's lines of a refused order
    const bool menu_failed = menu_in.fail() || menu.getSizeRow() == 0;

    if (read.outcome == StrictRead::Outcome::kLoaded) {
      ++accepted;
      EXPECT_EQ(read.message, "");
      EXPECT_EQ(menu_lines, "");
      ASSERT_EQ(menu.getSizeRow(), strict.getSizeRow());
      ASSERT_EQ(menu.getSizeCol(), strict.getSizeCol());
      for (int k = 0; k < strict.getSizeRow() * strict.getSizeCol(); ++k)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(strict.elements()[k]),
                  std::bit_cast<std::uint64_t>(menu.elements()[k]));
    } else {
      ++refused;
      EXPECT_EQ(read.outcome, StrictRead::Outcome::kBadData);
      EXPECT_EQ(read.message.rfind("t", 0), 0u) << read.message;
    }
    if (menu_failed) {
      EXPECT_EQ(read.outcome, StrictRead::Outcome::kBadData);
    }
    std::filesystem::remove(path);
  }
  // Both kinds were met often.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
