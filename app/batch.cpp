#include "app/batch.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/load.h"
#include "app/screen.h"
#include "app/shown.h"
#include "app/sparse.h"
#include "console/console.h"
#include "encoding/utf8.h"
#include "files/files.h"
#include "matrix/errorsink.h"
#include "matrix/matrix6.h"
#include "matrixmarket/matrixmarket.h"
#include "numtext/textstream.h"
#include "parallel/workers.h"
#include "relax/entries.h"
#include "relax/sparse_steps.h"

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

// A norm, or null where there is none (or it left the double range).
void appendNorm(std::string& out, std::optional<double> norm) {
  if (norm && std::isfinite(*norm))
    appendNumber(out, *norm);
  else
    out += "null";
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

std::string jsonString(std::string_view text) {
  std::string j = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u == '"' || u == '\\') {
      j += '\\';
      j += text[i++];
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      j += "\\u00";
      j += kHex[u >> 4];
      j += kHex[u & 15];
      ++i;
    } else {
      const encoding::Utf8Char c = encoding::decodeUtf8(text.data() + i, text.size() - i);
      if (c.status == encoding::Utf8Char::kComplete) {
        j.append(text, i, c.length);
        i += c.length;
      } else {
        j += "\\ufffd";
        ++i;
      }
    }
  }
  j += '"';
  return j;
}

namespace {

// normTested for a dense or a sparse result.
template <class Result>
bool testedNorm(const Result& result) {
  switch (result.status) {
    case SolveStatus::kConverged:
    case SolveStatus::kStopped:
      return true;
    case SolveStatus::kDiverged:
      return result.by_divtol || result.steps >= 1;
    case SolveStatus::kStepLimit:
      return result.steps >= 1;
    default:
      return false;
  }
}

// The JSON object of a dense or a sparse solve after `head` (the order, and
// the nonzeros of a sparse matrix), its solution the n values at x.
template <class Result>
std::string solveObject(std::string j, double sigma, std::int32_t max_step, const Result& result,
                        const double* x, std::size_t n, std::optional<double> residual,
                        const std::vector<std::string>& errors, std::string_view controls) {
  j += ",\"tolerance\":";
  appendNumber(j, sigma);
  j += ",\"max_steps\":" + std::to_string(max_step);
  j += controls;
  j += ",\"status\":\"";
  j += fullrel3::to_string(result.status);
  j += "\"";
  if (result.status == SolveStatus::kZeroDiagonal) j += ",\"row\":" + std::to_string(result.row);
  if (result.by_divtol) j += ",\"by_divtol\":true";
  j += ",\"steps\":" + std::to_string(result.steps);
  // Without a tested norm no step was made: neither norm is one of the
  // iteration's.
  const bool tested = testedNorm(result);
  j += ",\"residual\":";
  appendNorm(j, tested ? residual : std::nullopt);
  j += ",\"tested_residual\":";
  appendNorm(j, tested ? std::optional<double>(result.residual) : std::nullopt);
  if (solved(result.status)) {
    j += ",\"solution\":[";
    j.reserve(j.size() + n * 26 + 4);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) j += ',';
      appendNumber(j, x[i]);
    }
    j += "]";
  }
  if (!errors.empty()) {
    j += ",\"errors\":[";
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i > 0) j += ',';
      j += jsonString(errors[i]);
    }
    j += "]";
  }
  j += "}\n";
  return j;
}

}  // namespace

bool normTested(const SolveResult& result) { return testedNorm(result); }

std::string solveJson(int order, double sigma, std::int32_t max_step, const SolveResult& result,
                      std::optional<double> residual, const std::vector<std::string>& errors,
                      std::string_view controls) {
  return solveObject("{\"order\":" + std::to_string(order), sigma, max_step, result,
                     result.x.elements(), static_cast<std::size_t>(result.x.getSizeRow()), residual,
                     errors, controls);
}

std::string controlsJson(const BatchSettings& s) {
  std::string j;
  auto add = [&](const char* name, const std::optional<double>& v) {
    if (!v) return;
    j += ",\"";
    j += name;
    j += "\":";
    appendNumber(j, *v);
  };
  add("rtol", s.rtol);
  add("divtol", s.divtol);
  add("omega", s.omega);
  if (!s.x0.empty()) j += ",\"x0\":" + jsonString(s.x0);
  return j;
}

