#include "app/menu.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "app/load.h"
#include "app/screen.h"
#include "console/console.h"
#include "console/status.h"
#include "encoding/cp866.h"
#include "extended/extended.h"
#include "numtext/memorystream.h"
#include "numtext/textstream.h"
#include "relax/entries.h"

namespace {

using encoding::cp866;
using fullrel3::SolveResult;
using fullrel3::SolveStatus;
using numtext::endl;

constexpr auto kMenuTitle = cp866("Решение систем линейных алгебраических уравнений");
constexpr auto kMenuMethod = cp866("Метод полной релаксации");
constexpr auto kMenuLoad = cp866("1   - Ввести данные из файла");
constexpr auto kMenuTolerance = cp866("2   - Ввести погрешность вычислений");
constexpr auto kMenuStepLimit = cp866("3   - Ввести максимальное кол-во шагов");
constexpr auto kMenuSolve = cp866("4   - Решить СЛАУ");
constexpr auto kMenuExit = cp866("Esc - Выход");

constexpr auto kAskTolerance = cp866("Введите погрешность вычислений (");
constexpr auto kAskStepLimit = cp866("Введите максимальное кол-во шагов (");
constexpr auto kAskFileName = cp866("Введите имя файла:");
constexpr auto kCannotOpen = cp866("Не могу открыть файл ");
constexpr auto kCannotRead = cp866("Ошибка чтения файла ");
constexpr auto kCannotCreate = cp866("Не могу создать файл \"result.txt\"");
constexpr auto kWriteError = cp866("Ошибка записи в файл \"result.txt\"");
constexpr auto kStatusSteps = cp866("Шагов: ");
constexpr auto kStatusNorm = cp866(", невязка: ");

constexpr int kKeyLoad = 49;
constexpr int kKeyTolerance = 50;
constexpr int kKeyStepLimit = 51;
constexpr int kKeySolve = 52;
constexpr int kKeyEsc = 27;

constexpr const char* kReportName = "result.txt";

// Longest file name the data file may be opened by.
constexpr std::size_t kMaxFileName = 19;
// Longest part of a typed name that is kept (and shown when it is refused).
constexpr std::size_t kMaxShownName = 1024;

numtext::TextOut& out() { return numtext::standardOutput(); }
numtext::TextIn& in() { return numtext::standardInput(); }

// The status line of a long solve on a terminal: the steps made so far and
// the norm of the last residual.
std::string stepStatus(std::int32_t k, double norm) {
  numtext::StringSink sink;
  numtext::TextOut text(&sink);
  text.setShowpoint(true);
  text << kStatusSteps.c_str() << k << kStatusNorm.c_str() << norm;
  text.flush();
  return sink.text;
}

// Runs `solve` (one of the entries of relax/) with the status line of a
// long solve, writes the lines that end it and hands back the approximation.
// The status line stands only for a real system: an empty one writes error
// lines each step.
template <class Solve>
TMatrix<double> solveOnConsole(bool real, std::int32_t max_step, SolveStatus* status,
                               Solve&& solve) {
  console::StatusLine line;
  SolveResult result = solve([&](std::int32_t step, extended::Extended norm) {
    if (real && line.due()) line.show(stepStatus(step, static_cast<double>(norm)));
  });
  line.erase();
  writeSolveEnd(out(), result, max_step);
  if (status) *status = result.status;
  if (!solved(result.status)) return TMatrix<double>();
  // do not fold: this copy is observable. The hand-back of x after the step
  // lines writes error line 1 when x is empty (SolverTest.
  // EmptyInputWritesTheLibraryLines; test_solve.SolveTest.test_solve_without_a_system).
  return TMatrix<double>(std::move(result.x));
}

void writeMenu() {
  out() << kMenuTitle.c_str() << endl << kMenuMethod.c_str() << endl << endl;
  out() << kMenuLoad.c_str() << endl
        << kMenuTolerance.c_str() << endl
        << kMenuStepLimit.c_str() << endl
        << kMenuSolve.c_str() << endl
        << endl;
  out() << kMenuExit.c_str() << endl << endl << endl;
}

int waitForCommandKey() {
  for (;;) {
    int ch = console::getch();
    if (ch == kKeyLoad || ch == kKeyTolerance || ch == kKeyStepLimit || ch == kKeySolve ||
        ch == kKeyEsc)
      return ch;
  }
}

// After a read that found no number the rest of the typed line is dropped
// and the console input works again; at the end of input it stays failed.
// A terminal's Ctrl+D is not the end: only that read failed.
void recoverConsoleInput() {
  numtext::TextIn& con = in();
  if (con.fail() && !(con.eof() && console::inputEnded())) {
    con.clear();
    con.discardBufferedLine();
  }
}

// The name as the cannot-open line shows it: a control character would act
// on the screen, so each is shown as '?'.
std::string shownName(const std::string& name) {
  std::string shown = name;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return shown;
}

// On the console only a failure of the report is shown.
void showReportWrite(ReportWrite written) {
  switch (written) {
    case ReportWrite::kWritten:
      break;
    case ReportWrite::kCannotCreate:
      out() << kCannotCreate.c_str() << endl;
      break;
    case ReportWrite::kWriteError:
      out() << kWriteError.c_str() << endl;
      break;
  }
}

// Stack the deepest command needs (the report's lines pass through the
// file stream's buffer and then the text-mode conversion buffer, 64 KiB
// each), with room to spare.
constexpr std::size_t kStackReserve = std::size_t{512} << 10;

// Touches that stack once at start-up, so that it never has to grow later:
// under an address-space limit the growth could be refused, and that ends
// the run where a refused allocation would only fail a command. Under a
// stack limit it touches a quarter of the limit at most: the reserve must
// never be what overruns it.
[[gnu::noinline]] void reserveStack() {
  const std::size_t limit = console::stackLimit();
  const std::size_t size = limit == 0 ? kStackReserve : std::min(kStackReserve, limit / 4);
  volatile char* const touch = static_cast<char*>(__builtin_alloca(size));
  for (std::size_t i = 0; i < size; i += 1024) touch[i] = 0;
}

}  // namespace

