#include "app/screen.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

#include "encoding/cp866.h"
#include "files/files.h"
#include "matrix/elementtext.h"
#include "numtext/memorystream.h"
#include "numtext/numform.h"
#include "parallel/workers.h"

namespace {

using encoding::cp866;
using fullrel3::SolveResult;
using fullrel3::SolveStatus;
using numtext::endl;

constexpr auto kSolveTitle = cp866("Решение СЛАУ");
constexpr auto kAugmented = cp866("Расширенная матрица системы:");
constexpr auto kTolerance = cp866("Погрешность: ");
constexpr auto kStepLimit = cp866("Максимальное кол-во шагов: ");
constexpr auto kSolution = cp866("Решение: ");
constexpr auto kStepCount = cp866("Число шагов: ");
constexpr auto kNotReached = cp866("Заданная точность не достигнута");
constexpr auto kZeroDiagonal = cp866("Нулевой диагональный элемент в строке ");
constexpr auto kDiverges = cp866("Итерационный процесс расходится");

// Bytes of the text of `m` in the report when every element fits its field
// of 14: CR LF for each row besides. No text is shorter.
std::uint64_t shortestMatrixText(std::uint64_t rows, std::uint64_t cols) {
  return rows * (cols * 14 + 2);
}
std::uint64_t shortestMatrixText(TMatrix<double>& m) {
  return shortestMatrixText(static_cast<std::uint64_t>(m.getSizeRow()),
                            static_cast<std::uint64_t>(m.getSizeCol()));
}

// Bytes of the text of `m` in the report: wider fields only for the few
// values whose text is longer.
std::uint64_t matrixTextBytes(TMatrix<double>& m) {
  const std::size_t count =
      static_cast<std::size_t>(m.getSizeRow()) * static_cast<std::size_t>(m.getSizeCol());
  std::uint64_t bytes = shortestMatrixText(m);
  const double* e = m.elements();
  char text[numtext::kMaxNumberText];
  for (std::size_t k = 0; k < count; ++k) {
    // A text under a million in size fits in its field.
    if (!(e[k] > -999999.0 && e[k] < 999999.0)) {
      const std::size_t n = numtext::formatDouble(e[k], false, text);
      if (n > 14) bytes += n - 14;
    }
  }
  return bytes;
}

// Bytes of the report's lines other than the two matrices.
std::uint64_t reportLineBytes(double sigma, std::int32_t max_step) {
  TMatrix<double> none;
  numtext::StringSink sink;
  {
    numtext::TextOut text(&sink);
    writeReportHead(text, none, sigma, max_step);
    writeSolution(text, none);
  }
  const std::uint64_t lines =
      static_cast<std::uint64_t>(std::count(sink.text.begin(), sink.text.end(), '\n'));
  return sink.text.size() + lines;
}

// Bytes of the whole report, as writeReport writes it (`exact`), or at
// least (every field at its width, without a look at the elements).
std::uint64_t reportBytes(TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                          TMatrix<double>& x, bool exact) {
  const std::uint64_t lines = reportLineBytes(sigma, max_step);
  if (!exact) return lines + shortestMatrixText(a_b) + shortestMatrixText(x);
  return lines + matrixTextBytes(a_b) + matrixTextBytes(x);
}

// [A | b] on the screen and in the report in one pass, its text for both
// formatted side by side on the workers; a small matrix, or one whose
// buffers cannot be had, is written to each in turn.
void writeArrayTwice(TMatrix<double>& m, numtext::TextOut& screen, numtext::TextOut& file) {
  constexpr int kFieldWidth = 14;
  const std::size_t rows = static_cast<std::size_t>(m.getSizeRow());
  const std::size_t cols = static_cast<std::size_t>(m.getSizeCol());
  numtext::TextOut* const outs[] = {&screen, &file};
  if (rows * cols >= tmatrix::kParallelWriteElements && !screen.fail() && !file.fail() &&
      tmatrix::writeElementText(m.elements(), rows, cols, kFieldWidth, outs, 2,
                                parallel::parallelThreads()))
    return;
  m.writeArray(screen);
  m.writeArray(file);
}

}  // namespace

void writeReportHead(numtext::TextOut& s, TMatrix<double>& a_b, double sigma,
                     std::int32_t max_step) {
  s << kSolveTitle.c_str() << endl << kAugmented.c_str() << endl;
  a_b.writeArray(s);
  s << kTolerance.c_str() << sigma << endl;
  s << kStepLimit.c_str() << max_step << endl;
}

void writeReportHeadTwice(numtext::TextOut& screen, numtext::TextFileReplacement& file,
                          TMatrix<double>& a_b, double sigma, std::int32_t max_step) {
  numtext::TextOut* const both[] = {&screen, &file};
  for (numtext::TextOut* s : both) *s << kSolveTitle.c_str() << endl << kAugmented.c_str() << endl;
  writeArrayTwice(a_b, screen, file);
  for (numtext::TextOut* s : both) {
    *s << kTolerance.c_str() << sigma << endl;
    *s << kStepLimit.c_str() << max_step << endl;
  }
}