namespace {

void writeJson(numtext::TextOut& json, const std::string& object) {
  json << object;
  json.flush();
}

// The object of a data file that holds no system: the file as given, the
// place of the fault (null for a fault of the whole file) and what is
// wrong.
std::string dataErrorJson(const std::string& file, std::uint64_t line, std::uint64_t column,
                          const std::string& message) {
  const auto place = [](std::uint64_t n) { return n == 0 ? "null" : std::to_string(n); };
  return "{\"status\":\"data-error\",\"file\":" + jsonString(file) + ",\"line\":" + place(line) +
         ",\"column\":" + place(column) + ",\"message\":" + jsonString(message) + "}\n";
}

// The object of outputs refused before the load: nothing was solved.
std::string outputErrorJson(const std::vector<std::string>& errors) {
  std::string j = "{\"status\":\"output-error\",\"errors\":[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) j += ',';
    j += jsonString(errors[i]);
  }
  return j + "]}\n";
}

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
  bool solution_to_output = false;
  bool yields() const { return report_to_output || history_to_output || solution_to_output; }
};

// Checks the output paths against the data file, each other and the
// standard output: 0, or the status of the usage error it said.
int checkOutputs(const BatchSettings& s, Outputs& o) {
  const files::Identity output = files::identifyOpen(1);
  const files::Identity data = s.file == "-" ? files::identifyOpen(0) : files::identify(s.file);
  const bool history = !s.history.empty();
  const bool solution = !s.solution.empty();
  files::Identity report_id, history_id, solution_id;
  if (s.write_report) {
    report_id = files::identify(s.report);
    o.report_to_output = namesStandardOutput(s.report, report_id, output);
  }
  if (history) {
    history_id = files::identify(s.history);
    o.history_to_output = namesStandardOutput(s.history, history_id, output);
  }
  if (solution) {
    solution_id = files::identify(s.solution);
    o.solution_to_output = namesStandardOutput(s.solution, solution_id, output);
  }
  if (o.report_to_output && o.history_to_output)
    return usageError("--report and --history both name standard output");
  if (o.solution_to_output && (o.report_to_output || o.history_to_output))
    return usageError(std::string("--solution and ") +
                      (o.report_to_output ? "--report" : "--history") +
                      " both name standard output");
  if (o.yields() && s.output == BatchSettings::Output::kJson)
    return usageError(std::string(o.report_to_output    ? "--report"
                                  : o.history_to_output ? "--history"
                                                        : "--solution") +
                      " names standard output, which --json takes");
  const bool report_file = s.write_report && !o.report_to_output;
  const bool history_file = history && !o.history_to_output;
  if (report_file && data.exists && clash(report_id, data))
    return usageError("--report: '" + shownArgument(s.report) + "' is the data file");
  if (history_file && data.exists && clash(history_id, data))
    return usageError("--history: '" + shownArgument(s.history) + "' is the data file");
  if (report_file && history_file && clash(report_id, history_id))
    return usageError("--history: '" + shownArgument(s.history) + "' is the report too");
  const bool solution_file = solution && !o.solution_to_output;
  if (solution_file && data.exists && clash(solution_id, data))
    return usageError("--solution: '" + shownArgument(s.solution) + "' is the data file");
  if (solution_file && report_file && clash(solution_id, report_id))
    return usageError("--solution: '" + shownArgument(s.solution) + "' is the report too");
  if (solution_file && history_file && clash(solution_id, history_id))
    return usageError("--solution: '" + shownArgument(s.solution) + "' is the history too");
  // The other files read: an output written over one would spoil it.
  const struct {
    const std::string& path;
    const char* what;
  } inputs[] = {{s.rhs, "the right-hand side (--rhs)"},
                {s.x0, "the starting approximation (--x0)"}};
  const struct {
    bool written;
    const char* option;
    const std::string& path;
    const files::Identity& id;
  } outputs[] = {{report_file, "--report", s.report, report_id},
                 {history_file, "--history", s.history, history_id},
                 {solution_file, "--solution", s.solution, solution_id}};
  for (const auto& in : inputs) {
    if (in.path.empty()) continue;
    const files::Identity id = files::identify(in.path);
    if (!id.exists) continue;
    for (const auto& out : outputs)
      if (out.written && clash(out.id, id))
        return usageError(std::string(out.option) + ": '" + shownArgument(out.path) + "' is " +
                          in.what);
  }
  return 0;
}

