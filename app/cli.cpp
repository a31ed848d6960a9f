/*
 * Turns the program's arguments into a CommandLine in one pass and answers the shell for help,
 * version and usage errors. parseCommandLine sorts each argument into operand, long option or
 * short option, and the lookup functions find its row in kOptions. That row says whether a value
 * must be taken, and apply then checks the value and stores it in the one Said that the pass
 * fills. The first fault ends the pass with a kUsageError that carries its text. What depends on
 * several options together, such as --json beside --quiet, is settled only after the last argument
 * has been read. No file is opened here: names are stored, and only answerShell writes.
 */
#include "app/cli.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "app/shown.h"
#include "console/console.h"
#include "numtext/numparse.h"
#include "numtext/textstream.h"
#include "parallel/workers.h"

#ifndef FULLREL3_VERSION
#error "FULLREL3_VERSION is set by the build from the project version"
#endif

// The parts of the usage that differ between systems (cli_posix.cpp,
// cli_win.cpp): how the text reaches the user and how a session is
// scripted.
extern const char kUsageSystem[];

namespace {

// For the shell, in ASCII so that it reads the same under every locale.
constexpr char kUsageStart[] =
    "Usage: fullrel3                   the menu session\n"
    "       fullrel3 [OPTIONS] FILE    load FILE, solve, print, write the report\n"
    "       fullrel3 [OPTIONS] -       the same, the system from standard input\n"
    "       fullrel3 [OPTIONS] A.mtx --rhs=b.mtx\n"
    "                                  solve a sparse system of Matrix Market files\n"
    "       fullrel3 -h | --help | --version\n"
    "\n"
    "Solves a system of linear equations A*x = b by full relaxation (Jacobi's\n"
    "iteration in residual form): from a one-key menu on the text console, or\n"
    "from the command line, as one command for scripts and pipelines.\n"
    "\n"
    "Keys at the menu:\n"
    "  1    load the system from a data file; its name (at most 19 characters)\n"
    "       is typed at the prompt and ended with Enter\n"
    "  2    set the tolerance (default 1e-07)\n"
    "  3    set the step limit (default 10000)\n"
    "  4    solve, show the steps and the solution, write result.txt\n"
    "  Esc  quit\n"
    "After a load or a solve any key returns to the menu.\n"
    "\n"
    "The data file holds the order n (1 to 32766) and then the n x (n + 1)\n"
    "augmented matrix [A | b] row by row, items separated by any whitespace:\n"
    "  3\n"
    "  10  1  1  12\n"
    "   2 10  1  13\n"
    "   2  2 10  14\n"
    "\n"
    "Options (batch mode; --name=value or --name value):\n"
    "  -t, --tolerance=E   stop once the residual norm is below E, a finite\n"
    "                      decimal number >= 0 (default 1e-07)\n"
    "  -n, --max-steps=N   count at most N steps, 0 to 2147483647 (default 10000)\n"
    "      --rtol=R        stop also once the norm is below R times the first\n"
    "                      norm tested, a finite decimal number >= 0 (default 0:\n"
    "                      off)\n"
    "      --divtol=D      stop as diverged (status 3) once the norm is above D\n"
    "                      times the first norm tested, a finite decimal number\n"
    "                      > 0 (default: off)\n"
    "      --omega=W       weight every correction by W: x(i) += W*r(i)/a(i,i),\n"
    "                      a finite decimal number > 0 (default 1)\n"
    "      --x0=FILE       start from the n numbers in FILE instead of b (or\n"
    "                      from a Matrix Market n x 1 file); - is standard input\n"
    "  -o, --report=PATH   write the report to PATH (default result.txt here);\n"
    "                      - is standard output, in place of the printed output\n"
    "      --no-report     write no report\n"
    "  -q, --quiet         print only the step lines and the solution\n"
    "      --json          print one JSON object instead (UTF-8), every number\n"
    "                      with all its digits: the form for scripts\n"
    "      --monitor       on standard error, one line for every residual norm\n"
    "                      tested: step K residual R\n"
    "      --history=PATH  the same figures as CSV (step,residual) in PATH (- as\n"
    "                      for --report)\n"
    "      --threads=N     worker threads, 1 to 64 (default: the processors\n"
    "                      the process may use); the results are the same\n"
    "      --rhs=FILE      b of a Matrix Market matrix: an array or coordinate\n"
    "                      n x 1 Matrix Market file (entries not listed are 0);\n"
    "                      - is standard input\n"
    "      --solution=PATH write x to PATH as a Matrix Market array file, each\n"
    "                      value in the shortest text that reads back the same\n"
    "                      (- as for --report)\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "  --                  ends the options\n"
    "\n"
    "The solve screen rounds the solution to six places, as the menu shows it;\n"
    "a script that needs every digit reads --json.\n"
    "\n"
    "By default the batch mode prints the solve screen of key 4: the system,\n"
    "the settings, the step count and the solution. The report is the menu's\n"
    "result.txt, replaced whole. The data file is read strictly: a file that\n"
    "is not one whole system (a bad order, an item that is not a number of the\n"
    "double range, too few elements or more) is refused with its line and\n"
    "column, and nothing is solved.\n"
    "\n"
    "A FILE whose first line starts with %%MatrixMarket is a Matrix Market\n"
    "matrix (coordinate or array; real or integer; general, symmetric or\n"
    "skew-symmetric), square, of any order up to 2147483647, held in compressed\n"
    "rows; its right-hand side comes from --rhs. Values are read correctly\n"
    "rounded; a file refused is named with its line and column (status 4). Its\n"
    "solve gives the same bits as that of the matrix written out with its zeros.\n"
    "No report is made for it (--report is refused: use --solution); it prints\n"
    "what --quiet prints, and --json adds \"nonzeros\".\n"
    "\n"
    "Exit status (batch mode):\n"
    "  0  the tolerance was met\n"
    "  1  the step limit ended the iteration (the solution is printed and the\n"
    "     report written)\n"
    "  2  a usage error\n"
    "  3  no solution: a zero diagonal element, divergence, or out of memory\n"
    "     (the report is not touched)\n"
    "  4  the data file (or a Matrix Market file) cannot be read or holds no\n"
    "     system\n"
    "  5  the report, the solution file, the history or the output could not\n"
    "     be written: a path that cannot be created is refused before the\n"
    "     load; a later failure leaves the solution printed\n"
    "  6  an internal error of the program (a line names it)\n"
    "\n";

constexpr char kUsageEnd[] = "\nSee fullrel3(1).\n";

constexpr char kTryHelp[] = "Try 'fullrel3 --help'.\n";

// The forms the values must have, as the error lines name them.
constexpr char kToleranceForm[] = "a finite decimal number >= 0, such as 1e-07";
// The bounds in these texts stand again as numbers in apply and in kUsageStart, so a changed limit
// has to be changed in all three places.
constexpr char kStepsForm[] = "a decimal integer from 0 to 2147483647";
constexpr char kThreadsForm[] = "a decimal integer from 1 to 64";
constexpr char kRtolForm[] = "a finite decimal number >= 0, such as 1e-06";
constexpr char kDivtolForm[] = "a finite decimal number > 0, such as 1e4";
constexpr char kOmegaForm[] = "a finite decimal number > 0, such as 0.8";

// The pool's workers and the calling thread: more could not be used.
constexpr int kMostThreads = parallel::WorkerPool::kMaxThreads + 1;
// Both texts spell out 64 as plain characters, so a different pool limit stops the build here
// instead of leaving the help wrong.
static_assert(kMostThreads == 64, "the usage and kThreadsForm name the limit");

// Writes `text`; false, with the reason in errno, when it cannot.
bool writeAll(std::FILE* out, const char* text) {
  // The flush brings a full disk or a closed pipe to light now, while the exit status can still
  // tell of it; text left in the buffer would fail only at exit.
  return std::fputs(text, out) >= 0 && std::fflush(out) == 0 && !std::ferror(out);
}

// The answer to --help or --version; a status of its own when it cannot be
// written (1 means the step limit to a script).
int answer(std::FILE* out, const std::string& text) {
  if (writeAll(out, text.c_str())) return 0;
  console::writeError(std::string("fullrel3: standard output: ") + std::strerror(errno) + "\n");
  // The same number as kWriteFailed in app/batch.h, so a script reads one meaning from 5 in every
  // mode.
  return 5;
}

// The tolerance: one number of the reader's form, nothing around it, in the
// double range (the reader would make 1e400 the largest double and 1e-400
// 0), >= 0.
bool readTolerance(const std::string& text, double& sigma) {
  double value = 0;
  // Written as !(value >= 0) because each comparison with a NaN is false: this form would refuse
  // one, where value < 0 would let it through. The target is assigned only after both tests, so a
  // refused text leaves the earlier setting alone.
  if (!numtext::wholeNumber(text, value) || !(value >= 0)) return false;
  sigma = value;
  return true;
}

// A number read as the tolerance is, and above 0.
bool readPositive(const std::string& text, std::optional<double>& target) {
  double value = 0;
  // readTolerance lets 0 pass, and the second test stops it here. The optional is set only on
  // success, so an empty one still means that the option was not given.
  if (!readTolerance(text, value) || !(value > 0)) return false;
  target = value;
  return true;
}

// A decimal integer from `least` to `most`: digits only, no sign, no
// leading zero (the reader would take 010 as octal).
bool readDecimal(const std::string& text, std::int64_t least, std::int64_t most,
                 std::int32_t& target) {
  // Ten digits are enough for 2147483647, and even 9999999999 fits in 64 bits, so the range test
  // below compares the true value and not an overflowed one.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // A single 0 is a valid number and passes; 00 and 010 are refused.
  if (text.size() > 1 && text[0] == '0') return false;
  std::int64_t value = 0;
  // For --max-steps, 2147483648 has ten digits and gets this far, then is refused by value > most.
  if (!numtext::wholeInteger(text, value) || value < least || value > most) return false;
  // The callers pass 2147483647 and kMostThreads as the upper limit, so the narrowing loses
  // nothing; a larger limit would break that.
  target = static_cast<std::int32_t>(value);
  return true;
}

// Links a row of kOptions to its case in apply; a new option needs an entry here, a row and a
// case.
enum class Id {
  kTolerance,
  kMaxSteps,
  kReport,
  kNoReport,
  kQuiet,
  kJson,
  kMonitor,
  kHistory,
  kThreads,
  kRtol,
  kDivtol,
  kOmega,
  kX0,
  kRhs,
  kSolution,
  kHelp,
  kVersion
};

// One row of the option table. The parser looks at `value` before it calls apply: null means that
// no argument is consumed and that --name=value is an error.
struct Option {
  const char* name;   // long name, without the dashes
  char short_name;    // 0: none
  const char* value;  // what its value stands for, as the usage writes it; null: no value
  Id id;
};

// Long names may be shortened, so a new row can make a short form ambiguous that worked before:
// --re finds only report today, while --r already fits report, rtol and rhs. The order of the rows
// is the order in which an ambiguity error lists its candidates.
constexpr Option kOptions[] = {
    {"tolerance", 't', "E", Id::kTolerance},
    {"max-steps", 'n', "N", Id::kMaxSteps},
    {"report", 'o', "PATH", Id::kReport},
    {"no-report", 0, nullptr, Id::kNoReport},
    {"quiet", 'q', nullptr, Id::kQuiet},
    {"json", 0, nullptr, Id::kJson},
    {"monitor", 0, nullptr, Id::kMonitor},
    {"history", 0, "PATH", Id::kHistory},
    {"threads", 0, "N", Id::kThreads},
    {"rtol", 0, "R", Id::kRtol},
    {"divtol", 0, "D", Id::kDivtol},
    {"omega", 0, "W", Id::kOmega},
    {"x0", 0, "FILE", Id::kX0},
    {"rhs", 0, "FILE", Id::kRhs},
    {"solution", 0, "PATH", Id::kSolution},
    {"help", 'h', nullptr, Id::kHelp},
    {"version", 0, nullptr, Id::kVersion},
};

// What the options said so far.
struct Said {
  BatchSettings s;
  // Kept apart from the settings because their effect depends on the whole command line, not on
  // the order in which they were given.
  bool quiet = false, json = false, help = false, version = false;
};

// `between` is "=" for a long option and a space for a short one, which gives (--omega=W) or (-t
// E). The option must have a non-null value name; both callers have tested that.
std::string needsValue(const std::string& shown, const char* between, const Option& o) {
  return "option '" + shown + "' needs a value (" + shown + between + o.value + ")";
}

// The text carries neither the program's name nor a line end; answerShell adds both, with the hint
// to --help.
CommandLine usageError(std::string text) {
  CommandLine c{CommandLine::Action::kUsageError, {}, {}};
  c.error = std::move(text);
  return c;
}

// The option a long name (or an unambiguous start of one) names; null with
// `error` set otherwise (an ambiguous start names its candidates).
const Option* longOption(const std::string& name, const std::string& shown, std::string& error) {
  const Option* found = nullptr;
  std::string candidates;
  for (const Option& o : kOptions) {
    // An exact name wins at once, even if a longer name in the table began with it.
    if (name == o.name) return &o;
    // Without the test for an empty name, --=5 would compare zero characters and so match every
    // row.
    if (!name.empty() && std::strncmp(o.name, name.c_str(), name.size()) == 0) {
      found = &o;
      candidates += std::string(" --") + o.name;
    }
  }
  // Each candidate is added with one space before it, so a second space means a second match. For
  // --h the list is " --history --help" and the error is given; for --q it is " --quiet" and that
  // row is returned. This relies on option names without spaces.
  if (!candidates.empty() && candidates.find(' ', 1) == std::string::npos) return found;
  const std::string written = shownArgument(shown);
  error = candidates.empty() ? "unrecognized option '" + written + "'"
                             : "option '" + written + "' is ambiguous:" + candidates;
  return nullptr;
}

const Option* shortOption(char c) {
  // Rows without a short name hold 0, which must not match a NUL passed as the character.
  for (const Option& o : kOptions)
    if (o.short_name != 0 && o.short_name == c) return &o;
  return nullptr;
}

// Applies option `o` (written as `shown`) with its value; false with
// `error` set when the value is refused.
bool apply(const Option& o, const std::string& shown, const std::string& value, Said& said,
           std::string& error) {
  BatchSettings& s = said.s;
  // Builds the error and returns false, so a case can refuse and leave in one statement, as in:
  // --tolerance: 'abc' is not a finite decimal number >= 0, such as 1e-07.
  auto refuse = [&](const char* form) {
    error = shown + ": '" + shownArgument(value) + "' is not " + form;
    return false;
  };
  // Each case overwrites what an earlier use of the same option stored, so the last one given
  // counts. A flag reaches its case with an empty value, which is not looked at.
  switch (o.id) {
    case Id::kTolerance:
      if (!readTolerance(value, s.sigma)) return refuse(kToleranceForm);
      break;
    case Id::kMaxSteps:
      if (!readDecimal(value, 0, 2147483647, s.max_step)) return refuse(kStepsForm);
      break;
    case Id::kThreads: {
      std::int32_t n = 0;
      if (!readDecimal(value, 1, kMostThreads, n)) return refuse(kThreadsForm);
      s.threads = n;
      break;
    }
    case Id::kRtol: {
      double r = 0;
      if (!readTolerance(value, r)) return refuse(kRtolForm);
      s.rtol = r;
      break;
    }
    case Id::kDivtol:
      if (!readPositive(value, s.divtol)) return refuse(kDivtolForm);
      break;
    case Id::kOmega:
      if (!readPositive(value, s.omega)) return refuse(kOmegaForm);
      break;
    case Id::kX0:
      // An empty name comes from --x0= or from an empty argument after --x0; it is refused here,
      // before it can be taken for a file name.
      if (value.empty()) {
        error = shown + ": the starting approximation needs a file name";
        return false;
      }
      s.x0 = value;
      break;
    case Id::kReport:
      if (value.empty()) {
        error = shown + ": the report needs a file name (or --no-report)";
        return false;
      }
      s.report = value;
      // Set again because an earlier --no-report may have cleared it: of the two options the later
      // one decides. report_given stays true even when --no-report follows, so it tells that a
      // report was named, not that one will be written.
      s.write_report = true;
      s.report_given = true;
      break;
    case Id::kNoReport:
      s.write_report = false;
      break;
    case Id::kQuiet:
      said.quiet = true;
      break;
    case Id::kJson:
      said.json = true;
      break;
    case Id::kMonitor:
      s.monitor = true;
      break;
    case Id::kHistory:
      if (value.empty()) {
        error = shown + ": the history needs a file name";
        return false;
      }
      s.history = value;
      break;
    case Id::kRhs:
      if (value.empty()) {
        error = shown + ": the right-hand side needs a file name";
        return false;
      }
      s.rhs = value;
      break;
    case Id::kSolution:
      if (value.empty()) {
        error = shown + ": the solution needs a file name";
        return false;
      }
      s.solution = value;
      break;
    case Id::kHelp:
      said.help = true;
      break;
    case Id::kVersion:
      said.version = true;
      break;
  }
  return true;
}

}  // namespace

