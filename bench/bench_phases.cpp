// The phases of the whole job one by one, on a generated system (fast kind)
// of order n: where a run's time goes, and what each phase would take at its
// floor.
//
//   Load        open the data file, read n, setSize, readArray (bytes/s of file)
//   Screen      writeArray of [A | b] with showpoint into a null sink (twice a run)
//   ToUtf8      the console's CP866 to UTF-8 conversion of that screen text
//   Report      writeArray of [A | b] into result.txt in text mode (once a run)
//   ReportFile  the whole report as the solve command writes it (writeReport:
//               titles, [A | b], settings, the solution), over an old one
//   ReportBeside  the solve screen (into a null sink) and the report's head
//               in one pass, then the solution and the file put in place, as
//               the menu's solve command writes a large system's report
//   Solve       the solve of a loaded system, on [A | b] itself
//   ParseFloor  one thread reading the numbers of the data file's text in
//               memory, parsed once: the load's floor on c cores is this / c
//               beside the system's copy of the file
//   FormatFloor one thread formatting every field of the screen into one
//               buffer: each screen's floor on c cores is this / c
//   FormatFloorRows  the same a row of fields at a time, as writeArray does
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/menu.h"
#include "app/screen.h"
#include "bench/null_sink.h"
#include "bench/system_text.h"
#include "encoding/charset.h"
#include "matrix/matrix6.h"
#include "numtext/memorystream.h"
#include "numtext/numform.h"
#include "numtext/textstream.h"

namespace {

using Matrix = TMatrix<double>;

// A data file of order n in a temporary folder, and the system loaded from
// it, made once per order.
struct Fixture {
  std::string dir, data, report;
  std::size_t bytes = 0;
  Matrix a_b;

  explicit Fixture(int n) {
    char templ[] = "/tmp/bench_phases_XXXXXX";
    dir = mkdtemp(templ);
    data = dir + "/system.txt";
    report = dir + "/result.txt";
    const std::string text = bench::systemText(n, 1, bench::kFastMargin);
    bytes = text.size();
    std::FILE* f = std::fopen(data.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    load(a_b);
  }
  ~Fixture() {
    unlink(data.c_str());
    unlink(report.c_str());
    rmdir(dir.c_str());
  }
  void load(Matrix& m) const {
    numtext::TextFileIn in(data);
    std::int16_t n = 0;
    in >> n;
    m.setSize(n, static_cast<std::int16_t>(n + 1));
    m.readArray(in);
  }
  // Made once per order and kept for the whole run.
  static Fixture& of(int n) {
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto& f = made[n];
    if (!f) f = std::make_unique<Fixture>(n);
    return *f;
  }
};

using bench::NullSink;

using numtext::StringSink;

double elements(int n) { return static_cast<double>(n) * (n + 1); }

void BM_Load(benchmark::State& state) {
  Fixture& f = Fixture::of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Matrix a_b;
    f.load(a_b);
    benchmark::DoNotOptimize(a_b(1, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_Screen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = Fixture::of(n);
  NullSink sink;
  auto out = std::make_unique<numtext::TextOut>(&sink);
  out->setShowpoint(true);
  for (auto _ : state) f.a_b.writeArray(*out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements(n)));
}

void BM_ToUtf8(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = Fixture::of(n);
  StringSink sink;
  {
    numtext::TextOut out(&sink);
    out.setShowpoint(true);
    f.a_b.writeArray(out);
  }
  std::string utf8;
  for (auto _ : state) {
    utf8.clear();
    encoding::appendCp866AsUtf8(sink.text.data(), sink.text.size(), utf8);
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sink.text.size()));
}

void BM_Report(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = Fixture::of(n);
  for (auto _ : state) {
    numtext::TextFileOut out(f.report);
    f.a_b.writeArray(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements(n)));
}

// The report as the solve command writes it: to a new file beside the old
// one, which it then replaces whole. The old file's storage is given back by
// a thread of its own, meanwhile.
void BM_ReportReplaced(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = Fixture::of(n);
  for (auto _ : state) {
    numtext::TextFileReplacement out(f.report);
    f.a_b.writeArray(out);
    if (!out.close()) state.SkipWithError("the report was not written");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements(n)));
}

void BM_ReportFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = Fixture::of(n);
  Matrix x(static_cast<std::int16_t>(n), 1);
  for (int i = 1; i <= n; ++i)
    x(static_cast<std::int16_t>(i), 1) =
        f.a_b(static_cast<std::int16_t>(i), static_cast<std::int16_t>(n + 1)) /
        f.a_b(static_cast<std::int16_t>(i), static_cast<std::int16_t>(i));
  for (auto _ : state)
    if (writeReport(f.report, f.a_b, 1e-07, 10000, x) != ReportWrite::kWritten)
      state.SkipWithError("the report was not written");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements(n)));
}

