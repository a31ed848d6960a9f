// The exact sum kernel (double hardware, fused multiply-add) against the
// extended chain, term by term: the same bits for every input, on rows built
// to land on the rounding boundaries and on random rows, for every shape and
// thread count, and each row alone as one chain. Where long double is the
// x87 format, both are also held against the x87 itself.
#include "matrix/exactsum.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "matrix/product.h"
#include "matrix_fixture.h"

namespace {

using tmatrix::SumKernel;

constexpr bool kHaveX87 = std::numeric_limits<long double>::digits == 64 &&
                          std::numeric_limits<long double>::max_exponent == 16384;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

std::string hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// The sums of the n x p matrix a times the column x by the x87 itself.
std::vector<double> x87Sums(const std::vector<double>& a, const std::vector<double>& x,
                            std::size_t n, std::size_t p) {
  std::vector<double> c(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0;
    for (std::size_t k = 0; k < p; ++k) {
      const long double t = static_cast<long double>(a[i * p + k]) * x[k] + s;
      s = static_cast<double>(t);
    }
    c[i] = s;
  }
  return c;
}

class ExactSumTest : public MatrixTest {
 protected:
  void SetUp() override {
    MatrixTest::SetUp();
    if (!tmatrix::exactSumAvailable()) GTEST_SKIP() << "no fused multiply-add in hardware here";
  }
  void TearDown() override {
    tmatrix::setSumKernel(SumKernel::kAuto);
    tmatrix::chooseExactSumKernel(nullptr);
    parallel::setParallelThreads(0);
    MatrixTest::TearDown();
  }

  // The n x p by p x q product by the exact kernel on 1 and 3 threads (for a
  // column also on the matrix read in place, rows p + 3 apart), the extended
  // chain and the plain loop: all bit for bit the same, and the x87's where
  // there is one (q = 1). `what` names the case in a failure.
  static void expectSame(const std::vector<double>& a, const std::vector<double>& b, std::size_t n,
                         std::size_t p, std::size_t q, const std::string& what) {
    std::vector<double> expected(n * q);
    tmatrix::setSumKernel(SumKernel::kExtendedChain);
    tmatrix::productPlain(a.data(), b.data(), expected.data(), n, p, q);
    if (kHaveX87 && q == 1) {
      const std::vector<double> x87 = x87Sums(a, b, n, p);
      // A NaN only as a NaN: its sign and payload are the extended type's
      // own business (the software type need not copy the x87's choice
      // between two NaNs; no NaN is ever shown).
      for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(expected[i]) && std::isnan(x87[i])) continue;
        ASSERT_EQ(bits(expected[i]), bits(x87[i])) << what << ", row " << i;
      }
    }
    // The chain, then every exact kernel this machine runs.
    std::vector<const tmatrix::ExactSumKernel*> kernels = {nullptr};
    for (const tmatrix::ExactSumKernel* k : tmatrix::exactSumKernels()) kernels.push_back(k);
    for (const tmatrix::ExactSumKernel* k : kernels) {
      tmatrix::setSumKernel(k ? SumKernel::kExactSum : SumKernel::kExtendedChain);
      tmatrix::chooseExactSumKernel(k);
      for (unsigned workers : {1u, 3u}) {
        std::vector<double> got(n * q, 12345.0);
        tmatrix::productFast(a.data(), b.data(), got.data(), n, p, q, workers);
        // A column product also on the matrix read in place inside a wider
        // one, as the solver reads [A | b].
        if (q == 1) {
          std::vector<double> wide(n * (p + 3), 7.0), inPlace(n, 12345.0);
          for (std::size_t i = 0; i < n; ++i)
            std::copy(a.begin() + i * p, a.begin() + (i + 1) * p, wide.begin() + i * (p + 3));
          tmatrix::columnProductFast(wide.data(), p + 3, b.data(), inPlace.data(), n, p, workers);
          for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(bits(inPlace[i]), bits(expected[i]))
                << what << ", row " << i << " read in place by the "
                << (k ? k->name : "extended chain") << " kernel, " << workers << " workers";
        }
        // Each row alone as one chain (the residual norm's sum).
        if (k && q == 1 && workers == 1) {
          for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(bits(k->singleRow(a.data() + i * p, b.data(), p)), bits(expected[i]))
                << what << ", row " << i << " as one chain by the " << k->name << " kernel";
        }
        for (std::size_t i = 0; i < n * q; ++i) {
          ASSERT_EQ(bits(got[i]), bits(expected[i]))
              << what << ", element " << i << ": " << hex(got[i]) << " instead of "
              << hex(expected[i]) << " by the " << (k ? k->name : "extended chain") << " kernel, "
              << workers << " workers";
        }
      }
    }
    tmatrix::chooseExactSumKernel(nullptr);
  }
};