// The outputs that failed as they were written, said at the end: those of a
// closed pipe only when the run does not end by it.
class Faults {
 public:
  void add(const std::string& text, bool pipe_closed) {
    errors_.push_back(text);
    closed_.push_back(pipe_closed);
  }
  bool any() const { return !errors_.empty(); }
  // Each as its line names it, for the JSON object.
  const std::vector<std::string>& errors() const { return errors_; }
  void say() const {
    bool pipe_closed = false;
    for (std::size_t i = 0; i < errors_.size(); ++i) {
      if (closed_[i])
        pipe_closed = true;
      else
        console::writeError("fullrel3: " + errors_[i] + "\n");
    }
    if (!pipe_closed) return;
    // A reader that went away ends the run as it ends a Unix tool, once the
    // files it was asked for are written.
    console::endAsClosedPipe();
    for (std::size_t i = 0; i < errors_.size(); ++i)
      if (closed_[i]) console::writeError("fullrel3: " + errors_[i] + "\n");
  }

 private:
  std::vector<std::string> errors_;
  std::vector<bool> closed_;
};

// The starting approximation of --x0 for a system of order n: a Matrix
// Market n x 1 file (its banner begins with '%', which no number does), or n
// numbers read strictly. kConverged (0) when `x0` holds it, else kBadData
// with its line written (and, given `json`, the data-error object).
int readStart(const std::string& path, std::size_t n, std::vector<double>& x0,
              numtext::TextOut* json) {
  const bool from_input = path == "-";
  const std::string name = from_input ? "(standard input)" : shownArgument(path);
  auto refuse = [&](const std::string& message, std::uint64_t line, std::uint64_t column,
                    const std::string& text) {
    console::writeError("fullrel3: " + message + "\n");
    if (json != nullptr) writeJson(*json, dataErrorJson(path, line, column, text));
    return kBadData;
  };
  // On the heap: its buffer would take a large part of a small stack.
  const auto in = std::make_unique<numtext::TextFileIn>();
  if (from_input)
    in->openStandardInput();
  else if (!in->open(path)) {
    const std::string reason = files::lastErrorText();
    return refuse(name + ": " + reason, 0, 0, reason);
  }
  if (in->peek() == '%') {
    std::string text;
    for (int c; (c = in->peek()) != -1; in->bump()) text.push_back(static_cast<char>(c));
    if (in->bad()) {
      const std::string reason = "read error: " + files::lastErrorText();
      return refuse(name + ": " + reason, 0, 0, reason);
    }
    std::istringstream stream(std::move(text));
    auto read = fullrel3::readMatrixMarketVector(stream, name, static_cast<std::int64_t>(n));
    if (!read) {
      const fullrel3::MatrixMarketError& e = read.error;
      return refuse(e.text(), static_cast<std::uint64_t>(e.line),
                    static_cast<std::uint64_t>(e.column), e.message);
    }
    x0 = std::move(*read.value);
    return kConverged;
  }
  const StrictRead read = readNumbersStrictly(*in, name, x0, n);
  if (read.outcome == StrictRead::Outcome::kLoaded) return kConverged;
  return refuse(read.message, read.line, read.column, read.text);
}

// The solver's settings of the command line, x0 and the figures' observer.
fullrel3::SolveSettings solveSettings(const BatchSettings& s, const std::vector<double>& x0,
                                      NormFigures& figures) {
  fullrel3::SolveSettings settings;
  settings.tolerance = s.sigma;
  settings.max_steps = s.max_step;
  settings.rtol = s.rtol.value_or(0);
  settings.divtol = s.divtol.value_or(0);
  settings.omega = s.omega.value_or(1);
  settings.x0 = x0;
  if (figures.wanted())
    // Numbered from 0: the norm of step k is that of the approximation
    // after k corrections, step 0 the starting one's.
    settings.observer = [&figures](std::int32_t step, extended::Extended norm) {
      figures.add(step - 1, static_cast<double>(norm));
      return fullrel3::SolveAnswer::kGoOn;
    };
  return settings;
}