TMatrix<double> linearSolveFullRelax(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                     std::int32_t max_step, SolveStatus* status) {
  return solveOnConsole(a.getSizeRow() >= 1, max_step, status, [&](const auto& observer) {
    return fullrel3::solveAnyShape(a, b, sigma, max_step, observer);
  });
}

TMatrix<double> linearSolveFullRelaxAugmented(const TMatrix<double>& a_b, double sigma,
                                              std::int32_t max_step, SolveStatus* status) {
  return solveOnConsole(true, max_step, status, [&](const auto& observer) {
    return fullrel3::solveAugmented(a_b, sigma, max_step, observer);
  });
}

TMatrix<double> linearSolveFullRelaxPlain(TMatrix<double>& a, TMatrix<double>& b, double sigma,
                                          std::int32_t max_step, SolveStatus* status) {
  return solveOnConsole(a.getSizeRow() >= 1, max_step, status, [&](const auto& observer) {
    return fullrel3::solveByValueOperations(a, b, sigma, max_step, observer);
  });
}

TMatrix<double> solveAugmented(TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                               SolveStatus* status) {
  const int n = a_b.getSizeRow();
  // A loaded system is solved where it lies: its split would write no line,
  // and the solver reads A and b in place instead of copies of them.
  if (n >= 1 && a_b.getSizeCol() > n)
    return linearSolveFullRelaxAugmented(a_b, sigma, max_step, status);
  // A part refused its storage ends the solve at once: the out-of-memory
  // line is its message.
  const tmatrix::RefusalWatch watch;
  auto outOfMemory = [&] {
    if (!watch.refused()) return false;
    if (status) *status = SolveStatus::kOutOfMemory;
    return true;
  };
  // Each split-off part is handed over like a copy, so an empty one reports
  // it; its storage moves rather than being duplicated.
  // Do not fold: this copy is observable. `TMatrix<double> a(std::move(part))`
  // is the copy into a named matrix that writes "#1" for an empty part (and
  // `b` likewise); `TMatrix<double> a = a_b.getPart(...)` would drop those
  // lines. Pinned by tests/e2e/test_solve.py (test_solve_without_a_system,
  // test_solve_without_a_system_and_no_tolerance).
  TMatrix<double> part = a_b.getPart(1, 1, n, n);
  if (outOfMemory()) return TMatrix<double>();
  TMatrix<double> a(std::move(part));
  TMatrix<double> column = a_b.getCol(n + 1);
  if (outOfMemory()) return TMatrix<double>();
  TMatrix<double> b(std::move(column));
  return linearSolveFullRelax(a, b, sigma, max_step, status);
}

