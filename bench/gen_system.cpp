// gen_system ORDER SEED fast|slow [MARGIN|- [FORM]] > file
//
// Writes a random strictly diagonally dominant system of the given order in
// the data-file form (see system_text.h). 'fast' converges in a few dozen
// steps at the default tolerance, 'slow' in about 350 at order 3000; MARGIN
// overrides the dominance margin of either ('-' keeps it). FORM writes the
// numbers in one of the forms of system_text.h (repr, e18, g17, long, ...).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/system_text.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: gen_system ORDER SEED fast|slow [MARGIN|- [FORM]] > file\nforms:");
  for (const bench::NumberForm& f : bench::kNumberForms) std::fprintf(stderr, " %s", f.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) return usage();
  const long n = std::strtol(argv[1], nullptr, 10);
  const unsigned long long seed = std::strtoull(argv[2], nullptr, 10);
  double margin;
  if (std::strcmp(argv[3], "fast") == 0) {
    margin = bench::kFastMargin;
  } else if (std::strcmp(argv[3], "slow") == 0) {
    margin = bench::kSlowMargin;
  } else {
    return usage();
  }
  if (argc >= 5 && std::strcmp(argv[4], "-") != 0) margin = std::strtod(argv[4], nullptr);
  const bench::NumberForm* form = argc == 6 ? bench::numberForm(argv[5]) : &bench::kNumberForms[0];
  if (n < 1 || n > 32766 || !(margin > 0) || form == nullptr) return usage();

  bench::generateSystem(
      n, seed, margin,
      [](const std::string& part) { std::fwrite(part.data(), 1, part.size(), stdout); }, *form);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
