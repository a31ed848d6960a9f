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

// The standard output as the batch run writes it: the first write that
// fails is kept with its reason, and nothing is written after it.
class WatchedOutput final : public numtext::ByteSink {
 public:
  explicit WatchedOutput(numtext::ByteSink& device) : device_(device) {}
  bool write(const char* p, std::size_t n) override {
    return !failed_ && watch(device_.write(p, n));
  }
  const char* lineEnd() const override { return device_.lineEnd(); }
  bool writeAsciiLines(const char* p, std::size_t n) override {
    return !failed_ && watch(device_.writeAsciiLines(p, n));
  }
  bool writeAsciiParts(const files::Bytes* parts, std::size_t count) override {
    return !failed_ && watch(device_.writeAsciiParts(parts, count));
  }

  bool failed() const { return failed_; }
  bool pipeClosed() const { return pipe_closed_; }
  const std::string& reason() const { return reason_; }

 private:
  bool watch(bool ok) {
    if (!ok) {
      failed_ = true;
      pipe_closed_ = files::lastErrorIsClosedPipe();
      reason_ = files::lastErrorText();
    }
    return ok;
  }

  numtext::ByteSink& device_;
  bool failed_ = false;
  bool pipe_closed_ = false;
  std::string reason_;
};

// The figures of every tested norm, on standard error and in a CSV file.
class NormFigures {
 public:
  NormFigures(bool monitor, const std::string& history) : monitor_(monitor), path_(history) {}
  ~NormFigures() {
    if (file_ != files::kNoFile) files::close(file_);
  }

  // Opens the history (the standard output when `standard_output`) before
  // the data is read; false (with `message`) when it cannot be written.
  bool open(bool standard_output, std::string& message) {
    if (path_.empty()) return true;
    if (standard_output) {
      shown_ = "standard output";
      file_ = files::openStandardOutput();
    } else {
      shown_ = shownArgument(path_);
      created_ = !files::identify(path_).exists;
      file_ = files::openForWriting(path_, regular_);
    }
    if (file_ == files::kNoFile) {
      message = shown_ + ": cannot write the history: " + files::lastErrorText();
      return false;
    }
    text_ = "step,residual\n";
    return true;
  }

  // Closes the history when the run ends before the solve, removing the
  // file when this run made it.
  void drop() {
    if (file_ == files::kNoFile) return;
    files::close(file_);
    file_ = files::kNoFile;
    if (created_) files::removeFile(path_);
  }

  bool pipeClosed() const { return pipe_closed_; }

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
    if (good_ && regular_ && !files::cutHere(file_)) fail();
    if (!files::close(file_) && good_) fail();
    file_ = files::kNoFile;
    if (good_) return true;
    message = shown_ + ": cannot write the history: " + reason_;
    return false;
  }

 private:
  void flushText() {
    if (good_ && !files::writeAll(file_, text_.data(), text_.size())) fail();
    text_.clear();
  }

  // The first failure and its reason, taken when it happens.
  void fail() {
    good_ = false;
    pipe_closed_ = files::lastErrorIsClosedPipe();
    reason_ = files::lastErrorText();
  }

  bool monitor_;
  std::string path_;
  std::string shown_;  // the name in messages
  files::Handle file_ = files::kNoFile;
  bool regular_ = false;
  bool created_ = false;  // missing before this run opened it
  std::string text_;
  bool good_ = true;
  bool pipe_closed_ = false;
  std::string reason_;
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

constexpr char kStandardOutput[] = "standard output";

// A usage error found once the options were read; its status.
int usageError(const std::string& text) {
  console::writeError("fullrel3: " + text + "\nTry 'fullrel3 --help'.\n");
  return kUsage;
}

// Whether an output's path is the standard output: "-", a name of its
// descriptor, or the regular file it is.
bool namesStandardOutput(const std::string& path, const files::Identity& id,
                         const files::Identity& output) {
  return path == "-" || files::descriptorNamedBy(path) == 1 ||
         (id.exists && !id.device && id == output);
}

// Two paths that name one file, which two writers would spoil; a device
// such as /dev/null takes any number.
bool clash(const files::Identity& a, const files::Identity& b) { return a == b && !a.device; }

// Where the report and the history go, decided before anything is read.
struct Outputs {
  bool report_to_output = false;  // the report is the standard output
  bool history_to_output = false;
  bool yields() const { return report_to_output || history_to_output; }
};

// Checks the output paths against the data file, each other and the
// standard output: 0, or the status of the usage error it said.
int checkOutputs(const BatchSettings& s, Outputs& o) {
  const files::Identity output = files::identifyOpen(1);
  const files::Identity data = s.file == "-" ? files::identifyOpen(0) : files::identify(s.file);
  const bool history = !s.history.empty();
  files::Identity report_id, history_id;
  if (s.write_report) {
    report_id = files::identify(s.report);
    o.report_to_output = namesStandardOutput(s.report, report_id, output);
  }
  if (history) {
    history_id = files::identify(s.history);
    o.history_to_output = namesStandardOutput(s.history, history_id, output);
  }
  if (o.report_to_output && o.history_to_output)
    return usageError("--report and --history both name standard output");
  if (o.yields() && s.output == BatchSettings::Output::kJson)
    return usageError(std::string(o.report_to_output ? "--report" : "--history") +
                      " names standard output, which --json takes");
  const bool report_file = s.write_report && !o.report_to_output;
  const bool history_file = history && !o.history_to_output;
  if (report_file && data.exists && clash(report_id, data))
    return usageError("--report: '" + shownArgument(s.report) + "' is the data file");
  if (history_file && data.exists && clash(history_id, data))
    return usageError("--history: '" + shownArgument(s.history) + "' is the data file");
  if (report_file && history_file && clash(report_id, history_id))
    return usageError("--history: '" + shownArgument(s.history) + "' is the report too");
  return 0;
}

