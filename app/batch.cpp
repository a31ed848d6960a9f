#include "app/batch.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "app/load.h"
#include "app/screen.h"
#include "app/shown.h"
#include "console/console.h"
#include "files/files.h"
#include "matrix/matrix6.h"
#include "numtext/textstream.h"
#include "parallel/workers.h"
#include "relax/entries.h"

namespace {

using fullrel3::SolveResult;
using fullrel3::SolveStatus;

// The shortest text that reads back as x; integral values keep a ".0" so
// that every JSON reader takes them as floating point (and -0.0 keeps its
// sign).
void appendNumber(std::string& out, double x) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  (void)ec;
  out.append(buf, end);
  if (std::memchr(buf, '.', static_cast<std::size_t>(end - buf)) == nullptr &&
      std::memchr(buf, 'e', static_cast<std::size_t>(end - buf)) == nullptr)
    out += ".0";
}

int exitStatus(SolveStatus s) {
  switch (s) {
    case SolveStatus::kConverged:
      return kConverged;
    case SolveStatus::kStepLimit:
      return kStepLimit;
    default:
      return kNoSolution;
  }
}

// The figures of every tested norm, on standard error and in a CSV file.
class NormFigures {
 public:
  NormFigures(bool monitor, const std::string& history) : monitor_(monitor), path_(history) {}
  ~NormFigures() {
    if (file_ != files::kNoFile) files::close(file_);
  }

  // Opens the history; false (with `message`) when it cannot be written.
  bool open(std::string& message) {
    if (path_.empty()) return true;
    file_ = files::openForWriting(path_, regular_);
    if (file_ == files::kNoFile) {
      message = shownArgument(path_) + ": cannot write the history: " + files::lastErrorText();
      return false;
    }
    text_ = "step,residual\n";
    return true;
  }

  bool wanted() const { return monitor_ || file_ != files::kNoFile; }

  void add(std::int32_t step, double norm) {
    char buf[64];
    char* p = std::to_chars(buf, buf + 16, step).ptr;
    const std::size_t head = static_cast<std::size_t>(p - buf);
    *p++ = ',';
    p = std::to_chars(p, buf + sizeof buf, norm).ptr;
    *p++ = '\n';
    if (monitor_) {
      std::string line = "step ";
      line.append(buf, head);
      line += " residual ";
      line.append(buf + head + 1, p);
      console::writeError(line);
    }
    if (file_ != files::kNoFile) {
      text_.append(buf, p);
      if (text_.size() >= (1u << 16)) flushText();
    }
  }

  // Writes what is left and cuts the file there; false (with `message`)
  // when the history could not be written.
  bool finish(std::string& message) {
    if (file_ == files::kNoFile) return true;
    flushText();
    // A regular file is cut where the new text ends; a pipe or a device has
    // no end to cut.
    const bool ok = good_ && (!regular_ || files::cutHere(file_));
    const bool closed = files::close(file_);
    file_ = files::kNoFile;
    if (ok && closed) return true;
    message = shownArgument(path_) + ": cannot write the history: " + files::lastErrorText();
    return false;
  }

 private:
  void flushText() {
    if (good_ && !files::writeAll(file_, text_.data(), text_.size())) good_ = false;
    text_.clear();
  }

  bool monitor_;
  std::string path_;
  files::Handle file_ = files::kNoFile;
  bool regular_ = false;
  std::string text_;
  bool good_ = true;
};

}  // namespace

std::string solveJson(int order, double sigma, std::int32_t max_step, const SolveResult& result) {
  std::string j = "{\"order\":" + std::to_string(order) + ",\"tolerance\":";
  appendNumber(j, sigma);
  j += ",\"max_steps\":" + std::to_string(max_step) + ",\"status\":\"";
  j += fullrel3::to_string(result.status);
  j += "\"";
  if (result.status == SolveStatus::kZeroDiagonal) j += ",\"row\":" + std::to_string(result.row);
  j += ",\"steps\":" + std::to_string(result.steps) + ",\"residual\":";
  appendNumber(j, result.residual);
  if (solved(result.status)) {
    const int rows = result.x.getSizeRow();
    const double* x = result.x.elements();
    j += ",\"solution\":[";
    j.reserve(j.size() + static_cast<std::size_t>(rows) * 26 + 4);
    for (int i = 0; i < rows; ++i) {
      if (i > 0) j += ',';
      appendNumber(j, x[i]);
    }
    j += "]";
  }
  j += "}\n";
  return j;
}

