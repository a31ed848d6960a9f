// Reader and writer of the number text form.
//
// Reader: `in >> x` over an in-memory source of data-file text (bytes/s of
// text), and the same through a text-mode file as the load command reads it.
// Writer: formatDouble alone and `out << setw(14) << x` into a sink that drops
// the bytes, for both showpoint variants (numbers/s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/null_sink.h"
#include "bench/system_text.h"
#include "numtext/memorystream.h"
#include "numtext/numform.h"
#include "numtext/textstream.h"

namespace {

using bench::Random;

// Text shaped like a data file of order n from gen_system: n rows of n
// coefficients with three decimals and a right-hand side, blank-separated.
std::string dataFileText(int n, const char* line_end) {
  Random rng{42};
  std::string text = std::to_string(n) + line_end;
  char buf[64];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= n; ++j) {
      double v = static_cast<double>(rng.next() % 1000) / 1000;
      if (j == i) v += 0.555 * n;  // dominant diagonal
      if (j == n) v += 5.55 * n;   // right-hand side
      std::snprintf(buf, sizeof buf, j == n ? "%.3f" : "%.3f ", v);
      text += buf;
    }
    text += line_end;
  }
  return text;
}

// Text of full-precision numbers of all magnitudes ("-1.2345678901234e-05").
std::string longNumberText(std::size_t count) {
  Random rng{7};
  std::string text;
  char buf[64];
  for (std::size_t i = 0; i < count; ++i) {
    const double mantissa = rng.unit() * 2 - 1;
    const int exponent = static_cast<int>(rng.next() % 41) - 20;
    std::snprintf(buf, sizeof buf, "%.14e\n", mantissa * std::pow(10.0, exponent));
    text += buf;
  }
  return text;
}

using bench::NullSink;

// Reads every number of `text` (the first one as the order) and reports the
// bytes of text per second.
void readAll(benchmark::State& state, const std::string& text) {
  // The text in chunks of the size the stream asks for, never read ahead.
  numtext::StringSource source(text);
  source.ahead = false;
  auto in = std::make_unique<numtext::TextIn>(&source);
  std::size_t numbers = 0;
  for (auto _ : state) {
    source.pos = 0;
    in->clear();
    numbers = 0;
    double x = 0;
    for (;;) {
      *in >> x;
      if (in->fail()) break;
      benchmark::DoNotOptimize(x);
      ++numbers;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * numbers));
}

void BM_ReadDataFile(benchmark::State& state) {
  static const std::string text = dataFileText(1000, "\n");
  readAll(state, text);
}
BENCHMARK(BM_ReadDataFile);

void BM_ReadLongNumbers(benchmark::State& state) {
  static const std::string text = longNumberText(1'000'000);
  readAll(state, text);
}
BENCHMARK(BM_ReadLongNumbers);

// The load command's path: a text-mode file (CR LF line ends, carriage
// returns dropped), the order as a 16-bit integer, then the elements.
void BM_ReadDataFileFromDisk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = dataFileText(n, "\r\n");
  char path[] = "/tmp/bench_numtext_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the temporary data file");
    return;
  }
  close(fd);
  std::vector<double> elements(static_cast<std::size_t>(n) * (n + 1));
  for (auto _ : state) {
    auto in = std::make_unique<numtext::TextFileIn>(path);
    std::int16_t order = 0;
    *in >> order;
    for (double& e : elements) *in >> e;
    if (in->fail()) state.SkipWithError("short read");
    benchmark::DoNotOptimize(elements.data());
  }
  unlink(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadDataFileFromDisk)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

// Values to write: "data" are the numbers a solve writes (coefficients with
// three decimals, large diagonal and right-hand side, a solution near 1);
// "wide" are random magnitudes from 1e-12 to 1e12, half of them negative.
std::vector<double> valuesToWrite(bool wide) {
  Random rng{wide ? 11u : 13u};
  std::vector<double> v(1 << 16);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (wide) {
      const int exponent = static_cast<int>(rng.next() % 25) - 12;
      v[i] = (rng.unit() - 0.5) * 2 * std::pow(10.0, exponent);
    } else if (i % 1000 == 0) {
      v[i] = 1.0 + (rng.unit() - 0.5) * 1e-9;  // a converged solution
    } else if (i % 1000 < 2) {
      v[i] = static_cast<double>(rng.next() % 100000000) / 1000;  // diagonal, b
    } else {
      v[i] = static_cast<double>(rng.next() % 1000) / 1000;
    }
  }
  return v;
}

// Args: showpoint (0 report file, 1 console), wide values (0 data, 1 wide).
void BM_FormatDouble(benchmark::State& state) {
  const bool showpoint = state.range(0) != 0;
  const std::vector<double> values = valuesToWrite(state.range(1) != 0);
  char buf[numtext::kMaxNumberText];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(numtext::formatDouble(values[i], showpoint, buf));
    benchmark::ClobberMemory();
    i = (i + 1) & (values.size() - 1);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatDouble)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"showpoint", "wide"});

// `out << setw(14) << x` as writeArray does it, a line end after every 1001.
void BM_TextOutField14(benchmark::State& state) {
  const bool showpoint = state.range(0) != 0;
  const std::vector<double> values = valuesToWrite(state.range(1) != 0);
  NullSink sink;
  auto out = std::make_unique<numtext::TextOut>(&sink);
  out->setShowpoint(showpoint);
  for (auto _ : state) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      *out << numtext::setw(14) << values[i];
      if (i % 1001 == 1000) *out << numtext::endl;
    }
  }
  out->flush();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes));
}
BENCHMARK(BM_TextOutField14)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"showpoint", "wide"});

}  // namespace

BENCHMARK_MAIN();
