// The Matrix Market reader on arbitrary bytes, and the sparse solve of what
// it accepts.
//
// A refusal has a line and a column from 1 and a message. An accepted matrix
// is valid compressed rows; written out again as a coordinate file it reads
// back to the same bits; and a small one is solved, sparse and dense, to the
// same bits (b all ones, a few steps), the dense one writing no error line.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "matrix/errorsink.h"
#include "matrixmarket/matrixmarket.h"
#include "relax/relax.h"
#include "relax/sparse_solve.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string coordinateText(const fullrel3::SparseMatrix& a) {
  std::ostringstream out;
  out.precision(17);
  out << "%%MatrixMarket matrix coordinate real general\n"
      << a.order() << ' ' << a.order() << ' ' << a.nonzeros() << '\n';
  for (std::int64_t i = 0; i < a.order(); ++i)
    for (std::uint64_t e = a.offsets()[i]; e < a.offsets()[i + 1]; ++e)
      out << i + 1 << ' ' << a.columns()[e] + 1 << ' ' << a.values()[e] << '\n';
  return out.str();
}

// Error lines the library wrote: a solve of a square system writes none.
int errorLines = 0;

void checkSolve(const fullrel3::SparseMatrix& a) {
  tmatrix::setErrorSink([](int, std::string_view) { ++errorLines; });
  errorLines = 0;
  const auto n = static_cast<std::int16_t>(a.order());
  TMatrix<double> dense(n, n), b_dense(n, 1);
  for (std::int16_t i = 1; i <= n; ++i) {
    b_dense(i, 1) = 1.0;
    for (std::int16_t j = 1; j <= n; ++j) dense(i, j) = a.at(i - 1, j - 1);
  }
  const fullrel3::SolveResult want = fullrel3::solveFullRelaxation(dense, b_dense, 1e-9, 20);
  const fullrel3::SparseSolveResult got =
      fullrel3::solveFullRelaxation(a, std::vector<double>(n, 1.0), 1e-9, 20);
  FUZZ_CHECK(got.status == want.status && got.steps == want.steps && got.row == want.row &&
                 sameBits(got.residual, want.residual),
             "sparse status %d steps %d, dense %d steps %d", static_cast<int>(got.status),
             got.steps, static_cast<int>(want.status), want.steps);
  FUZZ_CHECK(errorLines == 0, "the dense solve wrote %d error lines", errorLines);
  FUZZ_CHECK(got.x.size() == static_cast<std::size_t>(want.x.getSizeRow()), "x of %zu for %d",
             got.x.size(), want.x.getSizeRow());
  for (std::size_t i = 0; i < got.x.size(); ++i)
    FUZZ_CHECK(sameBits(got.x[i], want.x(static_cast<std::int16_t>(i + 1), 1)), "x(%zu)", i + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  const auto read = fullrel3::readMatrixMarket(in, "f.mtx");
  if (!read) {
    FUZZ_CHECK(read.error.line >= 1 && read.error.column >= 1 && !read.error.message.empty(),
               "refusal at %lld:%lld: '%s'", static_cast<long long>(read.error.line),
               static_cast<long long>(read.error.column), read.error.message.c_str());
    return 0;
  }
  const fullrel3::SparseMatrix& a = *read.value;
  FUZZ_CHECK(
      fullrel3::SparseMatrix::fromCompressedRows(a.order(), a.offsets(), a.columns(), a.values()),
      "invalid rows of order %lld", static_cast<long long>(a.order()));
  if (a.order() > 2000) return 0;  // large orders: the rows are checked, not rewritten
  std::istringstream again(coordinateText(a));
  const auto reread = fullrel3::readMatrixMarket(again, "again.mtx");
  FUZZ_CHECK(
      reread && reread.value->offsets() == a.offsets() && reread.value->columns() == a.columns(),
      "the matrix written out reads back otherwise: %s", reread.error.text().c_str());
  for (std::size_t e = 0; e < a.nonzeros(); ++e)
    FUZZ_CHECK(sameBits(reread.value->values()[e], a.values()[e]), "value %zu", e);
  if (a.order() <= 40) checkSolve(a);
  return 0;
}
