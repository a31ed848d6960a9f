#include "app/batch.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "app/frontend.h"
#include "app/solver.h"
#include "console/console.h"
#include "files/files.h"
#include "matrix/elementread.h"
#include "numtext/memorystream.h"
#include "parallel/workers.h"
#include "relax/entries.h"

namespace {

using fullrel3::SolveResult;
using fullrel3::SolveStatus;

constexpr int kMostOrder = 32766;
// Longest part of a refused item that its message shows.
constexpr std::size_t kMostShown = 40;

// Where a byte of the text lies: line and column from 1 (columns count
// bytes).
struct Place {
  std::uint64_t line = 1, column = 1;
  void pass(unsigned char c) {
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
};

// A TextIn over one item in memory, for the menu's number reader.
class ItemReader {
 public:
  ItemReader() : in_(&source_) {}
  // Whether `item` is one whole number of the reader's form; its value in x.
  bool number(const std::string& item, double& x) {
    start(item);
    in_ >> x;
    return !in_.fail() && in_.peek() == -1;
  }
  bool integer(const std::string& item, std::int32_t& n) {
    start(item);
    in_ >> n;
    return !in_.fail() && in_.peek() == -1;
  }

 private:
  void start(const std::string& item) {
    source_.text = item;
    source_.pos = 0;
    in_.setSource(&source_);
    in_.clear();
  }
  numtext::StringSource source_{std::string()};
  numtext::TextIn in_;
};

// The item as a message shows it: control bytes as '?', a long one cut.
std::string shown(const std::string& item) {
  std::string s = item.substr(0, kMostShown);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  if (item.size() > kMostShown) s += "...";
  return s;
}

// The integer form of the menu's reader, whole: a sign, then 0x and hex
// digits, 0 and octal digits, or decimal digits. The value, capped far above
// any order, in `value`.
bool integerForm(const std::string& item, std::int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < item.size() && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';
  int base = 10;
  if (i + 1 < item.size() && item[i] == '0' && (item[i + 1] == 'x' || item[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i + 1 < item.size() && item[i] == '0') {
    base = 8;
    ++i;
  }
  if (i == item.size()) return false;
  value = 0;
  for (; i < item.size(); ++i) {
    const char c = item[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
    if (digit >= base) return false;
    value = std::min<std::int64_t>(value * base + digit, std::int64_t{1} << 40);
  }
  if (negative) value = -value;
  return true;
}

// Reads items from a TextIn, keeping the place of each.
class Items {
 public:
  explicit Items(numtext::TextIn& in) : in_(in) {}
  // Skips whitespace; false at the end of the text (or a device error:
  // see failed()).
  bool next() {
    for (;;) {
      const int c = in_.peek();
      if (c == -1) return false;
      if (!numtext::isWhitespace(static_cast<unsigned char>(c))) break;
      place_.pass(static_cast<unsigned char>(c));
      in_.bump();
    }
    start_ = place_;
    return true;
  }
  // The item that next() found.
  std::string take() {
    std::string item;
    for (int c; (c = in_.peek()) != -1 && !numtext::isWhitespace(static_cast<unsigned char>(c));) {
      item.push_back(static_cast<char>(c));
      place_.pass(static_cast<unsigned char>(c));
      in_.bump();
    }
    return item;
  }
  bool failed() const { return in_.bad(); }
  // Where the item starts, counted from `origin`.
  Place start() const { return start_; }

  // The text was read elsewhere up to text position `origin`: places count
  // from there now.
  void restartAt(std::uint64_t origin) {
    origin_ = origin;
    place_ = Place{};
  }

  // The place `at` counted from the start of the text: when places count
  // from a later origin, the text up to it is read again from `path`.
  Place placeInFile(Place at, const std::string* path) const {
    if (origin_ == 0 || path == nullptr) return at;
    numtext::TextFileIn again;
    if (!again.open(*path)) return at;
    Place base;
    for (std::uint64_t k = 0; k < origin_; ++k) {
      const int c = again.peek();
      if (c == -1) break;
      base.pass(static_cast<unsigned char>(c));
      again.bump();
    }
    if (at.line == 1) return Place{base.line, base.column + at.column - 1};
    return Place{base.line + at.line - 1, at.column};
  }

 private:
  numtext::TextIn& in_;
  Place place_;
  Place start_;
  std::uint64_t origin_ = 0;
};

std::string where(const std::string& name, Place p) {
  return name + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": ";
}

std::string readError(const std::string& name) {
  return name + ": read error: " + files::lastErrorText();
}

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
      message = path_ + ": cannot write the history: " + files::lastErrorText();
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
    message = path_ + ": cannot write the history: " + files::lastErrorText();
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

int readSystemStrictly(numtext::TextFileIn& in, const std::string& name, TMatrix<double>& a_b,
                       std::string& message, int& order_read, const std::string* path) {
  order_read = 0;
  Items items(in);
  if (!items.next()) {
    message = items.failed() ? readError(name)
                             : name + ": the file is empty (an order from 1 to 32766 comes first)";
    return kBadData;
  }
  const std::string first = items.take();
  std::int64_t order = 0;
  std::int32_t n32 = 0;
  ItemReader reader;
  if (items.failed()) {
    message = readError(name);
    return kBadData;
  }
  if (!integerForm(first, order) || order < 1 || order > kMostOrder ||
      !reader.integer(first, n32) || n32 != order) {
    message = where(name, items.start()) + "'" + shown(first) +
              "' is not an integer order from 1 to 32766";
    return kBadData;
  }
  const auto n = static_cast<std::int16_t>(n32);
  order_read = n;
  const tmatrix::RefusalWatch watch;
  a_b.setSize(n, static_cast<std::int16_t>(n + 1));
  // The library has written its out-of-memory line.
  if (watch.refused()) {
    message.clear();
    return kNoSolution;
  }
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1);
  const std::size_t columns = static_cast<std::size_t>(n) + 1;
  double* const a = a_b.elements();
  // Most of a large file is read on several threads while its items are
  // plain numbers, each followed by whitespace (so whole); the rest item by
  // item here, whose places are then counted from where those end.
  std::size_t k = tmatrix::readElementText(a, count, in, parallel::parallelThreads());
  if (k > 0) items.restartAt(in.textPosition());
  for (; k < count; ++k) {
    if (!items.next()) {
      message = items.failed() ? readError(name)
                               : name + ": the file ends after " + std::to_string(k) + " of the " +
                                     std::to_string(count) + " elements";
      return kBadData;
    }
    const std::string item = items.take();
    if (items.failed()) {
      message = readError(name);
      return kBadData;
    }
    if (!reader.number(item, a[k])) {
      message = where(name, items.placeInFile(items.start(), path)) + "'" + shown(item) +
                "' is not a number (element " + std::to_string(k % columns + 1) + " of row " +
                std::to_string(k / columns + 1) + ")";
      return kBadData;
    }
  }
  return kConverged;
}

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
  const std::string name = from_input ? "(standard input)" : s.file;
  TMatrix<double> a_b;
  {
    numtext::TextFileIn in;
    if (from_input) {
      in.openStandardInput();
    } else if (!in.open(s.file)) {
      console::writeError("fullrel3: " + name + ": " + files::lastErrorText() + "\n");
      return kBadData;
    }
    std::string message;
    int order = 0;
    const int read =
        readSystemStrictly(in, name, a_b, message, order, from_input ? nullptr : &s.file);
    if (read != kConverged) {
      if (!message.empty()) console::writeError("fullrel3: " + message + "\n");
      if (read == kNoSolution && json != nullptr) {
        SolveResult none{};
        none.status = SolveStatus::kOutOfMemory;
        *json << solveJson(order, s.sigma, s.max_step, none);
        json->flush();
      }
      return read;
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
      console::writeError("fullrel3: " + s.report +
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