// Values that sit on or next to the edges of the arithmetic.
std::vector<double> edgeValues() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           3.0,
                           0.1,
                           1.0 + 0x1p-52,
                           1.0 - 0x1p-53,
                           1.0 + 0x1p-32,
                           0x1p-53,
                           0x1p-54 + 0x1p-66,
                           0x1.8p-53,
                           DBL_MAX,
                           -DBL_MAX,
                           0x1p600,
                           0x1p-600,
                           0x1p1000,
                           DBL_MIN,
                           -DBL_MIN,
                           DBL_MIN * 0x1p-20,
                           0x1p-1074,
                           -0x1p-1074,
                           0x1p-947,
                           0x1p-946 * 3,
                           inf,
                           -inf,
                           nan};
  return v;
}

// One term after a given running sum: row i is (s_i, a_i) against the
// column (1, b), so its sum is the term a_i * b added to s_i (the first term
// s_i * 1 + 0 is s_i exactly). For each b, sums s of every kind and factors
// a that put a * b on the half-unit and 64-bit boundaries of s, next to them
// and on -s, each also a few units away.
TEST_F(ExactSumTest, SingleTermsOnTheRoundingBoundaries) {
  std::vector<double> sums = edgeValues();
  std::mt19937_64 gen(11);
  std::uniform_int_distribution<std::uint64_t> mantissa(0, (std::uint64_t{1} << 52) - 1);
  for (int e : {-1000, -60, -1, 0, 1, 52, 53, 700, 1022}) {
    for (int k = 0; k < 3; ++k) {
      const double m = std::bit_cast<double>(std::uint64_t{0x3FF} << 52 | mantissa(gen));
      sums.push_back(std::ldexp(m, e));
      sums.push_back(-std::ldexp(m, e));
    }
    sums.push_back(std::ldexp(1.0, e));  // powers of two: a narrower gap below
    sums.push_back(std::ldexp(1.0 + 0x1p-52, e));
  }
  const double factors[] = {1.0,           -1.0, 0.5,     3.0, 1.0 + 0x1p-32,
                            1.0 - 0x1p-53, 0.1,  0x1p-40, 0.0, -0.0};
  for (double b : factors) {
    std::vector<double> a;
    std::vector<double> s;
    auto add = [&](double sum, double factor) {
      s.push_back(sum);
      a.push_back(factor);
      // A few units either side, and the neighbours at the 64-bit level that
      // a factor 1 + 2^-32 reaches.
      double up = factor, down = factor;
      for (int step = 0; step < 3; ++step) {
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
        s.push_back(sum);
        a.push_back(up);
        s.push_back(sum);
        a.push_back(down);
      }
    };
    for (double sum : sums) {
      for (double edge : edgeValues()) add(sum, edge);
      if (!std::isfinite(sum) || b == 0.0) continue;
      // The half unit of sum and its multiples, over b: the ties of the
      // final rounding to double, and (times 1 +- 2^-11) of the 64-bit one.
      const double unit = sum == 0.0 ? 0x1p-1074 : std::abs(sum) * 0x1p-52;
      for (double share : {0.5, 1.5, -0.5, -1.5, 0.5 + 0x1p-11, 0.5 - 0x1p-11, 0.5 + 0x1p-12,
                           0.5 - 0x1p-12, 0x1p-11, 0x1p-12, 0.25}) {
        add(sum, unit * share / b);
        add(sum, -unit * share / b);
      }
      add(sum, -sum / b);  // cancellation
      add(sum, -sum / b * (1 + 0x1p-30));
      add(sum, sum / b);
      add(sum, sum * 0x1p60 / b);
      add(sum, sum * 0x1p-60 / b);
    }
    const std::size_t n = a.size();
    std::vector<double> rows(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      rows[2 * i] = s[i];
      rows[2 * i + 1] = a[i];
    }
    expectSame(rows, {1.0, b}, n, 2, 1, "after sum, term a * " + hex(b));
  }
}