// The line of a stop by --divtol.
void sayDivtol(const BatchSettings& s, std::int32_t steps) {
  // The step as --monitor numbers it: the norm after `steps` corrections.
  char divtol[32];
  *std::to_chars(divtol, divtol + sizeof divtol - 1, *s.divtol).ptr = '\0';
  console::writeError("fullrel3: diverged: the residual norm of step " + std::to_string(steps) +
                      " is above " + divtol + " times the first (--divtol)\n");
}

// Writes x to --solution's file, if one was opened; a failure goes to
// `faults`.
void writeSolutionAsked(const std::string& name, SolutionFile& file, const double* x, std::size_t n,
                        SolveStatus status, std::int32_t steps, Faults& faults) {
  if (!file.isOpen()) return;
  std::string reason;
  if (!file.write(x, n, solutionComment(status, steps), reason))
    faults.add(name + ": cannot write the solution: " + reason, files::lastErrorIsClosedPipe());
}

// The run of a Matrix Market matrix, `in` at its first byte, once the
// outputs are settled (it has no report): A, b from --rhs and x0 read, the
// solve, what --quiet prints or the JSON object with "nonzeros", and the
// solution file.
int runMatrixMarket(const BatchSettings& s, numtext::TextIn& in, const std::string& name,
                    numtext::TextOut& out, numtext::TextOut* json, const WatchedOutput& printed,
                    NormFigures& figures, const Outputs& o, SolutionFile& solution,
                    const std::string& solution_name) {
  SparseSystem system =
      readSparseSystem(in, name, s.rhs, s.rhs == "-" ? "(standard input)" : shownArgument(s.rhs));
  if (!system.a) {
    figures.drop();
    console::writeError("fullrel3: " + system.message + "\n");
    if (json != nullptr)
      writeJson(*json, dataErrorJson(system.in_rhs ? s.rhs : s.file,
                                     static_cast<std::uint64_t>(system.line),
                                     static_cast<std::uint64_t>(system.column), system.text));
    return kBadData;
  }
  const fullrel3::SparseMatrix& a = *system.a;
  const auto n = static_cast<std::size_t>(a.order());
  std::vector<double> x0;
  if (!s.x0.empty()) {
    if (const int read = readStart(s.x0, n, x0, json)) {
      figures.drop();
      return read;
    }
  }
  const fullrel3::SparseSolveResult result =
      fullrel3::solveFullRelaxation(a, system.b, solveSettings(s, x0, figures));
  Faults faults;
  {
    std::string message;
    if (!figures.finish(message)) faults.add(message, figures.pipeClosed());
  }
  if (result.by_divtol) sayDivtol(s, result.steps);
  if (json == nullptr && (!o.yields() || !solved(result.status))) {
    SolveResult ending{};  // the lines of a dense solve's end
    ending.status = result.status;
    ending.steps = result.steps;
    ending.row = result.row;
    ending.residual = result.residual;
    ending.by_divtol = result.by_divtol;
    writeSolveEnd(out, ending, s.max_step);
    if (result.status == SolveStatus::kOutOfMemory)
      out << tmatrix::kOutOfMemory.c_str() << numtext::endl;
    if (solved(result.status) && !o.yields()) writeSolution(out, result.x.data(), result.x.size());
  }
  out.flush();
  int status = exitStatus(result.status);
  if (solved(result.status))
    writeSolutionAsked(solution_name, solution, result.x.data(), result.x.size(), result.status,
                       result.steps, faults);
  if (json != nullptr) {
    std::optional<double> residual;
    if (solved(result.status) && testedNorm(result))
      residual = static_cast<double>(fullrel3::sparseResidualNorm(a, system.b, result.x));
    writeJson(*json, solveObject("{\"order\":" + std::to_string(n) +
                                     ",\"nonzeros\":" + std::to_string(a.nonzeros()),
                                 s.sigma, s.max_step, result, result.x.data(), result.x.size(),
                                 residual, faults.errors(), controlsJson(s)));
  }
  if (printed.failed())
    faults.add(std::string(kStandardOutput) + ": " + printed.reason(), printed.pipeClosed());
  if (faults.any()) status = kWriteFailed;
  faults.say();
  return status;
}