void BM_ReportBeside(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = Fixture::of(n);
  Matrix x(static_cast<std::int16_t>(n), 1);
  NullSink sink;
  auto screen = std::make_unique<numtext::TextOut>(&sink);
  screen->setShowpoint(true);
  for (auto _ : state) {
    auto file = beginReportBeside(f.report, f.a_b, 1e-07, 10000);
    if (file == nullptr) {
      state.SkipWithError("the report was not begun");
      break;
    }
    writeReportHeadTwice(*screen, *file, f.a_b, 1e-07, 10000);
    if (finishReport(*file, x, nullptr) != ReportWrite::kWritten)
      state.SkipWithError("the report was not written");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements(n)));
}

void BM_Solve(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = Fixture::of(n);
  // The step-count line goes nowhere; nothing else writes to the console.
  static NullSink sink;
  numtext::standardOutput().flush();
  numtext::standardOutput().setSink(&sink);
  for (auto _ : state) {
    Matrix x = linearSolveFullRelaxAugmented(f.a_b, 1e-07, 10000);
    benchmark::DoNotOptimize(x(1, 1));
  }
  numtext::standardOutput().flush();
}

void BM_ParseFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = bench::systemText(n, 1, bench::kFastMargin);
  std::vector<double> values(static_cast<std::size_t>(n) * (n + 1) + 1);
  for (auto _ : state) {
    const char* stop = nullptr;
    const std::size_t read = numtext::readPlainNumbers(text.data(), text.data() + text.size(),
                                                       values.size(), values.data(), &stop);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FormatFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = Fixture::of(n);
  const std::size_t count = static_cast<std::size_t>(n) * (n + 1);
  std::vector<char> text(count * 14 + 64 * 1024);
  const double* a = f.a_b.elements();
  for (auto _ : state) {
    char* p = text.data();
    for (std::size_t k = 0; k < count; ++k) p += numtext::formatDoubleField(a[k], true, 14, p);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements(n)));
}

// The same a row at a time, as the screens format their pieces.
void BM_FormatFloorRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = Fixture::of(n);
  const std::size_t cols = static_cast<std::size_t>(n) + 1;
  std::vector<char> text(static_cast<std::size_t>(n) * (cols * 14 + 1) + 64 * 1024);
  const double* a = f.a_b.elements();
  for (auto _ : state) {
    char* p = text.data();
    for (int i = 0; i < n; ++i) {
      p += numtext::formatDoubleFields(a + static_cast<std::size_t>(i) * cols, cols, true, 14, p);
      *p++ = '\n';
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements(n)));
}

void orders(benchmark::internal::Benchmark* b) {
  b->ArgName("n")->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Load)->Apply(orders);
BENCHMARK(BM_Screen)->Apply(orders);
BENCHMARK(BM_ToUtf8)->Apply(orders);
BENCHMARK(BM_Report)->Apply(orders);
BENCHMARK(BM_ReportReplaced)->Apply(orders);
BENCHMARK(BM_ReportFile)->Apply(orders);
BENCHMARK(BM_ReportBeside)->Apply(orders);
BENCHMARK(BM_Solve)->Apply(orders);
BENCHMARK(BM_ParseFloor)->Apply(orders);
BENCHMARK(BM_FormatFloor)->Apply(orders);
BENCHMARK(BM_FormatFloorRows)->Apply(orders);

}  // namespace

BENCHMARK_MAIN();