// Terms whose exact sum V is a tie of the final rounding, or next to one,
// while the 64-bit rounding of the product moves the sum across it: the
// double rounding decides, and the kernel must hand them on. Each triple (s,
// a, b), also scaled by powers of two and negated.
TEST_F(ExactSumTest, DoubleRoundingThroughTheProduct) {
  struct Term {
    double s, a, b;
  };
  // a*b = 1 + 2^-20 + 255 (2^-52 + 2^-72) rounds down by 2^-64 - 2^-72 at 64
  // bits; with this s the exact sum is the tie 1 - 2^-54 below a power of
  // two, the rule's sum 1 - 2^-54 - 2^-64 + 2^-72, which rounds below it.
  const double a0 = 1 + 0x1p-20, b0 = 1 + 255 * 0x1p-52;
  const double s0 = -(0x1p-20 + 255 * 0x1p-52 + 0x1p-54 + 255 * 0x1p-72);
  // The same away from a power of two: the tie between 1 + 2^-52 and 1 + 2^-51.
  const double s1 = s0 + 0x1.8p-52 + 0x1p-54;
  const Term terms[] = {{s0, a0, b0},
                        {s1, a0, b0},
                        {s0 + 0x1p-72, a0, b0},
                        {s0 - 0x1p-72, a0, b0},
                        {1 + 0x1p-52, 0x1p-53 - 0x1p-66, 1.0},
                        {1.0, 0x1p-53 + 0x1p-66, 1.0},
                        {1.0, 0x1p-53, 1.0},
                        {1 + 0x1p-52, 0x1p-53, 1.0}};
  for (const Term& t : terms)
    for (int e : {-900, -60, 0, 1, 100, 1000})
      for (double sign : {1.0, -1.0}) {
        const double s = sign * std::ldexp(t.s, e), a = sign * std::ldexp(t.a, e);
        expectSame({s, a}, {1.0, t.b}, 1, 2, 1,
                   "s " + hex(s) + ", a " + hex(a) + ", b " + hex(t.b));
      }
}

// Terms whose product is about 2^10 times the sum left after them: the
// 64-bit rounding of the product (its grid is 2^-53 for a product in
// [2^10, 2^11)) puts the rule's sum 1.5 + pl exactly on a tie of the final
// rounding, which the exact sum misses by less than a quarter unit. The
// share of the product in the kernel's bound must send these on; about half
// of them round the other way than the exact sum.
TEST_F(ExactSumTest, ProductRoundingAfterCancellation) {
  std::mt19937_64 gen(21);
  std::uniform_real_distribution<double> unit(1.0, 2.0);
  int differ = 0;
  for (int column = 0; column < 4; ++column) {
    const double b = unit(gen) * 512;
    for (int e : {-600, 0, 600}) {
      std::vector<double> rows;
      while (rows.size() < 2 * 200) {
        const double a = unit(gen);
        const double ph = a * b;
        if (ph < 1024) continue;
        const double s = 1.5 - ph;  // exact: ph is a multiple of 2^-42
        rows.push_back(std::ldexp(s, e));
        rows.push_back(std::ldexp(a, e));
        differ += std::fma(a, b, s) != tmatrix::roundedMulAdd(a, b, s);
      }
      expectSame(rows, {1.0, b}, rows.size() / 2, 2, 1,
                 "products near 2^10 times " + hex(b) + ", scale 2^" + std::to_string(e));
    }
  }
  EXPECT_GT(differ, 300);  // the rule and the sum rounded once often disagree here
}

// Sums that land on a power of two from either side, where the gap above
// is twice the gap below: s + a * 1 = y + j 2^(-k-53) for y = 1 (a = 1 +
// 2^-k, s = -2^-k + j 2^(-k-53)), j from well below to well past the tie
// above; then products up to 2^12 times the sum (random a * b, s = y -
// RN(a * b), so the sum is y plus the product's low part). Each scaled and
// negated.
TEST_F(ExactSumTest, SumsBesideAPowerOfTwo) {
  std::vector<double> near;
  for (int k = 1; k <= 12; ++k)
    for (int j = -20; j <= 40; ++j) {
      near.push_back(-std::ldexp(1.0, -k) + j * std::ldexp(1.0, -k - 53));
      near.push_back(1 + std::ldexp(1.0, -k));
    }
  std::mt19937_64 gen(31);
  std::uniform_real_distribution<double> unit(1.0, 2.0);
  for (int e : {-900, 0, 1, 1000})
    for (double sign : {1.0, -1.0}) {
      std::vector<double> rows(near.size());
      for (std::size_t i = 0; i < near.size(); ++i) rows[i] = sign * std::ldexp(near[i], e);
      expectSame(rows, {1.0, 1.0}, rows.size() / 2, 2, 1,
                 "sums beside 2^" + std::to_string(e) + " times " + hex(sign));
      for (int column = 0; column < 3; ++column) {
        const double b = unit(gen) * std::ldexp(1.0, column * 5);
        rows.clear();
        for (int i = 0; i < 400; ++i) {
          const double a = unit(gen) * std::ldexp(1.0, i % 8 - 2);
          rows.push_back(sign * std::ldexp(1.0 - a * b, e));
          rows.push_back(sign * std::ldexp(a, e));
        }
        expectSame(rows, {1.0, b}, rows.size() / 2, 2, 1,
                   "products beside 2^" + std::to_string(e) + ", b " + hex(b));
      }
    }
}