const char* programVersion() { return FULLREL3_VERSION; }

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  // Only a wholly empty command line opens the menu; options without a FILE are a usage error
  // further down.
  if (args.empty()) return CommandLine{CommandLine::Action::kMenu, {}, {}};
  Said said;
  std::vector<std::string> operands;
  std::string error;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An operand may stand before, between or after options. The lone - is one as well, since it
    // names standard input. The test for an empty argument must come before arg[0] is read, and
    // whatever passes this line has at least two characters, so arg[1] below exists.
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg[1] == '-') {
      // --name, --name=value, --name value
      const std::size_t eq = arg.find('=');
      // For --rtol=1e-6 the = is at index 6, so the name is the 4 characters from index 2, "rtol".
      // Only the first = divides: --report=a=b gives the value "a=b".
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const Option* o = longOption(name, eq == std::string::npos ? arg : arg.substr(0, eq), error);
      if (o == nullptr) return usageError(error);
      // From here on errors show the full name, even when the user typed a shortened one such as
      // --tol.
      const std::string shown = std::string("--") + o->name;
      std::string value;
      if (o->value == nullptr) {
        if (eq != std::string::npos) return usageError("option '" + shown + "' takes no value");
      } else if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so --report -q writes the report to a
        // file named -q. Advancing i keeps it from being read again as an option or operand.
        value = args[++i];
      } else {
        return usageError(needsValue(shown, "=", *o));
      }
      if (!apply(*o, shown, value, said, error)) return usageError(error);
      continue;
    }
    // -q, -t E, -tE, and flags run together (-qt E).
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const Option* o = shortOption(arg[k]);
      const std::string shown = shownArgument(std::string("-") + arg[k]);
      if (o == nullptr) return usageError("invalid option '" + shown + "'");
      std::string value;
      if (o->value != nullptr) {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return usageError(needsValue(shown, " ", *o));
        }
        // The rest of the argument was the value, so this ends the inner loop before its
        // characters are read as more flags.
        k = arg.size();
      }
      if (!apply(*o, shown, value, said, error)) return usageError(error);
    }
  }
  // Tested after the loop, so a bad option elsewhere on the line is reported first, and before the
  // operand checks, because help needs no FILE.
  if (said.help || said.version) {
    // Counts arguments, not options: -hq is a single argument and still shows the help, while -h
    // -q is an error.
    if (args.size() != 1)
      return usageError(std::string(said.help ? "--help" : "--version") +
                        " takes no other argument");
    return CommandLine{
        said.help ? CommandLine::Action::kHelp : CommandLine::Action::kVersion, {}, {}};
  }
  if (operands.empty()) return usageError("missing FILE (a data file, or - for standard input)");
  if (operands.size() > 1) return usageError("extra operand '" + shownArgument(operands[1]) + "'");
  BatchSettings& s = said.s;
  s.file = operands[0];
  // The JSON object holds all a quiet run prints, so --json wins over --quiet.
  s.output = said.json    ? BatchSettings::Output::kJson
             : said.quiet ? BatchSettings::Output::kQuiet
                          : BatchSettings::Output::kScreen;
  // `s` refers into `said`, which is not used again, so the settings can be moved out.
  return CommandLine{CommandLine::Action::kBatch, std::move(s), {}};
}

int answerShell(const CommandLine& c, std::FILE* out) {
  switch (c.action) {
    case CommandLine::Action::kHelp: {
      // The text common to all systems comes first, then the part that cli_posix.cpp or
      // cli_win.cpp defines, then the closing line.
      std::string usage = kUsageStart;
      usage += kUsageSystem;
      usage += kUsageEnd;
      return answer(out, usage);
    }
    case CommandLine::Action::kVersion: {
      return answer(out, std::string("fullrel3 ") + programVersion() + "\n");
    }
    case CommandLine::Action::kUsageError:
      // Goes to standard error and not to `out`, so a pipeline reading the output never receives
      // the message as data.
      console::writeError("fullrel3: " + c.error + "\n" + kTryHelp);
      return 2;
    // kMenu and kBatch have no answer to print, so a caller has to run those two itself before it
    // comes here.
    default:
      return 2;
  }
}
