// load_forms ORDER [RUNS [FORM...]]
//
// The load of a system of order ORDER (open, read n, setSize, readArray, as
// the menu's key 1 does) written in each number form of system_text.h:
// median wall time of RUNS loads (default 7), the forms taken in turn within
// each round so that a busy minute falls on all of them, MB/s of file, and
// the time per byte against the %g form's. The threads are the program's:
// pin the process (taskset) to measure on fewer cores.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/system_text.h"
#include "matrix/matrix6.h"
#include "numtext/textstream.h"

namespace {

struct Case {
  const bench::NumberForm* form = nullptr;
  std::string path;
  std::size_t bytes = 0;
  std::vector<double> ms;
  double checksum = 0;
};

double loadOnce(Case& c) {
  const auto start = std::chrono::steady_clock::now();
  TMatrix<double> a_b;
  {
    numtext::TextFileIn in(c.path);
    std::int16_t n = 0;
    in >> n;
    a_b.setSize(n, static_cast<std::int16_t>(n + 1));
    a_b.readArray(in);
  }
  const auto stop = std::chrono::steady_clock::now();
  c.checksum = a_b(a_b.getSizeRow(), a_b.getSizeCol());
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: load_forms ORDER [RUNS [FORM...]]\n");
    return 2;
  }
  const long n = std::strtol(argv[1], nullptr, 10);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  namespace fs = std::filesystem;
  const fs::path dir_path =
      fs::temp_directory_path() /
      ("load_forms_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directory(dir_path);
  const std::string dir = dir_path.string();
  std::vector<Case> cases;
  for (const bench::NumberForm& f : bench::kNumberForms) {
    bool wanted = argc <= 3;
    for (int i = 3; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], f.name) == 0;
    if (!wanted) continue;
    Case c;
    c.form = &f;
    c.path = dir + "/" + f.name + ".txt";
    const std::string text = bench::systemText(n, 1, bench::kFastMargin, f);
    c.bytes = text.size();
    std::FILE* out = std::fopen(c.path.c_str(), "wb");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size()) return 1;
    std::fclose(out);
    cases.push_back(c);
  }
  for (Case& c : cases) loadOnce(c);  // warm the page cache
  for (int r = 0; r < runs; ++r)
    for (Case& c : cases) c.ms.push_back(loadOnce(c));
  double g_ns_per_byte = 0;
  for (const Case& c : cases)
    if (std::strcmp(c.form->name, "g") == 0) g_ns_per_byte = median(c.ms) * 1e6 / c.bytes;
  std::printf("%-12s %10s %10s %9s %9s\n", "form", "MB", "median ms", "MB/s", "per byte");
  for (const Case& c : cases) {
    const double ms = median(c.ms);
    const double per_byte = ms * 1e6 / c.bytes;
    std::printf("%-12s %10.1f %10.2f %9.0f", c.form->name, c.bytes / 1e6, ms, c.bytes / 1e3 / ms);
    if (g_ns_per_byte > 0) std::printf(" %8.2fx", per_byte / g_ns_per_byte);
    std::printf("\n");
  }
  fs::remove_all(dir_path);
  return 0;
}