// Random values over a range of binades, both signs, some zeros: rows of
// n x p times a column and times a few columns, for many shapes.
std::vector<double> randomValues(std::size_t count, int spread, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-spread, spread);
  std::uniform_int_distribution<int> zero(0, 15);
  std::vector<double> v(count);
  for (double& x : v) x = zero(gen) == 0 ? 0.0 : std::ldexp(mantissa(gen), exponent(gen));
  return v;
}

TEST_F(ExactSumTest, RandomRowsAllShapes) {
  struct Shape {
    std::size_t n, p, q;
  };
  const Shape shapes[] = {{1, 1, 1},    {3, 5, 1},  {16, 16, 1}, {17, 33, 1}, {31, 7, 1},
                          {64, 200, 1}, {50, 3, 2}, {9, 40, 5},  {5, 17, 8},  {2, 100, 13}};
  std::mt19937_64 gen(5);
  for (int spread : {0, 30, 300, 1100}) {
    for (const Shape& s : shapes) {
      const std::vector<double> a = randomValues(s.n * s.p, spread, gen);
      const std::vector<double> b = randomValues(s.p * s.q, spread, gen);
      expectSame(a, b, s.n, s.p, s.q,
                 std::to_string(s.n) + "x" + std::to_string(s.p) + " by " + std::to_string(s.p) +
                     "x" + std::to_string(s.q) + ", spread 2^" + std::to_string(spread));
    }
  }
}

// Long sums whose terms cancel, repeat the sum, or pile up near a binade
// edge, so that later terms meet every boundary with a large running sum;
// and rows that overflow the double range on the way (then infinities and
// NaNs follow) or live among subnormals.
TEST_F(ExactSumTest, LongRowsWithCancellationOverflowAndSubnormals) {
  std::mt19937_64 gen(77);
  const std::size_t n = 48, p = 300;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> x(p);
  for (double& v : x) v = unit(gen);
  for (int kind = 0; kind < 5; ++kind) {
    std::vector<double> a(n * p);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < p; ++k) {
        double& v = a[i * p + k];
        switch (kind) {
          case 0:  // each term undoes most of the one before
            v = k % 2 ? -a[i * p + k - 1] * x[k - 1] / x[k] * (1 + unit(gen) * 0x1p-40) : unit(gen);
            break;
          case 1:  // a large first term, then small ones
            v = k == 0 ? 0x1p60 : unit(gen);
            break;
          case 2:  // near the top of the double range
            v = unit(gen) * 0x1p1022;
            break;
          case 3:  // subnormal products and sums
            v = unit(gen) * 0x1p-1060;
            break;
          default:  // short decimals, as in data files
            v = std::round(unit(gen) * 1000) / 1000;
            break;
        }
      }
    expectSame(a, x, n, p, 1, "kind " + std::to_string(kind));
  }
}

// The product through TMatrix at a size the threads share, for several
// thread settings, with the kernel chosen by kAuto: the same bits as the plain
// loop.
TEST_F(ExactSumTest, MatrixProductWithEveryKernelAndThreadCount) {
  const int n = 700, p = 701;
  std::mt19937_64 gen(3);
  const std::vector<double> a = randomValues(std::size_t{n} * p, 20, gen);
  const std::vector<double> x = randomValues(p, 20, gen);
  std::vector<double> expected(n);
  tmatrix::setSumKernel(SumKernel::kExtendedChain);
  tmatrix::productPlain(a.data(), x.data(), expected.data(), n, p, 1);
  Matrix ma, mx;
  ma.initStat(a.data(), n, p);
  mx.initStat(x.data(), p, 1);
  for (SumKernel kernel : {SumKernel::kAuto, SumKernel::kExactSum, SumKernel::kExtendedChain})
    for (int threads : {1, 2, 7, 0}) {
      tmatrix::setSumKernel(kernel);
      parallel::setParallelThreads(threads);
      Matrix product = ma * mx;
      for (int i = 1; i <= n; ++i)
        ASSERT_EQ(bits(product[i]), bits(expected[i - 1])) << "row " << i << ", " << threads;
    }
  EXPECT_EQ(errors(), std::vector<int>{});
}

}  // namespace