// The run once the console is started; `out` is where the solve screen's
// text goes, `json` the JSON object's stream (null unless --json), both on
// `printed`; `order` gets the order read.
int run(const BatchSettings& given, numtext::TextOut& out, numtext::TextOut* json,
        const WatchedOutput& printed, int& order) {
  // The data file's first line tells a Matrix Market matrix, which has no
  // report, before the outputs are settled; nothing more is read yet. On the
  // heap: its buffer would take a large part of a small stack.
  const bool from_input = given.file == "-";
  // Standard input is read by one of the files alone.
  if (from_input && (given.rhs == "-" || given.x0 == "-"))
    return usageError(std::string(given.rhs == "-" ? "--rhs" : "--x0") +
                      " and the data file both name standard input");
  if (given.rhs == "-" && given.x0 == "-")
    return usageError("--rhs and --x0 both name standard input");
  const auto in = std::make_unique<numtext::TextFileIn>();
  std::string open_error;
  if (from_input)
    in->openStandardInput();
  else if (!in->open(given.file))
    open_error = files::lastErrorText();
  const bool matrix_market = open_error.empty() && startsMatrixMarket(*in);
  const std::string name = from_input ? "(standard input)" : shownArgument(given.file);
  if (matrix_market && given.rhs.empty())
    return usageError(name + " is a Matrix Market matrix: its right-hand side needs --rhs=FILE");
  if (matrix_market && given.report_given)
    return usageError(
        "--report is the report of a data file; a Matrix Market system writes its solution "
        "with --solution=PATH");
  if (!matrix_market && open_error.empty() && !given.rhs.empty())
    return usageError("--rhs is the right-hand side of a Matrix Market matrix; " + name +
                      " is a data file of [A | b]");
  BatchSettings s = given;
  if (matrix_market) s.write_report = false;

  // The outputs first: a path that cannot be written fails before the load.
  Outputs o;
  if (const int status = checkOutputs(s, o)) return status;
  // A standard output closed at the start is /dev/null holding its place:
  // a file sent there would be lost without a word.
  if (o.yields() && console::outputStartedClosed()) {
    console::writeError(std::string("fullrel3: ") + kStandardOutput +
                        (o.report_to_output    ? ": cannot create the report: "
                         : o.history_to_output ? ": cannot write the history: "
                                               : ": cannot create the solution: ") +
                        std::strerror(EBADF) + "\n");
    return kWriteFailed;
  }
  const std::string report_name = o.report_to_output ? kStandardOutput : shownArgument(s.report);
  const std::string solution_name =
      o.solution_to_output ? kStandardOutput : shownArgument(s.solution);
  std::vector<std::string> errors;  // each output that failed, as its line names it
  NormFigures figures(s.monitor, s.history);
  {
    std::string message;
    if (!figures.open(o.history_to_output, message)) errors.push_back(message);
  }
  std::unique_ptr<numtext::TextFileReplacement> report;
  if (s.write_report) {
    std::string reason;
    report = openReport(s.report, o.report_to_output, &reason);
    if (report == nullptr) errors.push_back(report_name + ": cannot create the report: " + reason);
  }
  SolutionFile solution;
  if (!s.solution.empty()) {
    std::string reason;
    if (!solution.open(s.solution, o.solution_to_output, reason))
      errors.push_back(solution_name + ": cannot create the solution: " + reason);
  }
  if (!errors.empty()) {
    figures.drop();
    for (const std::string& e : errors) console::writeError("fullrel3: " + e + "\n");
    if (json != nullptr) writeJson(*json, outputErrorJson(errors));
    return kWriteFailed;
  }
  // A file on the standard output takes the place of the printed output:
  // what is left of it (a failed solve's lines) goes to standard error.
  if (o.yields()) out.setSink(&console::errorSink());
  if (matrix_market)
    return runMatrixMarket(s, *in, name, out, json, printed, figures, o, solution, solution_name);

  TMatrix<double> a_b;
  {
    if (!open_error.empty()) {
      const std::string reason = open_error;
      console::writeError("fullrel3: " + name + ": " + reason + "\n");
      figures.drop();
      if (json != nullptr) writeJson(*json, dataErrorJson(s.file, 0, 0, reason));
      return kBadData;
    }
    const StrictRead read = readSystemStrictly(*in, name, a_b, in->fileBytes());
    in->close();
    order = read.order;
    if (read.outcome != StrictRead::Outcome::kLoaded) {
      figures.drop();
      if (!read.message.empty()) console::writeError("fullrel3: " + read.message + "\n");
      if (read.outcome == StrictRead::Outcome::kBadData) {
        if (json != nullptr)
          writeJson(*json, dataErrorJson(s.file, read.line, read.column, read.text));
        return kBadData;
      }
      if (json != nullptr) {
        SolveResult none{};
        none.status = SolveStatus::kOutOfMemory;
        *json << solveJson(read.order, s.sigma, s.max_step, none, std::nullopt, {},
                           controlsJson(s));
        json->flush();
      }
      return kNoSolution;
    }
  }

  std::vector<double> x0;
  if (!s.x0.empty()) {
    if (const int read = readStart(s.x0, static_cast<std::size_t>(a_b.getSizeRow()), x0, json)) {
      figures.drop();
      return read;
    }
  }

  const fullrel3::SolveSettings settings = solveSettings(s, x0, figures);

  const bool screen = s.output == BatchSettings::Output::kScreen && !o.yields();
  if (screen) writeReportHead(out, a_b, s.sigma, s.max_step);
  SolveResult result = fullrel3::solveAugmented(a_b, settings);
  Faults faults;
  {
    std::string message;
    if (!figures.finish(message)) faults.add(message, figures.pipeClosed());
  }
  if (result.by_divtol) sayDivtol(s, result.steps);

  // The screen's text comes before the report is written; the JSON object,
  // which names the outputs that failed, after.
  if (json == nullptr && (!o.yields() || !solved(result.status))) {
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
  if (solved(result.status))
    writeSolutionAsked(solution_name, solution, result.x.elements(),
                       static_cast<std::size_t>(result.x.getSizeRow()), result.status, result.steps,
                       faults);
  if (json != nullptr) {
    std::optional<double> residual;
    if (solved(result.status) && normTested(result))
      if (const auto norm = fullrel3::augmentedResidualNorm(a_b, result.x))
        residual = static_cast<double>(*norm);
    writeJson(*json, solveJson(a_b.getSizeRow(), s.sigma, s.max_step, result, residual,
                               faults.errors(), controlsJson(s)));
  }
  if (printed.failed())
    faults.add(std::string(kStandardOutput) + ": " + printed.reason(), printed.pipeClosed());
  if (faults.any()) status = kWriteFailed;
  faults.say();
  return status;
}

}  // namespace

