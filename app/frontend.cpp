#include "app/frontend.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "app/solver.h"
#include "console/console.h"
#include "console/status.h"
#include "encoding/cp866.h"
#include "files/files.h"
#include "numtext/memorystream.h"
#include "numtext/numform.h"
#include "numtext/textstream.h"

namespace {

using encoding::cp866;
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

constexpr auto kSolveTitle = cp866("Решение СЛАУ");
constexpr auto kAugmented = cp866("Расширенная матрица системы:");
constexpr auto kTolerance = cp866("Погрешность: ");
constexpr auto kStepLimit = cp866("Максимальное кол-во шагов: ");
constexpr auto kSolution = cp866("Решение: ");
constexpr auto kCannotCreate = cp866("Не могу создать файл \"result.txt\"");
constexpr auto kWriteError = cp866("Ошибка записи в файл \"result.txt\"");
constexpr auto kStatusReading = cp866("Чтение файла: ");
constexpr auto kStatusBytes = cp866(" байт");

constexpr int kKeyLoad = 49;
constexpr int kKeyTolerance = 50;
constexpr int kKeyStepLimit = 51;
constexpr int kKeySolve = 52;
constexpr int kKeyEsc = 27;

// Longest file name the data file may be opened by.
constexpr std::size_t kMaxFileName = 19;
// Longest part of a typed name that is kept (and shown when it is refused).
constexpr std::size_t kMaxShownName = 1024;

numtext::TextOut& out() { return numtext::standardOutput(); }
numtext::TextIn& in() { return numtext::standardInput(); }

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

// Writes result.txt; on the console only a failure is reported.
void writeReportFile(TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                     TMatrix<double>& x) {
  switch (writeReport("result.txt", a_b, sigma, max_step, x)) {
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

// The status line of a long read: the bytes read from the file so far.
std::string readStatus(const numtext::TextFileIn& file) {
  numtext::StringSink sink;
  numtext::TextOut text(&sink);
  text << kStatusReading.c_str() << static_cast<long long>(file.bytesRead())
       << kStatusBytes.c_str();
  text.flush();
  return sink.text;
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

void writeReportHead(numtext::TextOut& s, TMatrix<double>& a_b, double sigma,
                     std::int32_t max_step) {
  s << kSolveTitle.c_str() << endl << kAugmented.c_str() << endl;
  a_b.writeArray(s);
  s << kTolerance.c_str() << sigma << endl;
  s << kStepLimit.c_str() << max_step << endl;
}

void writeSolution(numtext::TextOut& s, TMatrix<double>& x) {
  s << kSolution.c_str() << endl;
  x.writeArray(s);
}

namespace {

// Bytes of the text of `m` in the report: a field of 14 for each element
// (wider only for the few values whose text is longer), CR LF for each row.
std::uint64_t matrixTextBytes(TMatrix<double>& m) {
  const std::size_t rows = static_cast<std::size_t>(m.getSizeRow());
  const std::size_t cols = static_cast<std::size_t>(m.getSizeCol());
  std::uint64_t bytes = rows * (cols * 14 + 2);
  const double* e = m.elements();
  char text[numtext::kMaxNumberText];
  for (std::size_t k = 0; k < rows * cols; ++k) {
    // A text under a million in size fits in its field.
    if (!(e[k] > -999999.0 && e[k] < 999999.0)) {
      const std::size_t n = numtext::formatDouble(e[k], false, text);
      if (n > 14) bytes += n - 14;
    }
  }
  return bytes;
}

// Bytes of the whole report, as writeReport writes it.
std::uint64_t reportBytes(TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                          TMatrix<double>& x) {
  TMatrix<double> none;
  numtext::StringSink sink;
  {
    numtext::TextOut text(&sink);
    writeReportHead(text, none, sigma, max_step);
    writeSolution(text, none);
  }
  const std::uint64_t lines =
      static_cast<std::uint64_t>(std::count(sink.text.begin(), sink.text.end(), '\n'));
  return sink.text.size() + lines + matrixTextBytes(a_b) + matrixTextBytes(x);
}

}  // namespace

// Written over the old report in place, the new one first reserves its
// size, so that a full disk leaves the old one untouched.
ReportWrite writeReport(const std::string& path, TMatrix<double>& a_b, double sigma,
                        std::int32_t max_step, TMatrix<double>& x, std::string* reason) {
  numtext::TextFileReplacement file(path);
  if (!file.is_open() || !file.good()) {
    if (reason) *reason = files::lastErrorText();
    return ReportWrite::kCannotCreate;
  }
  if (file.inPlace() && !file.reserve(reportBytes(a_b, sigma, max_step, x))) {
    if (reason) *reason = files::lastErrorText();
    return ReportWrite::kWriteError;
  }
  writeReportHead(file, a_b, sigma, max_step);
  writeSolution(file, x);
  // A report that did not reach the disk must never look written.
  if (!file.close()) {
    if (reason) *reason = files::lastErrorText();
    return file.refused() ? ReportWrite::kCannotCreate : ReportWrite::kWriteError;
  }
  return ReportWrite::kWritten;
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

bool readSystem(numtext::TextIn& in_file, TMatrix<double>& a_b, numtext::TextOut& echo,
                numtext::TextFileIn* file) {
  std::int16_t n = 0;
  in_file >> n;
  // A failed device is not the end of the file: nothing is loaded.
  if (in_file.bad()) return false;
  // Without an order the file is not a system: a_b stays as it was.
  if (in_file.fail()) return true;
  // The elements go into new storage, which takes the place of the loaded
  // system only once they are all read: a read error leaves it as it was.
  // n + 1 is a 16-bit size: an order of 32767 wraps and is refused.
  const std::uint64_t refused = tmatrix::refusedAllocations();
  TMatrix<double> fresh;
  fresh.setSize(n, static_cast<std::int16_t>(n + 1));
  // Without storage for the new shape nothing is read.
  if (tmatrix::refusedAllocations() != refused) return true;
  // A refused order (error line 6) reads the elements into the loaded shape;
  // a copy of its elements, where memory allows one, puts them back after
  // a read error.
  const bool sized = fresh.getSizeRow() > 0;
  TMatrix<double>& target = sized ? fresh : a_b;
  std::unique_ptr<double[]> saved;
  const std::size_t count =
      static_cast<std::size_t>(a_b.getSizeRow()) * static_cast<std::size_t>(a_b.getSizeCol());
  if (!sized && count > 0) {
    saved.reset(new (std::nothrow) double[count]);
    if (saved) std::copy(a_b.elements(), a_b.elements() + count, saved.get());
  }
  if (file == nullptr) {
    target.readArray(in_file);
  } else {
    // Reading the elements writes nothing to the screen, so the status line
    // may stand during it alone, looked at after each read from the file;
    // it is gone before the echo.
    console::StatusLine status;
    file->afterEachRead([&] {
      if (status.due()) status.show(readStatus(*file));
    });
    target.readArray(in_file);
    file->afterEachRead(nullptr);
    status.erase();
  }
  if (in_file.bad()) {
    if (saved) std::copy(saved.get(), saved.get() + count, a_b.elements());
    return false;
  }
  if (sized) {
    a_b.setSize(0, 0);
    a_b = std::move(fresh);
  }
  a_b.writeArray(echo);
  return true;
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

TMatrix<double> solveAugmented(TMatrix<double>& a_b, double sigma, std::int32_t max_step,
                               fullrel3::SolveStatus* status) {
  const int n = a_b.getSizeRow();
  // A loaded system is solved where it lies: its split would write no line,
  // and the solver reads A and b in place instead of copies of them.
  if (n >= 1 && a_b.getSizeCol() > n)
    return linearSolveFullRelaxAugmented(a_b, sigma, max_step, status);
  // A part refused its storage ends the solve at once: the out-of-memory
  // line is its message.
  const std::uint64_t refused = tmatrix::refusedAllocations();
  auto outOfMemory = [&] {
    if (tmatrix::refusedAllocations() == refused) return false;
    if (status) *status = fullrel3::SolveStatus::kOutOfMemory;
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

void solveSystem(TMatrix<double>& a_b, double sigma, std::int32_t max_step) {
  TMatrix<double> x;
  console::clrscr();
  writeReportHead(out(), a_b, sigma, max_step);

  fullrel3::SolveStatus status;
  x = solveAugmented(a_b, sigma, max_step, &status);
  if (solved(status)) {
    writeSolution(out(), x);
    writeReportFile(a_b, sigma, max_step, x);
  }
  console::getch();
}

void runMenu() {
  reserveStack();
  TMatrix<double> a_b;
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
