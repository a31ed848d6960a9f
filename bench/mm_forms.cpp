// mm_forms FOLDER [RUNS [FORM...]]
//
// The Matrix Market load in each number form of system_text.h, for three
// kinds of file: `coord`, a coordinate matrix of order 3000 with 300
// entries a row in row order (900,000 entries); `array`, an array matrix of
// order 1000; `rhs`, an array right-hand side of 10^6 values. The files are
// written into FOLDER once (kept for later runs). Prints the median wall
// time of RUNS loads (default 5), the files taken in turn within each round,
// and MB/s of file. The threads are the program's: pin the process
// (taskset) to measure on fewer cores.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/system_text.h"
#include "matrixmarket/matrixmarket.h"

namespace {

struct Kind {
  const char* name;
  std::int64_t order;
  std::int64_t per_row;  // 0: an array file
  bool rhs;
};

constexpr Kind kKinds[] = {
    {"coord", 3000, 300, false}, {"array", 1000, 0, false}, {"rhs", 1000000, 0, true}};

// Writes the file of `kind` in `form`: values in thousandths in (-1000,
// 1000), each row scaled by a factor of its own, as system_text.h does.
void write(const std::string& path, const Kind& kind, const bench::NumberForm& form) {
  std::ofstream out(path, std::ios::binary);
  bench::Random random{2629};
  std::string text = "%%MatrixMarket matrix ";
  text += kind.per_row > 0 ? "coordinate" : "array";
  text += " real general\n";
  const std::int64_t n = kind.order, columns = kind.rhs ? 1 : n;
  text += std::to_string(n);
  text += ' ';
  text += std::to_string(columns);
  if (kind.per_row > 0) {
    text += ' ';
    text += std::to_string(n * kind.per_row);
  }
  text += '\n';
  auto value = [&](double factor) {
    std::int64_t v = random.below(1999000) - 999500;
    if (form.name == std::string_view("int")) v /= 1000;
    bench::appendInForm(text, v, factor, form);
    text += '\n';
    if (text.size() > (1 << 20)) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  };
  if (kind.per_row > 0) {
    const std::int64_t stride = n / kind.per_row;
    for (std::int64_t i = 0; i < n; ++i) {
      const double factor = 0.5 + random.unit();
      for (std::int64_t k = 0; k < kind.per_row; ++k) {
        const std::int64_t j = k * stride + random.below(stride);
        text += std::to_string(i + 1);
        text += ' ';
        text += std::to_string(j + 1);
        text += ' ';
        value(factor);
      }
    }
  } else {
    for (std::int64_t j = 0; j < columns; ++j) {
      const double factor = 0.5 + random.unit();
      for (std::int64_t i = 0; i < n; ++i) value(factor);
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct Case {
  const Kind* kind = nullptr;
  const bench::NumberForm* form = nullptr;
  std::string path;
  double bytes = 0;
  std::vector<double> ms;
};

double loadOnce(const Case& c) {
  std::ifstream in(c.path, std::ios::binary);
  const auto start = std::chrono::steady_clock::now();
  bool ok;
  std::string error;
  if (c.kind->rhs) {
    auto b = fullrel3::readMatrixMarketVector(in, c.path, c.kind->order);
    ok = static_cast<bool>(b);
    if (!ok) error = b.error.text();
  } else {
    auto a = fullrel3::readMatrixMarket(in, c.path);
    ok = static_cast<bool>(a);
    if (!ok) error = a.error.text();
  }
  const auto stop = std::chrono::steady_clock::now();
  if (!ok) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mm_forms FOLDER [RUNS [FORM...]]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<const bench::NumberForm*> forms;
  for (int k = 3; k < argc; ++k) {
    const bench::NumberForm* f = bench::numberForm(argv[k]);
    if (f == nullptr) {
      std::fprintf(stderr, "mm_forms: unknown form '%s'\n", argv[k]);
      return 2;
    }
    forms.push_back(f);
  }
  if (forms.empty())
    for (const bench::NumberForm& f : bench::kNumberForms) forms.push_back(&f);
  std::vector<Case> cases;
  for (const Kind& kind : kKinds)
    for (const bench::NumberForm* form : forms) {
      Case c;
      c.kind = &kind;
      c.form = form;
      c.path = (folder / (std::string(kind.name) + "-" + form->name + ".mtx")).string();
      if (!std::filesystem::exists(c.path)) write(c.path, kind, *form);
      c.bytes = static_cast<double>(std::filesystem::file_size(c.path));
      cases.push_back(std::move(c));
    }
  for (int r = 0; r < runs; ++r)
    for (Case& c : cases) c.ms.push_back(loadOnce(c));
  std::printf("%-6s %-12s %8s %9s %9s\n", "kind", "form", "MB", "ms", "MB/s");
  for (Case& c : cases) {
    std::sort(c.ms.begin(), c.ms.end());
    const double ms = c.ms[c.ms.size() / 2];
    std::printf("%-6s %-12s %8.1f %9.2f %9.0f\n", c.kind->name, c.form->name, c.bytes / 1e6, ms,
                c.bytes / 1e3 / ms);
  }
  return 0;
}
