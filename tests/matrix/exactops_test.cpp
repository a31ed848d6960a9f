// The single operations of exactops.h on the double hardware against the
// element operations: wherever a bound takes a lane, its result has the
// element rule's bits. The operands are built to sit where the two
// roundings part (quotients and sums beside 53-bit midpoints, 64-bit ties
// on the way to them), on exact results, powers of two, signed zeros,
// subnormal results, overflow and NaN, beside random ones, which the bounds
// must nearly all take.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "matrix/elementrule.h"
#include "matrix/exactsum.h"

#if TMATRIX_FMA_LANES_ASKED
#include <immintrin.h>
#endif

namespace {

enum class Op { kSum, kDifference, kQuotient, kWeighted };

// What the lanes gave for one set of operands: the result and whether the
// bound took it.
struct Decided {
  std::vector<double> out;
  std::vector<bool> taken;
};

}  // namespace

#if TMATRIX_FMA_LANES_ASKED || TMATRIX_FMA_LANES_ALWAYS
#if TMATRIX_FMA_LANES_ASKED
TMATRIX_EXACTSUM_TARGET_BEGIN("avx2,fma")
#endif
#include "matrix/exactops.h"
#include "matrix/exactsum_lanes.h"

namespace {

// Four lanes a vector with AVX2, two elsewhere.
struct Lanes : tmatrix::exactsum::FmaLanes<Lanes> {};

// op on the operands (a[i], b[i], c[i]), kLanes at a time; the unary and
// binary operations leave the rest unread.
[[gnu::noinline]] Decided runLanes(Op op, const std::vector<double>& a,
                                   const std::vector<double>& b, const std::vector<double>& c) {
  using Ops = tmatrix::exactsum::ExactOps<Lanes>;
  constexpr int kLanes = Lanes::kLanes;
  Decided d{std::vector<double>(a.size()), std::vector<bool>(a.size())};
  for (std::size_t i = 0; i < a.size(); i += kLanes) {
    Lanes::V va = Lanes::splat(1.0), vb = va, vc = va;
    for (std::size_t l = 0; l < kLanes && i + l < a.size(); ++l) {
      va[l] = a[i + l];
      vb[l] = b[i + l];
      vc[l] = c[i + l];
    }
    Lanes::Mask taken = Lanes::kAllLanes;
    Lanes::V y = {};
    switch (op) {
      case Op::kSum:
        y = Ops::sum(va, vb, taken);
        break;
      case Op::kDifference:
        y = Ops::difference(va, vb, taken);
        break;
      case Op::kQuotient:
        y = Ops::quotient(va, vb, taken);
        break;
      case Op::kWeighted:
        y = Ops::weightedSum(va, vb, vc, taken);
        break;
    }
    for (std::size_t l = 0; l < kLanes && i + l < a.size(); ++l) {
      d.out[i + l] = y[l];
      d.taken[i + l] = Lanes::lane(taken, l);
    }
  }
  return d;
}

}  // namespace
#if TMATRIX_FMA_LANES_ASKED
TMATRIX_EXACTSUM_TARGET_END()
#endif
#endif

namespace {

Decided lanes(Op op, const std::vector<double>& a, const std::vector<double>& b,
              const std::vector<double>& c) {
#if TMATRIX_FMA_LANES_ASKED || TMATRIX_FMA_LANES_ALWAYS
  return runLanes(op, a, b, c);
#else
  (void)op, (void)b, (void)c;
  return {std::vector<double>(a.size()), std::vector<bool>(a.size())};
#endif
}

double rule(Op op, double a, double b, double c) {
  switch (op) {
    case Op::kSum:
      return tmatrix::roundedAdd(a, b);
    case Op::kDifference:
      return tmatrix::roundedSub(a, b);
    case Op::kQuotient:
      return tmatrix::roundedDiv(a, b);
    case Op::kWeighted:
      return tmatrix::roundedMulAdd(a, b, c);
  }
  return 0;
}

std::string hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// Operands of one operation, with what the lanes and the rule give them.
struct Cases {
  Op op;
  std::vector<double> a, b, c;

  void add(double x, double y, double z = 0.0) {
    a.push_back(x);
    b.push_back(y);
    c.push_back(z);
  }

  // Every taken lane has the rule's bits. Returns how many were taken, and
  // counts in `parted` the cases where the rule's result is not the one
  // rounding of the exact result (the double hardware's own), the cases
  // a bound must leave.
  std::size_t check(std::size_t* parted = nullptr) const {
    const Decided d = lanes(op, a, b, c);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const double want = rule(op, a[i], b[i], c[i]);
      if (parted && !std::isnan(want) &&
          std::bit_cast<std::uint64_t>(want) != std::bit_cast<std::uint64_t>(d.out[i]))
        ++*parted;
      if (!d.taken[i]) continue;
      ++taken;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(d.out[i]), std::bit_cast<std::uint64_t>(want))
          << "case " << i << ": " << hex(a[i]) << ", " << hex(b[i]) << ", " << hex(c[i]) << " gave "
          << hex(d.out[i]) << ", the rule " << hex(want);
    }
    return taken;
  }
};

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Values on and next to the edges of the arithmetic.
const std::vector<double> kEdges = {
    0.0,       -0.0,     1.0,      -1.0,    3.0,      0.1,     1.0 + 0x1p-52, 1.0 - 0x1p-53,
    0x1.8p-53, DBL_MAX,  -DBL_MAX, 0x1p600, 0x1p-600, DBL_MIN, -DBL_MIN,      DBL_MIN * 0x1p-20,
    0x1p-1074, 0x1p-947, 0x1p1023, kInf,    -kInf,    kNan};

class ExactOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmatrix::fmaLanesRun()) GTEST_SKIP() << "no fused multiply-add in hardware here";
  }
  std::mt19937_64 gen{26};

  double randomDouble(int low, int high) {
    std::uniform_int_distribution<std::uint64_t> mantissa(0, (std::uint64_t{1} << 52) - 1);
    std::uniform_int_distribution<int> exponent(low, high);
    const double v =
        std::ldexp(1.0 + std::ldexp(static_cast<double>(mantissa(gen)), -52), exponent(gen));
    return gen() % 2 ? -v : v;
  }
};

// Quotients beside a 53-bit midpoint, on either side and at distances the
// 64-bit rounding turns into a tie: (2^52 + k) / (2^53 - 1) lies about
// (k + 1/2) 2^-106 above the midpoint (2^52 + k + 1/2) 2^-53, and (1.5 +
// k 2^-52) / (1 + 2^-52) about (3/2 - k) 2^-104 from the midpoint 3/2 unit
// below its numerator, each scaled over the range. A quotient of doubles is
// never a midpoint itself, but the rule's 64-bit rounding can make it one,
// and the lanes must leave every such quotient.
TEST_F(ExactOpsTest, QuotientsBesideMidpoints) {
  Cases q{Op::kQuotient, {}, {}, {}};
  for (int scale : {-1060, -1000, -900, -60, 0, 1, 52, 700, 960, 1000}) {
    for (std::int64_t k : {0, 1, 2, 3, 7, 100, 4095, 4096, 4097, 1 << 20, 1 << 30}) {
      for (double sign : {1.0, -1.0}) {
        const double d1 = 0x1.fffffffffffffp0, r1 = 1.0 + std::ldexp(static_cast<double>(k), -52);
        q.add(sign * std::ldexp(r1, scale), std::ldexp(d1, scale > 0 ? -20 : 20));
        q.add(std::ldexp(r1, scale), sign * d1);
        const double d2 = 1.0 + 0x1p-52, r2 = 1.5 + std::ldexp(static_cast<double>(k), -52);
        q.add(sign * std::ldexp(r2, scale), d2);
        q.add(std::ldexp(r2, scale), -sign * std::ldexp(d2, -3));
        q.add(std::ldexp(1.5 - std::ldexp(static_cast<double>(k), -52), scale), d2);
      }
    }
  }
  // Random quotients kept where they land within 2^-9 of a half unit from a
  // midpoint: some of them meet the rule's 64-bit tie.
  for (int found = 0; found < 2000;) {
    const double r = randomDouble(-20, 20), d = randomDouble(-20, 20), y = r / d;
    const double rem = std::fma(-y, d, r) / d;  // about r/d - y
    const double half = std::ldexp(1.0, std::ilogb(y) - 53);
    if (std::fabs(std::fabs(rem) - half) < half * 0x1p-9) {
      q.add(r, d);
      ++found;
    }
  }
  std::size_t parted = 0;
  q.check(&parted);
  EXPECT_GT(parted, 20u) << "the cases hold too few quotients where the roundings part";
}

// Exact quotients, powers of two, signed zeros, subnormal and overflowing
// quotients, infinities and NaN; the exact ones in the normal range and the
// zeros, the underflows to zero among them, must be taken.
TEST_F(ExactOpsTest, QuotientsAtTheEdges) {
  Cases must{Op::kQuotient, {}, {}, {}}, edges{Op::kQuotient, {}, {}, {}};
  for (int i = 0; i < 200; ++i) {
    const double d =
        std::ldexp(std::trunc(std::ldexp(randomDouble(0, 0), 40)), -40 + i % 900 - 450);
    for (double k : {1.0, 3.0, -5.0, 7.0, 1024.0, 0.375}) must.add(k * d, d);
  }
  for (int e : {-1021, -600, -1, 0, 1, 53, 600, 1023})
    for (int f : {-1000, -1, 0, 1, 1000}) {
      if (e >= -900 && e - f >= -1021 && e - f <= 1023)
        must.add(std::ldexp(1.0, e), std::ldexp(-1.0, f));
    }
  for (double zero : {0.0, -0.0})
    for (double d : {1.0, -3.0, DBL_MAX, -DBL_MIN * 0x1p-30, kInf, -kInf}) must.add(zero, d);
  for (double d : {2.0, -2.0, 3.0, 0x1p60}) must.add(0x1p-1074, d);  // quotients rounded to 0
  EXPECT_EQ(must.check(), must.a.size());

  for (double r : kEdges)
    for (double d : kEdges) edges.add(r, d);
  for (double r : {1.0, 0x1.8p0, 0x1.fffffffffffffp0, 3.0})
    for (int e : {1020, 1022, 1023, 1024, 1030, 1074, 1075, 1076, 1100}) {
      edges.add(r, std::ldexp(1.0, e));  // subnormal results
      edges.add(r, std::ldexp(1.0 + 0x1p-30, e));
      edges.add(std::ldexp(r, 1023 - 1), std::ldexp(1.0, 1023 - e));  // overflow
    }
  // Quotients at 2^-1022 and a unit or two on either side of it, numerators
  // far above the subnormals: below 2^-1022 the subnormals are as far apart
  // as the doubles above it, and a quotient a unit below is subnormal.
  for (double k : {-2.0, -1.0, 0.0, 1.0, 2.0})
    for (double d : {0x1.8p120, -0x1.4p200, 0x1.fffffffffffffp100})
      edges.add(std::fma(k, std::ldexp(1.0, std::ilogb(d * 0x1p-1022) - 52), d * 0x1p-1022), d);
  edges.add(DBL_MAX, 1.0 - 0x1p-53);
  edges.add(DBL_MAX, 1.0 + 0x1p-52);
  edges.add(DBL_MIN, 1.0 + 0x1p-52);
  edges.add(DBL_MIN * (1.0 + 0x1p-52), 1.0 + 0x1p-52);
  edges.check();
}