Escaped escapedException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return {kNoSolution, "out of memory"};
  } catch (const std::exception& e) {
    return {kInternalError, std::string("internal error: ") + e.what()};
  } catch (...) {
    return {kInternalError, "internal error: an exception of an unknown type"};
  }
}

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
    // ... in English, as every other line of a --json run.
    tmatrix::setErrorSink([](int number, std::string_view line) {
      if (number == 0) {
        console::writeError("fullrel3: out of memory\n");
      } else {
        console::writeError("fullrel3: ");
        console::writeError(line);
        console::writeError("\n");
      }
    });
  }
  int order = 0;
  try {
    return run(s, out, json.get(), printed, order);
  } catch (...) {
    const Escaped e = escapedException();
    if (json == nullptr && e.status == kNoSolution) {
      // The menu's line for memory refused.
      out << tmatrix::kOutOfMemory.c_str() << numtext::endl;
      return e.status;
    }
    console::writeError("fullrel3: " + e.message + "\n");
    if (json != nullptr) {
      if (e.status == kNoSolution) {
        SolveResult none{};
        none.status = SolveStatus::kOutOfMemory;
        *json << solveJson(order, s.sigma, s.max_step, none);
      } else {
        *json << "{\"status\":\"internal-error\",\"message\":" << jsonString(e.message) << "}\n";
      }
      json->flush();
    }
    return e.status;
  }
}