namespace {

// The run once the console is started; `out` is where the solve screen's
// text goes, `json` the JSON object's stream (null unless --json).
int run(const BatchSettings& s, numtext::TextOut& out, numtext::TextOut* json) {
  const bool from_input = s.file == "-";
  const std::string name = from_input ? "(standard input)" : shownArgument(s.file);
  TMatrix<double> a_b;
  {
    numtext::TextFileIn in;
    if (from_input) {
      in.openStandardInput();
    } else if (!in.open(s.file)) {
      console::writeError("fullrel3: " + name + ": " + files::lastErrorText() + "\n");
      return kBadData;
    }
    const StrictRead read = readSystemStrictly(in, name, a_b, in.fileBytes());
    if (read.outcome != StrictRead::Outcome::kLoaded) {
      if (!read.message.empty()) console::writeError("fullrel3: " + read.message + "\n");
      if (read.outcome == StrictRead::Outcome::kBadData) return kBadData;
      if (json != nullptr) {
        SolveResult none{};
        none.status = SolveStatus::kOutOfMemory;
        *json << solveJson(read.order, s.sigma, s.max_step, none);
        json->flush();
      }
      return kNoSolution;
    }
  }

  NormFigures figures(s.monitor, s.history);
  std::string history_message;
  bool figures_ok = figures.open(history_message);
  fullrel3::SolveObserver observer;
  if (figures.wanted())
    observer = [&](std::int32_t step, extended::Extended norm) {
      figures.add(step, static_cast<double>(norm));
    };

  if (s.output == BatchSettings::Output::kScreen) writeReportHead(out, a_b, s.sigma, s.max_step);
  SolveResult result = fullrel3::solveAugmented(a_b, s.sigma, s.max_step, observer);
  if (!figures.finish(history_message)) figures_ok = false;

  if (json != nullptr) {
    *json << solveJson(a_b.getSizeRow(), s.sigma, s.max_step, result);
    json->flush();
  } else {
    writeSolveEnd(out, result, s.max_step);
    if (solved(result.status)) writeSolution(out, result.x);
  }
  out.flush();
  int status = exitStatus(result.status);
  if (!figures_ok) {
    console::writeError("fullrel3: " + history_message + "\n");
    status = kWriteFailed;
  }
  if (solved(result.status) && s.write_report) {
    std::string reason;
    const ReportWrite w = writeReport(s.report, a_b, s.sigma, s.max_step, result.x, &reason);
    if (w != ReportWrite::kWritten) {
      console::writeError("fullrel3: " + shownArgument(s.report) +
                          (w == ReportWrite::kCannotCreate ? ": cannot create the report: "
                                                           : ": cannot write the report: ") +
                          reason + "\n");
      status = kWriteFailed;
    }
  }
  const numtext::TextOut& printed = json != nullptr ? *json : out;
  if (printed.fail()) {
    console::writeError("fullrel3: standard output: write error\n");
    status = kWriteFailed;
  }
  return status;
}

}  // namespace

int runBatch(const BatchSettings& s) {
  console::startBatch();
  if (s.threads > 0) parallel::setParallelThreads(s.threads);
  numtext::TextOut& out = numtext::standardOutput();
  out.setShowpoint(true);
  // With --json standard output holds the object alone: the library's lines
  // (out of memory, say) go to standard error.
  std::unique_ptr<numtext::TextOut> json;
  if (s.output == BatchSettings::Output::kJson) {
    json = std::make_unique<numtext::TextOut>(&console::outputSink());
    out.setSink(&console::errorSink());
  }
  try {
    return run(s, out, json.get());
  } catch (const std::bad_alloc&) {
    out << tmatrix::kOutOfMemory.c_str() << numtext::endl;
    return kNoSolution;
  }
}