// Sums and differences beside the 53-bit midpoints: exact ties (a
// correction with one bit below the unit of x), 64-bit ties on the way to
// a midpoint, cancellation, signed zeros, subnormals, overflow at the
// threshold, infinities and NaN. The exact ties and the exact cancellations
// must be taken.
TEST_F(ExactOpsTest, SumsBesideMidpoints) {
  Cases must{Op::kSum, {}, {}, {}}, near{Op::kSum, {}, {}, {}}, diff{Op::kDifference, {}, {}, {}};
  for (int i = 0; i < 300; ++i) {
    const double x = randomDouble(-900, 900), unit = std::ldexp(1.0, std::ilogb(x) - 52);
    for (double k : {0.5, 1.5, -0.5, -2.5, 0.25, 1024.5}) must.add(k * unit, x);
    for (double k : {0.5 + 0x1p-12, 0.5 - 0x1p-12, 0.5 + 0x1p-13, -0.5 - 0x1p-12, 0.5 + 0x1p-11,
                     0.5 + 0x1p-40})
      near.add(x, k * unit);
    const double p = x * (1.0 + std::ldexp(static_cast<double>(gen() % 1000), -40));
    must.add(x, -p);  // cancels exactly (Sterbenz)
    diff.add(x, p);
    diff.add(x, x);
    diff.add(-x, std::nextafter(-x, 0.0));
  }
  for (int e : {-1022, -1021, -1000, 0, 1023}) {  // ties next to a power of two
    const double x = std::ldexp(1.0, e), unit = std::ldexp(1.0, e - 52);
    for (double k : {0.25, 0.5, -0.25, -0.5, 0.5 + 0x1p-12, -0.25 - 0x1p-13}) {
      near.add(x, k * unit);
      diff.add(x, k * unit);
    }
  }
  for (double a : kEdges)
    for (double b : kEdges) {
      near.add(a, b);
      diff.add(a, b);
    }
  for (double a : {0.0, -0.0})
    for (double b : {0.0, -0.0}) {
      must.add(a, b);
      diff.add(a, b);
    }
  near.add(DBL_MAX, 0x1p970);  // the overflow threshold: a tie, to infinity
  near.add(DBL_MAX, 0x1p969);
  near.add(-DBL_MAX, -0x1p970 + 0x1p918);
  EXPECT_EQ(must.check(), must.a.size());
  std::size_t parted = 0;
  near.check(&parted);
  EXPECT_GT(parted, 100u) << "the cases hold too few sums where the roundings part";
  diff.check();
}

// Random operands over a wide range: every taken lane right, and nearly all
// taken (the bounds of the sum and the quotient fail about one lane in two
// thousand).
TEST_F(ExactOpsTest, RandomOperandsNearlyAllTaken) {
  constexpr std::size_t kCount = 40000;
  for (Op op : {Op::kSum, Op::kDifference, Op::kQuotient, Op::kWeighted}) {
    Cases c{op, {}, {}, {}};
    for (std::size_t i = 0; i < kCount; ++i) {
      const int spread = i % 2 ? 60 : 4;
      const double w = i % 3 ? 0.7 : (i % 5 ? 1.0 : randomDouble(-3, 3));
      if (op == Op::kWeighted)
        c.add(w, randomDouble(-spread, spread), randomDouble(-spread, spread));
      else
        c.add(randomDouble(-spread, spread), randomDouble(-spread, spread));
    }
    const std::size_t taken = c.check();
    // termStep's own rates are exactsum.h's: it leaves more where the product
    // outgrows the sum.
    if (op != Op::kWeighted) {
      EXPECT_GT(taken, kCount - kCount / 200) << "operation " << static_cast<int>(op);
    }
  }
}

}  // namespace
