// Prints what the Matrix Market reader makes of a file, for the comparison
// with SciPy: `mtx_values A.mtx` one line "row column bits" an entry (from 1,
// in row order, the value's bits in hexadecimal); `mtx_values b.mtx N` one
// line of bits a value of the right-hand side of order N. A refusal: its
// text on standard error and status 1.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "matrixmarket/matrixmarket.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  auto hex = [](double v) {
    return static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v));
  };
  if (argc > 2) {
    const auto b = fullrel3::readMatrixMarketVector(in, argv[1], std::atoll(argv[2]));
    if (!b) return std::fprintf(stderr, "%s\n", b.error.text().c_str()), 1;
    for (double v : *b.value) std::printf("%016llx\n", hex(v));
    return 0;
  }
  const auto a = fullrel3::readMatrixMarket(in, argv[1]);
  if (!a) return std::fprintf(stderr, "%s\n", a.error.text().c_str()), 1;
  const fullrel3::SparseMatrix& m = *a.value;
  for (std::int64_t i = 0; i < m.order(); ++i)
    for (std::uint64_t e = m.offsets()[i]; e < m.offsets()[i + 1]; ++e)
      std::printf("%lld %u %016llx\n", static_cast<long long>(i + 1), m.columns()[e] + 1,
                  hex(m.values()[e]));
  return 0;
}