// The messages of failed writes, said at the end; those of a closed pipe
// only when the run does not end by it.
class Faults {
 public:
  void add(const std::string& text, bool pipe_closed) {
    (pipe_closed ? closed_ : other_) += "fullrel3: " + text + "\n";
    pipe_closed_ = pipe_closed_ || pipe_closed;
    any_ = true;
  }
  bool any() const { return any_; }
  void say() const {
    if (!other_.empty()) console::writeError(other_);
    // A reader that went away ends the run as it ends a Unix tool, once the
    // files it was asked for are written.
    if (pipe_closed_) console::endAsClosedPipe();
    if (!closed_.empty()) console::writeError(closed_);
  }

 private:
  std::string other_, closed_;
  bool pipe_closed_ = false;
  bool any_ = false;
};

// The run once the console is started; `out` is where the solve screen's
// text goes, `json` the JSON object's stream (null unless --json), both on
// `printed`.
int run(const BatchSettings& s, numtext::TextOut& out, numtext::TextOut* json,
        const WatchedOutput& printed) {
  // The outputs first: a path that cannot be written fails before the load.
  Outputs o;
  if (const int status = checkOutputs(s, o)) return status;
  const std::string report_name = o.report_to_output ? kStandardOutput : shownArgument(s.report);
  std::unique_ptr<numtext::TextFileReplacement> report;
  if (s.write_report) {
    std::string reason;
    report = openReport(s.report, o.report_to_output, &reason);
    if (report == nullptr) {
      console::writeError("fullrel3: " + report_name + ": cannot create the report: " + reason +
                          "\n");
      return kWriteFailed;
    }
  }
  NormFigures figures(s.monitor, s.history);
  {
    std::string message;
    if (!figures.open(o.history_to_output, message)) {
      console::writeError("fullrel3: " + message + "\n");
      return kWriteFailed;
    }
  }
  // A file on the standard output takes the place of the printed output:
  // what is left of it (a failed solve's lines) goes to standard error.
  if (o.yields()) out.setSink(&console::errorSink());

  const bool from_input = s.file == "-";
  const std::string name = from_input ? "(standard input)" : shownArgument(s.file);
  TMatrix<double> a_b;
  {
    // On the heap: its buffer would take a large part of a small stack.
    const auto in = std::make_unique<numtext::TextFileIn>();
    if (from_input) {
      in->openStandardInput();
    } else if (!in->open(s.file)) {
      console::writeError("fullrel3: " + name + ": " + files::lastErrorText() + "\n");
      figures.drop();
      return kBadData;
    }
    const StrictRead read = readSystemStrictly(*in, name, a_b, in->fileBytes());
    if (read.outcome != StrictRead::Outcome::kLoaded) {
      figures.drop();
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

  fullrel3::SolveObserver observer;
  if (figures.wanted())
    observer = [&](std::int32_t step, extended::Extended norm) {
      figures.add(step, static_cast<double>(norm));
    };

  const bool screen = s.output == BatchSettings::Output::kScreen && !o.yields();
  if (screen) writeReportHead(out, a_b, s.sigma, s.max_step);
  SolveResult result = fullrel3::solveAugmented(a_b, s.sigma, s.max_step, observer);
  Faults faults;
  {
    std::string message;
    if (!figures.finish(message)) faults.add(message, figures.pipeClosed());
  }

  if (json != nullptr) {
    *json << solveJson(a_b.getSizeRow(), s.sigma, s.max_step, result);
    json->flush();
  } else if (!o.yields() || !solved(result.status)) {
    writeSolveEnd(out, result, s.max_step);
    if (solved(result.status) && !o.yields()) writeSolution(out, result.x);
  }
  out.flush();
  int status = exitStatus(result.status);
  if (report != nullptr && solved(result.status)) {
    std::string reason;
    const ReportWrite w = writeReportTo(*report, a_b, s.sigma, s.max_step, result.x, &reason);
    const bool pipe_closed = files::lastErrorIsClosedPipe();
    if (w != ReportWrite::kWritten)
      faults.add(report_name +
                     (w == ReportWrite::kCannotCreate ? ": cannot create the report: "
                                                      : ": cannot write the report: ") +
                     reason,
                 pipe_closed);
  }
  report.reset();  // a report not written leaves the old one as it was
  if (printed.failed())
    faults.add(std::string(kStandardOutput) + ": " + printed.reason(), printed.pipeClosed());
  if (faults.any()) status = kWriteFailed;
  faults.say();
  return status;
}

}  // namespace

int runBatch(const BatchSettings& s) {
  console::startBatch();
  if (s.threads > 0) parallel::setParallelThreads(s.threads);
  numtext::TextOut& out = numtext::standardOutput();
  out.setShowpoint(true);
  static WatchedOutput printed(console::outputSink());
  out.setSink(&printed);
  // With --json standard output holds the object alone: the library's lines
  // (out of memory, say) go to standard error.
  std::unique_ptr<numtext::TextOut> json;
  if (s.output == BatchSettings::Output::kJson) {
    json = std::make_unique<numtext::TextOut>(&printed);
    out.setSink(&console::errorSink());
  }
  try {
    return run(s, out, json.get(), printed);
  } catch (const std::bad_alloc&) {
    out << tmatrix::kOutOfMemory.c_str() << numtext::endl;
    return kNoSolution;
  }
}