void loadSystem(TMatrix<double>& a_b) {
  console::clrscr();
  out() << kAskFileName.c_str() << endl;
  std::string name;
  // Only the start of a very long name is kept: it is refused anyway.
  const bool cut = in().readWord(name, kMaxShownName);
  recoverConsoleInput();

  numtext::TextFileIn in_file;
  // A longer name is refused rather than cut, and so is one that holds a
  // NUL (a character the console could not give in code page 866 arrives
  // as one): no other file is ever opened.
  if (!cut && name.size() <= kMaxFileName && name.find('\0') == std::string::npos)
    in_file.open(console::toLocaleName(name));
  if (in_file.is_open()) {
    if (!readSystem(in_file, a_b, out(), &in_file))
      out() << kCannotRead.c_str() << '"' << shownName(name) << '"' << endl;
  } else {
    out() << kCannotOpen.c_str() << '"' << shownName(name) << '"' << endl;
  }
  console::getch();
}

void enterTolerance(double& sigma) {
  console::clrscr();
  out() << kAskTolerance.c_str() << sigma << "): ";
  in() >> sigma;
  recoverConsoleInput();
}

void enterStepLimit(std::int32_t& max_step) {
  console::clrscr();
  out() << kAskStepLimit.c_str() << max_step << "): ";
  std::int32_t value = max_step;
  in() >> value;
  if (!in().fail()) max_step = value;
  recoverConsoleInput();
}

void solveSystem(TMatrix<double>& a_b, double sigma, std::int32_t max_step) {
  TMatrix<double> x;
  console::clrscr();
  // A large system's report is begun beside its screen, before the solve:
  // it takes the old one's place only once the solution is in it.
  std::unique_ptr<numtext::TextFileReplacement> report =
      beginReportBeside(kReportName, a_b, sigma, max_step);
  if (report)
    writeReportHeadTwice(out(), *report, a_b, sigma, max_step);
  else
    writeReportHead(out(), a_b, sigma, max_step);

  SolveStatus status;
  x = solveAugmented(a_b, sigma, max_step, &status);
  if (solved(status)) {
    writeSolution(out(), x);
    showReportWrite(report ? finishReport(*report, x, nullptr)
                           : writeReport(kReportName, a_b, sigma, max_step, x));
  }
  report.reset();  // not solved: the new file goes, the old report stays
  console::getch();
}

namespace {

// The session's system, kept until the process ends: its storage goes back
// to the system with the rest of the process, faster than a release of its
// own at Esc, which first has every processor drop its mappings of the 8n²
// bytes (8 ms of an order-3000 job).
TMatrix<double>& sessionSystem() {
  static TMatrix<double>* const a_b = new TMatrix<double>;
  return *a_b;
}

}  // namespace

void runMenu() {
  reserveStack();
  TMatrix<double>& a_b = sessionSystem();
  double sigma = 1e-07;
  std::int32_t max_step = 10000;
  out().setShowpoint(true);

  for (;;) {
    console::clrscr();
    writeMenu();
    const int key = waitForCommandKey();
    if (key == kKeyEsc) return;
    // Memory refused to a command's own buffers ends that command alone:
    // what it changed so far stays valid, and the menu comes back.
    try {
      switch (key) {
        case kKeyLoad:
          loadSystem(a_b);
          break;
        case kKeyTolerance:
          enterTolerance(sigma);
          break;
        case kKeyStepLimit:
          enterStepLimit(max_step);
          break;
        case kKeySolve:
          solveSystem(a_b, sigma, max_step);
          break;
      }
    } catch (const std::bad_alloc&) {
      out() << tmatrix::kOutOfMemory.c_str() << endl;
      console::getch();
    }
  }
}