void writeSolveEnd(numtext::TextOut& out, const SolveResult& result, std::int32_t max_step) {
  switch (result.status) {
    case SolveStatus::kConverged:
    case SolveStatus::kStepLimit:
      out << kStepCount.c_str() << result.steps << endl;
      // Only when the count reached the limit: a negative limit makes no
      // step and writes the count alone.
      if (result.steps == max_step) out << kNotReached.c_str() << endl;
      break;
    case SolveStatus::kZeroDiagonal:
      out << kZeroDiagonal.c_str() << result.row << endl;
      break;
    case SolveStatus::kDiverged:
      out << kStepCount.c_str() << result.steps << endl;
      out << kDiverges.c_str() << endl;
      break;
    case SolveStatus::kStopped:
      out << kStepCount.c_str() << result.steps << endl;
      break;
    case SolveStatus::kOutOfMemory:
    case SolveStatus::kInvalidShape:     // not given by the program's entries
    case SolveStatus::kInvalidSettings:  // nor this
      break;
  }
}

void writeSolution(numtext::TextOut& s, TMatrix<double>& x) {
  s << kSolution.c_str() << endl;
  x.writeArray(s);
}

void writeSolution(numtext::TextOut& s, const double* x, std::size_t n) {
  s << kSolution.c_str() << endl;
  // The layout of a one-column matrix's writeArray, on the workers when long.
  constexpr int kFieldWidth = 14;
  if (s.fail()) return;
  if (n >= tmatrix::kParallelWriteElements &&
      tmatrix::writeElementText(x, n, 1, kFieldWidth, s, parallel::parallelThreads()))
    return;
  for (std::size_t i = 0; i < n; ++i) s << numtext::setw(kFieldWidth) << x[i] << endl;
}

std::unique_ptr<numtext::TextFileReplacement> openReport(const std::string& path,
                                                         bool standard_output,
                                                         std::string* reason) {
  // On the heap: its buffer would take a large part of a small stack.
  std::unique_ptr<numtext::TextFileReplacement> file(new (std::nothrow)
                                                         numtext::TextFileReplacement);
  if (file == nullptr) {
    if (reason) *reason = std::strerror(ENOMEM);
    return nullptr;
  }
  if (!(standard_output ? file->openStandardOutput() : file->open(path)) || !file->good()) {
    if (reason) *reason = files::lastErrorText();
    return nullptr;
  }
  return file;
}

// Written over the old report in place, the new one first reserves its
// size, so that a full disk leaves the old one untouched. A new file gets
// the storage of its shortest text ahead, which the system fills faster.
ReportWrite writeReportTo(numtext::TextFileReplacement& file, TMatrix<double>& a_b, double sigma,
                          std::int32_t max_step, TMatrix<double>& x, std::string* reason) {
  if (file.inPlace() && !file.reserve(reportBytes(a_b, sigma, max_step, x, true))) {
    if (reason) *reason = files::lastErrorText();
    file.abandon();
    return ReportWrite::kWriteError;
  }
  file.expect(reportBytes(a_b, sigma, max_step, x, false));
  writeReportHead(file, a_b, sigma, max_step);
  return finishReport(file, x, reason);
}

ReportWrite finishReport(numtext::TextFileReplacement& file, TMatrix<double>& x,
                         std::string* reason) {
  writeSolution(file, x);
  // A report that did not reach the disk must never look written.
  if (!file.close()) {
    if (reason) *reason = files::lastErrorText();
    return file.refused() ? ReportWrite::kCannotCreate : ReportWrite::kWriteError;
  }
  return ReportWrite::kWritten;
}

std::unique_ptr<numtext::TextFileReplacement> beginReportBeside(const std::string& path,
                                                                TMatrix<double>& a_b, double sigma,
                                                                std::int32_t max_step) {
  const int n = a_b.getSizeRow();
  const std::size_t elements =
      static_cast<std::size_t>(n) * static_cast<std::size_t>(a_b.getSizeCol());
  if (n < 1 || a_b.getSizeCol() <= n || elements < tmatrix::kParallelWriteElements) return nullptr;
  // Only a regular file, or none, is written before its solution is known.
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(path, error).type();
  if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found)
    return nullptr;
  std::unique_ptr<numtext::TextFileReplacement> file = openReport(path, false, nullptr);
  if (file == nullptr || file->direct() || file->inPlace()) return nullptr;
  file->expect(reportLineBytes(sigma, max_step) + shortestMatrixText(a_b) +
               shortestMatrixText(static_cast<std::uint64_t>(n), 1));
  return file;
}

ReportWrite writeReport(const std::string& path, TMatrix<double>& a_b, double sigma,
                        std::int32_t max_step, TMatrix<double>& x, std::string* reason) {
  const std::unique_ptr<numtext::TextFileReplacement> file = openReport(path, false, reason);
  if (file == nullptr) return ReportWrite::kCannotCreate;
  return writeReportTo(*file, a_b, sigma, max_step, x, reason);
}
