// The fast matrix product (interleaved rows, worker threads) against the
// plain triple loop: bit-identical results for every shape and thread count.
#include "matrix/product.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "matrix_fixture.h"

namespace {

using ProductTest = MatrixTest;

// Values over many binary magnitudes and both signs, so that the rounding
// of each running sum matters.
std::vector<double> randomValues(std::size_t n, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::vector<double> v(n);
  for (double& x : v) x = std::ldexp(mantissa(gen), exponent(gen));
  return v;
}

std::vector<std::uint64_t> bitsOf(const std::vector<double>& v) {
  std::vector<std::uint64_t> bits;
  for (double x : v) bits.push_back(std::bit_cast<std::uint64_t>(x));
  return bits;
}

TEST_F(ProductTest, FastKernelMatchesPlainLoop) {
  struct Shape {
    std::size_t n, p, q;
  };
  const Shape shapes[] = {{1, 1, 1},  {4, 1, 1},  {16, 11, 1}, {5, 7, 1}, {37, 53, 1}, {38, 29, 1},
                          {3, 40, 2}, {17, 9, 3}, {37, 53, 5}, {8, 8, 8}, {1, 30, 12}};
  std::mt19937_64 gen(2024);
  for (const Shape& s : shapes) {
    const std::vector<double> a = randomValues(s.n * s.p, gen);
    const std::vector<double> b = randomValues(s.p * s.q, gen);
    std::vector<double> expected(s.n * s.q);
    tmatrix::productPlain(a.data(), b.data(), expected.data(), s.n, s.p, s.q);
    for (unsigned workers : {1u, 2u, 3u, 5u, 16u}) {
      std::vector<double> got(s.n * s.q, -1.0);
      tmatrix::productFast(a.data(), b.data(), got.data(), s.n, s.p, s.q, workers);
      EXPECT_EQ(bitsOf(got), bitsOf(expected))
          << s.n << "x" << s.p << " by " << s.p << "x" << s.q << ", " << workers << " workers";
    }
  }
}

// A matrix-vector product big enough to be split among threads, through
// operator* itself, for several thread settings.
TEST_F(ProductTest, LargeMatrixVectorProductMatchesPlainLoop) {
  const int n = 1030, p = 1021;
  ASSERT_GE(std::size_t{n} * p, tmatrix::kParallelProductWork);
  std::mt19937_64 gen(99);
  const std::vector<double> a = randomValues(std::size_t{n} * p, gen);
  const std::vector<double> x = randomValues(p, gen);
  std::vector<double> expected(n);
  tmatrix::productPlain(a.data(), x.data(), expected.data(), n, p, 1);

  Matrix ma, mx;
  ma.initStat(a.data(), n, p);
  mx.initStat(x.data(), p, 1);
  for (int threads : {1, 2, 7, 0}) {
    parallel::setParallelThreads(threads);
    Matrix product = ma * mx;
    std::vector<double> got;
    for (int i = 1; i <= product.getSizeRow(); ++i) got.push_back(product[i]);
    EXPECT_EQ(bitsOf(got), bitsOf(expected)) << threads << " threads";
  }
  parallel::setParallelThreads(0);
  EXPECT_EQ(errors(), std::vector<int>{});
}

// A block read in place (rows lda apart in a wider matrix) times a column,
// against the plain product of the block's copy.
TEST_F(ProductTest, BlockReadInPlaceMatchesItsCopy) {
  std::mt19937_64 gen(5);
  for (std::size_t n : {1u, 7u, 8u, 61u, 420u}) {
    const std::size_t lda = n + 1;
    const std::vector<double> wide = randomValues(n * lda, gen);
    const std::vector<double> x = randomValues(n, gen);
    std::vector<double> block;
    for (std::size_t i = 0; i < n; ++i)
      block.insert(block.end(), wide.begin() + i * lda, wide.begin() + i * lda + n);
    std::vector<double> expected(n);
    tmatrix::productPlain(block.data(), x.data(), expected.data(), n, n, 1);
    for (unsigned workers : {1u, 2u, 5u, 16u}) {
      std::vector<double> got(n, -1.0);
      tmatrix::columnProductFast(wide.data(), lda, x.data(), got.data(), n, n, workers);
      EXPECT_EQ(bitsOf(got), bitsOf(expected)) << "order " << n << ", " << workers << " workers";
    }
  }
}

}  // namespace
