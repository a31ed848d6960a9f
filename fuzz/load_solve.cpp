// The load command on arbitrary file contents, followed by a solve.
//
// The input is written to a scratch file and read through the text-mode
// file stream, as the program reads a data file. It is loaded twice, into
// an empty matrix and then over the first result, and each load is solved.
// After a load the matrix has a valid shape: the order's shape, or the old
// one when the order was refused or missing. Everything the load and the
// solve write must be one of the lines they are defined to write.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/load.h"
#include "app/menu.h"
#include "encoding/cp866.h"
#include "fuzz/fuzz_support.h"
#include "matrix/matrix6.h"
#include "numtext/textstream.h"

namespace {

// Orders above this are skipped, to keep memory and solve time small.
constexpr int kMaxOrder = 16;
constexpr double kSigma = 1e-07;
constexpr std::int32_t kMaxStep = 500;

constexpr auto kStepCount = encoding::cp866("Число шагов: ");
constexpr auto kNotReached = encoding::cp866("Заданная точность не достигнута");
constexpr auto kZeroDiagonal = encoding::cp866("Нулевой диагональный элемент в строке ");
constexpr auto kDiverges = encoding::cp866("Итерационный процесс расходится");
constexpr std::string_view kError = "TMatrix ERROR: #";

std::string g_path;

void removeScratchFile() { unlink(g_path.c_str()); }

// The scratch file, created once per process.
int scratchFile() {
  static int fd = -1;
  if (fd >= 0) return fd;
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/fullrel3-load-XXXXXX";
  fd = mkstemp(path.data());
  FUZZ_CHECK(fd >= 0, "cannot create %s", path.c_str());
  g_path = path;
  std::atexit(removeScratchFile);
  return fd;
}

void writeScratch(const std::uint8_t* data, std::size_t size) {
  int fd = scratchFile();
  FUZZ_CHECK(ftruncate(fd, 0) == 0, "truncate");
  std::size_t done = 0;
  while (done < size) {
    ssize_t k = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    FUZZ_CHECK(k > 0, "write");
    done += static_cast<std::size_t>(k);
  }
}

// Whole decimal number after `prefix` at the start of `line`; -1 otherwise.
long long numberAfter(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return -1;
  std::string_view digits = line.substr(prefix.size());
  if (digits.empty() || digits.size() > 9) return -1;
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::vector<std::string_view> lines(const std::string& text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    FUZZ_CHECK(end != std::string::npos, "output ends without a line end");
    out.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool validShape(const TMatrix<double>& m) {
  return (m.getSizeRow() == 0 && m.getSizeCol() == 0) || (m.getSizeRow() > 0 && m.getSizeCol() > 0);
}

std::string takeOutput(fuzz::StringSink& sink) {
  numtext::standardOutput().flush();
  return std::exchange(sink.text, std::string());
}

void load(const std::uint8_t* data, std::size_t size, TMatrix<double>& a_b,
          fuzz::StringSink& sink) {
  const int rowsBefore = a_b.getSizeRow();
  const int colsBefore = a_b.getSizeCol();

  numtext::TextFileIn order_in(g_path);
  std::int16_t n = 0;
  order_in >> n;
  const bool haveOrder = !order_in.fail();

  numtext::TextFileIn in_file(g_path);
  FUZZ_CHECK(in_file.is_open(), "cannot open %s", g_path.c_str());
  readSystem(in_file, a_b, numtext::standardOutput());
  const std::string out = takeOutput(sink);
  const std::string input = fuzz::hex(data, size);

  FUZZ_CHECK(validShape(a_b), "shape %d x %d; input %s", a_b.getSizeRow(), a_b.getSizeCol(),
             input.c_str());
  const int rows = a_b.getSizeRow();
  const int cols = a_b.getSizeCol();
  std::vector<std::string_view> echo = lines(out);
  if (!haveOrder) {
    FUZZ_CHECK(rows == rowsBefore && cols == colsBefore && out.empty(),
               "no order, yet the matrix or the screen changed; input %s", input.c_str());
    return;
  }
  if (n >= 1 && n <= 32766) {
    FUZZ_CHECK(rows == n && cols == n + 1, "order %d gave %d x %d; input %s", n, rows, cols,
               input.c_str());
  } else {
    FUZZ_CHECK(rows == rowsBefore && cols == colsBefore, "order %d changed the shape; input %s", n,
               input.c_str());
    FUZZ_CHECK(!echo.empty() && echo.front() == "TMatrix ERROR: #6",
               "order %d without error line 6; input %s", n, input.c_str());
    echo.erase(echo.begin());
  }
  FUZZ_CHECK(echo.size() == static_cast<std::size_t>(rows), "%zu echo lines for %d rows; input %s",
             echo.size(), rows, input.c_str());
  // Every element takes a field of at least 14 characters.
  for (std::string_view line : echo)
    FUZZ_CHECK(line.size() >= 14u * static_cast<std::size_t>(cols),
               "echo line of %zu characters for %d numbers; input %s", line.size(), cols,
               input.c_str());
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j)
      FUZZ_CHECK(std::isfinite(a_b(i, j)), "element (%d, %d) is %a; input %s", i, j, a_b(i, j),
                 input.c_str());
}

// The solve command's steps without the console: split, solve, check.
void solve(TMatrix<double>& a_b, fuzz::StringSink& sink, const std::string& input) {
  TMatrix<double> x;
  const int n = a_b.getSizeRow();
  fullrel3::SolveStatus outcome;
  x = solveAugmented(a_b, kSigma, kMaxStep, &outcome);
  const std::string out = takeOutput(sink);

  int stepLines = 0, notReached = 0, zeroRow = 0, diverges = 0;
  long long steps = -1;
  for (std::string_view line : lines(out)) {
    long long v;
    if ((v = numberAfter(line, kError)) >= 0) {
      FUZZ_CHECK(n == 0 && v >= 1 && v <= 28, "error line #%lld for order %d; input %s", v, n,
                 input.c_str());
    } else if ((v = numberAfter(line, kStepCount.c_str())) >= 0) {
      ++stepLines;
      steps = v;
    } else if (line == kNotReached.c_str()) {
      FUZZ_CHECK(steps == kMaxStep, "not-reached after %lld steps; input %s", steps, input.c_str());
      ++notReached;
    } else if ((v = numberAfter(line, kZeroDiagonal.c_str())) >= 0) {
      zeroRow = static_cast<int>(v);
    } else if (line == kDiverges.c_str()) {
      FUZZ_CHECK(stepLines == 1, "diverged without a step line; input %s", input.c_str());
      ++diverges;
    } else {
      FUZZ_CHECK(false, "unexpected solve line \"%.*s\"; input %s", static_cast<int>(line.size()),
                 line.data(), input.c_str());
    }
  }
  switch (outcome) {
    case fullrel3::SolveStatus::kConverged:
    case fullrel3::SolveStatus::kStepLimit:
      FUZZ_CHECK(stepLines == 1 && steps >= 0 && steps <= kMaxStep && !zeroRow && !diverges &&
                     notReached == (steps == kMaxStep),
                 "result with %d step lines (%lld steps), %d not-reached; input %s", stepLines,
                 steps, notReached, input.c_str());
      FUZZ_CHECK(n == 0 ? x.getSizeRow() == 0 : (x.getSizeRow() == n && x.getSizeCol() == 1),
                 "result %d x %d for order %d; input %s", x.getSizeRow(), x.getSizeCol(), n,
                 input.c_str());
      for (int i = 1; i <= x.getSizeRow(); ++i)
        FUZZ_CHECK(std::isfinite(x(i, 1)), "x(%d) = %a; input %s", i, x(i, 1), input.c_str());
      break;
    case fullrel3::SolveStatus::kZeroDiagonal:
      FUZZ_CHECK(stepLines == 0 && zeroRow >= 1 && zeroRow <= n && a_b(zeroRow, zeroRow) == 0,
                 "zero diagonal at row %d; input %s", zeroRow, input.c_str());
      for (int i = 1; i < zeroRow; ++i)
        FUZZ_CHECK(a_b(i, i) != 0, "row %d is zero before row %d; input %s", i, zeroRow,
                   input.c_str());
      FUZZ_CHECK(x.getSizeRow() == 0, "a result after a zero diagonal; input %s", input.c_str());
      break;
    case fullrel3::SolveStatus::kDiverged:
      FUZZ_CHECK(diverges == 1 && !notReached && steps >= 0 && steps < kMaxStep,
                 "diverged with %d messages after %lld steps; input %s", diverges, steps,
                 input.c_str());
      FUZZ_CHECK(x.getSizeRow() == 0, "a result after divergence; input %s", input.c_str());
      break;
    case fullrel3::SolveStatus::kOutOfMemory:
      // The fuzzed orders are small: their matrices always get storage.
      FUZZ_CHECK(false, "out of memory in a small solve; input %s", input.c_str());
      break;
    case fullrel3::SolveStatus::kInvalidShape:
      FUZZ_CHECK(false, "the menu's solve refused a shape; input %s", input.c_str());
      break;
    case fullrel3::SolveStatus::kStopped:
    case fullrel3::SolveStatus::kInvalidSettings:
      // The menu's solve has no observer that stops and no settings to refuse.
      FUZZ_CHECK(false, "status %d from the menu's solve; input %s", static_cast<int>(outcome),
                 input.c_str());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  writeScratch(data, size);
  {
    // The order as the load will read it: large ones are not loaded.
    numtext::TextFileIn peek(g_path);
    std::int16_t n = 0;
    peek >> n;
    if (!peek.fail() && n > kMaxOrder && n != 32767) return 0;
  }

  static fuzz::StringSink sink;
  tmatrix::setErrorSink(tmatrix::writeToStandardOutput);  // the library's lines, as in the program
  numtext::TextOut& out = numtext::standardOutput();
  out.setSink(&sink);
  out.clear();
  out.setShowpoint(true);

  const std::string input = fuzz::hex(data, size);
  TMatrix<double> a_b;
  for (int pass = 0; pass < 2; ++pass) {
    load(data, size, a_b, sink);
    solve(a_b, sink, input);
  }
  return 0;
}
