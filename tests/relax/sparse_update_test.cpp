// The update of a sparse step's rows on the lanes against its plain twin:
// the same residuals, corrected values and finiteness, bit for bit, on
// random blocks of every length around the lanes and on rows built to sit
// on the edges (residuals that cancel to zero or to a tie, quotients that
// underflow or overflow, corrections that overflow x).
#include "relax/sparse_update.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using fullrel3::UpdateRows;

struct Block {
  std::vector<double> b, product, diagonal, x;

  void add(double bi, double pi, double di, double xi) {
    b.push_back(bi);
    product.push_back(pi);
    diagonal.push_back(di);
    x.push_back(xi);
  }
};

// The block updated by `kernel` and by the plain twin: the same bits and
// the same answer to whether all is finite.
void expectSameAsPlain(fullrel3::UpdateKernel kernel, const Block& block, double omega) {
  const UpdateRows rows{.b = block.b.data(),
                        .product = block.product.data(),
                        .diagonal = block.diagonal.data(),
                        .x = block.x.data(),
                        .omega = omega,
                        .count = block.b.size()};
  const std::size_t n = block.b.size();
  // One array for the four outputs: r, c, then the plain twin's.
  std::vector<double> out(4 * n + 1, 7.0);
  double *r = out.data(), *c = r + n, *plain_r = c + n, *plain_c = plain_r + n;
  const bool finite = kernel(rows, r, c);
  const bool plain_finite = fullrel3::updateRowsPlain(rows, plain_r, plain_c);
  ASSERT_EQ(finite, plain_finite) << n << " rows, omega " << omega;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(r[i]), std::bit_cast<std::uint64_t>(plain_r[i]))
        << "residual of row " << i << " of " << n << ", omega " << omega;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(c[i]), std::bit_cast<std::uint64_t>(plain_c[i]))
        << "corrected x of row " << i << " of " << n << ", omega " << omega;
  }
}

class SparseUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = fullrel3::updateKernelOfMachine();
    if (!kernel_) GTEST_SKIP() << "no fused multiply-add in hardware here";
  }
  fullrel3::UpdateKernel kernel_ = nullptr;
  std::mt19937_64 gen_{26};

  double random(int spread) {
    std::uniform_real_distribution<double> m(1.0, 2.0);
    std::uniform_int_distribution<int> e(-spread, spread);
    const double v = std::ldexp(m(gen_), e(gen_));
    return gen_() % 2 ? -v : v;
  }
};

// Random rows as a solve has them (products near b, x near b over the
// diagonal), blocks of 0 to 13 rows so that every tail of the lanes is
// seen, weights 1 and others.
TEST_F(SparseUpdateTest, RandomBlocksOfEveryLength) {
  for (int trial = 0; trial < 300; ++trial) {
    Block block;
    const std::size_t n = static_cast<std::size_t>(trial) % 14;
    for (std::size_t i = 0; i < n; ++i) {
      const double b = trial % 3 ? 1.0 : random(8), d = trial % 5 ? 4.1 : random(3);
      const double p = b * (1.0 + std::ldexp(random(0), -static_cast<int>(gen_() % 60)));
      block.add(b, p, d, b / d);
    }
    for (double omega : {1.0, 0.75, 1.3, 2.0}) expectSameAsPlain(kernel_, block, omega);
  }
}

// Rows on the edges: residuals that cancel exactly (the converged rows),
// corrections with one bit below the unit of x (sums on an exact tie),
// zero diagonals, quotients that underflow or overflow, corrections that
// carry x past the double range, signed zeros everywhere, and the rows
// where the element rule's two roundings part from one rounding.
TEST_F(SparseUpdateTest, RowsOnTheEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  Block block;
  for (double b : {1.0, -0.0, 0.0, 3.5, DBL_MAX, 0x1p-1074}) {
    for (double d : {1.0, 4.1, -0.5, 0x1p-1000, 0x1p1000, DBL_MIN * 0x1p-10}) {
      for (double x : {0.0, -0.0, 1.0, 1.0 + 0x1p-52, -DBL_MAX, 0x1p-1070}) {
        block.add(b, b, d, x);                       // r = 0
        block.add(b, -b, d, x);                      // r = 2b
        block.add(b, std::nextafter(b, inf), d, x);  // a residual of one unit
        block.add(b, b - 0x1p-53, d, x);
      }
    }
  }
  // x + r / d landing on an exact tie of x's units, and beside it.
  for (int i = 0; i < 64; ++i) {
    const double x = 1.0 + std::ldexp(static_cast<double>(i), -52);
    block.add(1.0, 1.0 - 0x1p-53 * (i % 3 + 1), 1.0, x);
    block.add(1.0, 1.0 - 0x1p-53, 0.5, x);
  }
  // Where the two roundings part: a quotient beside a midpoint
  // ((2^52 + k) / (2^53 - 1)), differences and sums one 64-bit half unit
  // beyond a midpoint.
  for (int k = 0; k < 16; ++k) {
    const double r = 1.0 + std::ldexp(static_cast<double>(k), -52), x = 1.0 + 0x1p-52 * k;
    const double beyond = 0x1p-53 + 0x1p-65 * (k % 2 ? 1 : -1);
    block.add(r, 0.0, 0x1.fffffffffffffp0, x);
    block.add(x, -beyond, 0x1p-4, 0.0);
    block.add(beyond, 0.0, 1.0, x);
  }
  for (double omega : {1.0, 0.75, -1.0, 0x1p-1074}) expectSameAsPlain(kernel_, block, omega);
}

}  // namespace
