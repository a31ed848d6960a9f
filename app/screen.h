// What the solve command (key 4) shows and the report holds: the solve
// screen and result.txt, shared by the menu and the batch mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "matrix/matrix6.h"
#include "numtext/textstream.h"
#include "relax/relax.h"

// Whether a solve gave a solution to show (the tolerance or the limit ended
// it).
inline bool solved(fullrel3::SolveStatus status) {
  return status == fullrel3::SolveStatus::kConverged || status == fullrel3::SolveStatus::kStepLimit;
}

// The titles, the augmented matrix and the two settings, as the solve screen
// and the report begin.
void writeReportHead(numtext::TextOut& s, TMatrix<double>& a_b, double sigma,
                     std::int32_t max_step);

// The lines that end a solve on the screen: the step-count line, then the
// not-reached line when the limit ended the loop; or the zero-diagonal line;
// or the step-count line and the divergence line. Nothing when memory was
// refused: the library's out-of-memory line is the message.
void writeSolveEnd(numtext::TextOut& out, const fullrel3::SolveResult& result,
                   std::int32_t max_step);

// The solution title and the elements of x, one per line.
void writeSolution(numtext::TextOut& s, TMatrix<double>& x);
// The same for the n values of a vector (a sparse solve's x).
void writeSolution(numtext::TextOut& s, const double* x, std::size_t n);

// How writing the report went.
enum class ReportWrite { kWritten, kCannotCreate, kWriteError };

// The report's file at `path` (or the standard output), opened
// (files::beginReplacement) and not yet written; null, with the system's
// text in `reason`, when it cannot be created.
std::unique_ptr<numtext::TextFileReplacement> openReport(const std::string& path,
                                                         bool standard_output, std::string* reason);

// Writes the report into `file` (from openReport) and puts it in place.
ReportWrite writeReportTo(numtext::TextFileReplacement& file, TMatrix<double>& a_b, double sigma,
                          std::int32_t max_step, TMatrix<double>& x, std::string* reason);

// Ends the report in `file` whose head is written: the solution, then the
// file put in place (as writeReportTo ends).
ReportWrite finishReport(numtext::TextFileReplacement& file, TMatrix<double>& x,
                         std::string* reason);

// The report of a large system begun before its solve, beside its screen:
// the new file at `path` where it is one (a new file beside the old one or
// in place of none; never a device, a standard stream, or an old file
// written over in place, whose reports wait for the solution). Null
// otherwise: the report is then written after the solve by writeReport.
std::unique_ptr<numtext::TextFileReplacement> beginReportBeside(const std::string& path,
                                                                TMatrix<double>& a_b, double sigma,
                                                                std::int32_t max_step);

// The solve screen's head on `screen` and the report's head in `file` (from
// beginReportBeside), [A | b] formatted for both in one pass.
void writeReportHeadTwice(numtext::TextOut& screen, numtext::TextFileReplacement& file,
                          TMatrix<double>& a_b, double sigma, std::int32_t max_step);

// Writes the report to `path` (a name for the file system), taking the
// place of the old file only once complete: a failed write, or an end in the
// middle, leaves the old report as it was. On failure `reason` gets the
// system's text.
ReportWrite writeReport(const std::string& path, TMatrix<double>& a_b, double sigma,
                        std::int32_t max_step, TMatrix<double>& x, std::string* reason = nullptr);
