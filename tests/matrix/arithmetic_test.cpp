// Matrix arithmetic: results of the examples, exact identities, the error
// lines and fallbacks of every operation, and the rounding of each element.
#include <cmath>
#include <random>
#include <utility>

#include "matrix_fixture.h"

namespace {

using ArithmeticTest = MatrixTest;

// The operands of the failure tables: a square, a non-square, an empty one.
struct Operands {
  // The shapes 2x2, 2x3 and 0x0 differ pairwise, so each mixed pair fails a same-shape test; r * r
  // fails too, with 3 columns against 2 rows.
  Matrix a = mat({{1, 2}, {3, 4}});
  Matrix r = mat({{1, 2, 3}, {4, 5, 6}});
  Matrix e;
};

TEST_F(ArithmeticTest, TwoByTwoExamples) {
  Matrix a = mat({{1, 2}, {3, 4}});
  Matrix b = mat({{5, 6}, {7, 8}});
  EXPECT_EQ(rowsOf(a + b), (Rows{{6, 8}, {10, 12}}));
  EXPECT_EQ(rowsOf(a - b), (Rows{{-4, -4}, {-4, -4}}));
  EXPECT_EQ(rowsOf(a * b), (Rows{{19, 22}, {43, 50}}));
  // The ^ operator multiplies element by element: 1*5, 2*6, 3*7, 4*8.
  EXPECT_EQ(rowsOf(a ^ b), (Rows{{5, 12}, {21, 32}}));
  EXPECT_EQ(rowsOf(a.getTranspose()), (Rows{{1, 3}, {2, 4}}));
  // A number counts as that multiple of the identity, so only the diagonal moves: 1 + 10 and 4 +
  // 10, while 2 and 3 stay.
  EXPECT_EQ(rowsOf(a + 10), (Rows{{11, 2}, {3, 14}}));
  EXPECT_EQ(rowsOf(a - 10), (Rows{{-9, 2}, {3, -6}}));
  EXPECT_EQ(rowsOf(a * 10), (Rows{{10, 20}, {30, 40}}));
  EXPECT_EQ(rowsOf(a / 2), (Rows{{0.5, 1}, {1.5, 2}}));
  EXPECT_EQ(rowsOf(10 + a), (Rows{{11, 2}, {3, 14}}));
  // Off the diagonal this is 0 minus the element, so 2 and 3 change sign, while the diagonal gives
  // 10 - 1 and 10 - 4.
  EXPECT_EQ(rowsOf(10 - a), (Rows{{9, -2}, {-3, 6}}));
  EXPECT_EQ(rowsOf(10 * a), (Rows{{10, 20}, {30, 40}}));
  EXPECT_EQ(rowsOf(-a), (Rows{{-1, -2}, {-3, -4}}));
  EXPECT_EQ(rowsOf(mat({{1, 2, 3}, {4, 5, 6}}) * mat({{1, 0}, {0, 1}, {1, 1}})),
            (Rows{{4, 5}, {10, 11}}));
  EXPECT_EQ(errors(), std::vector<int>{});
  // -0.0 compares equal to 0.0, so an equality check would also pass for a negation computed as 0
  // - x, which gives +0; the sign bit tells them apart.
  EXPECT_TRUE(std::signbit((-mat({{0}}))(1, 1))) << "negating zero gives -0";
}

TEST_F(ArithmeticTest, InPlaceForms) {
  Matrix a = mat({{1, 2}, {3, 4}});
  Matrix b = mat({{5, 6}, {7, 8}});
  EXPECT_EQ(&(a -= b), &a);
  EXPECT_EQ(rowsOf(a), (Rows{{-4, -4}, {-4, -4}}));
  a += b;
  EXPECT_EQ(rowsOf(a), (Rows{{1, 2}, {3, 4}}));
  // Target and operand are the same matrix here, so no element may be read again after it was
  // overwritten.
  a += a;
  EXPECT_EQ(rowsOf(a), (Rows{{2, 4}, {6, 8}}));
  a ^= b;
  EXPECT_EQ(rowsOf(a), (Rows{{10, 24}, {42, 64}}));
  a /= 2;
  EXPECT_EQ(rowsOf(a), (Rows{{5, 12}, {21, 32}}));
  a *= -1;
  EXPECT_EQ(rowsOf(a), (Rows{{-5, -12}, {-21, -32}}));
  // Together the two steps add 4 to the diagonal only: -5 becomes -1 and -32 becomes -28.
  a += 5;
  a -= 1;
  EXPECT_EQ(rowsOf(a), (Rows{{-1, -12}, {-21, -28}}));
  Matrix r = mat({{1, 2, 3}, {4, 5, 6}});
  r *= 2;
  EXPECT_EQ(rowsOf(r), (Rows{{2, 4, 6}, {8, 10, 12}}));
  EXPECT_EQ(errors(), std::vector<int>{});
}

// Exact identities on integer-valued matrices.
TEST_F(ArithmeticTest, IdentitiesWithIntegerValues) {
  std::mt19937 gen(7);
  // Small integers keep the sums and products exact in double, which the equality checks need: an
  // element of a * c is at most 4 * 50 * 50 = 10000 in size.
  std::uniform_int_distribution<int> value(-50, 50);
  auto random = [&](int rows, int cols) {
    Matrix m(rows, cols);
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) m(i, j) = value(gen);
    return m;
  };
  Matrix a = random(3, 4), b = random(3, 4), c = random(4, 2);
  Matrix i4;
  i4.setSingle(4);
  Matrix ones(3, 4);
  ones.init(1);

  EXPECT_EQ(rowsOf((a + b) - b), rowsOf(a));
  EXPECT_EQ(rowsOf(a.getTranspose().getTranspose()), rowsOf(a));
  EXPECT_EQ(rowsOf(-(-a)), rowsOf(a));
  EXPECT_EQ(rowsOf(a * i4), rowsOf(a));
  EXPECT_EQ(rowsOf(a ^ ones), rowsOf(a));
  EXPECT_EQ(rowsOf((a / 2) * 2), rowsOf(a));
  EXPECT_EQ(rowsOf(a + a), rowsOf(a * 2));
  // Where a and b hold the same value both differences are 0, and the negated side is -0, which
  // still compares equal.
  EXPECT_EQ(rowsOf(a - b), rowsOf(-(b - a)));
  Matrix ct = c.getTranspose(), at = a.getTranspose();
  EXPECT_EQ(rowsOf((a * c).getTranspose()), rowsOf(ct * at));
  EXPECT_EQ(errors(), std::vector<int>{});
}

// A refused operation still returns a matrix. Its own line (7 for +, 8 for -, 9 for *, 10 for ^)
// stands alone when the result has elements and between 2 and 1 when the result is empty: a + r
// gives {7}, e + a gives {2, 7, 1}. The order of the lines counts.
TEST_F(ArithmeticTest, ValueFormsAfterAnError) {
  struct Case {
    const char* name;
    Matrix (*op)(Operands&);
    std::vector<int> lines;
    std::pair<int, int> shape;
  };
  // Number minus matrix reports as a negation followed by an addition: 1 - r gives 14, the line of
  // r + 1, and not the 15 of r - 1, and 1 - e gives the {2, 1} of -e and then the {1, 1} of e + 1.
  const Case cases[] = {
      {"a + r", [](Operands& o) { return o.a + o.r; }, {7}, {2, 2}},
      {"e + a", [](Operands& o) { return o.e + o.a; }, {2, 7, 1}, {0, 0}},
      {"e + e", [](Operands& o) { return o.e + o.e; }, {2, 1}, {0, 0}},
      {"r - a", [](Operands& o) { return o.r - o.a; }, {8}, {2, 3}},
      {"e - a", [](Operands& o) { return o.e - o.a; }, {2, 8, 1}, {0, 0}},
      {"e - e", [](Operands& o) { return o.e - o.e; }, {2, 1}, {0, 0}},
      {"a ^ r", [](Operands& o) { return o.a ^ o.r; }, {10}, {2, 2}},
      {"e ^ r", [](Operands& o) { return o.e ^ o.r; }, {2, 10, 1}, {0, 0}},
      {"e ^ e", [](Operands& o) { return o.e ^ o.e; }, {2, 1}, {0, 0}},
      {"r * r", [](Operands& o) { return o.r * o.r; }, {9}, {2, 3}},
      {"e * a", [](Operands& o) { return o.e * o.a; }, {2, 9, 1}, {0, 0}},
      {"a * e", [](Operands& o) { return o.a * o.e; }, {2, 9, 1}, {0, 0}},
      {"e * e", [](Operands& o) { return o.e * o.e; }, {2, 1}, {0, 0}},
      {"e transposed", [](Operands& o) { return o.e.getTranspose(); }, {2, 1}, {0, 0}},
      {"e * 2", [](Operands& o) { return o.e * 2; }, {2, 1}, {0, 0}},
      {"e / 2", [](Operands& o) { return o.e / 2; }, {2, 1}, {0, 0}},
      {"-e", [](Operands& o) { return -o.e; }, {2, 1}, {0, 0}},
      {"r + 1", [](Operands& o) { return o.r + 1; }, {14}, {2, 3}},
      {"r - 1", [](Operands& o) { return o.r - 1; }, {15}, {2, 3}},
      {"e + 1", [](Operands& o) { return o.e + 1; }, {1, 1}, {0, 0}},
      {"e - 1", [](Operands& o) { return o.e - 1; }, {1, 1}, {0, 0}},
      {"1 + e", [](Operands& o) { return 1 + o.e; }, {1, 1}, {0, 0}},
      {"2 * e", [](Operands& o) { return 2 * o.e; }, {2, 1}, {0, 0}},
      {"1 - e", [](Operands& o) { return 1 - o.e; }, {2, 1, 1, 1}, {0, 0}},
      {"1 + r", [](Operands& o) { return 1 + o.r; }, {14}, {2, 3}},
      {"1 - r", [](Operands& o) { return 1 - o.r; }, {14}, {2, 3}},
      // A named copy of a returned result is one more copy, spelled out.
      {"copy of e + e",
       [](Operands& o) {
         // The name t and the explicit construction below force one further Matrix, hence the
         // third line. Returning the sum directly would build it in place, and a plain return of t
         // would leave it to the compiler whether that construction happens.
         Matrix t = o.e + o.e;
         return Matrix(std::move(t));
       },
       {2, 1, 1},
       {0, 0}},
  };
  for (const Case& c : cases) {
    Operands o;
    Matrix result = c.op(o);
    EXPECT_EQ(errors(), c.lines) << c.name;
    EXPECT_EQ(shapeOf(result), c.shape) << c.name;
    EXPECT_EQ(rowsOf(o.a), (Rows{{1, 2}, {3, 4}})) << c.name << " changed an operand";
    EXPECT_EQ(rowsOf(o.r), (Rows{{1, 2, 3}, {4, 5, 6}})) << c.name << " changed an operand";
  }
}

TEST_F(ArithmeticTest, NumberOnANonSquareMatrixGivesItsCopy) {
  Operands o;
  EXPECT_EQ(rowsOf(o.r + 1), (Rows{{1, 2, 3}, {4, 5, 6}}));
  // Only the addition is refused; the negation has already taken place, so the result is -r and
  // not r.
  EXPECT_EQ(rowsOf(1 - o.r), (Rows{{-1, -2, -3}, {-4, -5, -6}}));
  EXPECT_EQ(errors(), (std::vector<int>{14, 14}));
  EXPECT_EQ(rowsOf(o.r * 2), (Rows{{2, 4, 6}, {8, 10, 12}}));
}

// In-place forms build no result matrix, so an empty operand adds no lines of its own: e += e
// reports nothing where e + e reports {2, 1}. A refused form leaves its target as it was.
TEST_F(ArithmeticTest, InPlaceFormsAfterAnError) {
  struct Case {
    const char* name;
    void (*op)(Operands&);
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"a += r", [](Operands& o) { o.a += o.r; }, {11}},
      {"a -= r", [](Operands& o) { o.a -= o.r; }, {12}},
      {"a ^= r", [](Operands& o) { o.a ^= o.r; }, {13}},
      {"a += e", [](Operands& o) { o.a += o.e; }, {11}},
      {"e += a", [](Operands& o) { o.e += o.a; }, {11}},
      {"r += 1", [](Operands& o) { o.r += 1; }, {16}},
      {"r -= 1", [](Operands& o) { o.r -= 1; }, {17}},
      {"e += e", [](Operands& o) { o.e += o.e; }, {}},
      {"e -= e", [](Operands& o) { o.e -= o.e; }, {}},
      {"e ^= e", [](Operands& o) { o.e ^= o.e; }, {}},
      {"e += 1", [](Operands& o) { o.e += 1; }, {}},
      {"e -= 1", [](Operands& o) { o.e -= 1; }, {}},
      {"e *= 2", [](Operands& o) { o.e *= 2; }, {}},
      {"e /= 2", [](Operands& o) { o.e /= 2; }, {}},
  };
  for (const Case& c : cases) {
    Operands o;
    c.op(o);
    EXPECT_EQ(errors(), c.lines) << c.name;
    EXPECT_EQ(rowsOf(o.a), (Rows{{1, 2}, {3, 4}})) << c.name;
    EXPECT_EQ(rowsOf(o.r), (Rows{{1, 2, 3}, {4, 5, 6}})) << c.name;
    EXPECT_EQ(shapeOf(o.e), std::make_pair(0, 0)) << c.name;
  }
}

// Two vectors of equal length multiply in either orientation. Otherwise the value is 0, and the
// line depends on the shapes: 26 when both are the same, as 2x2 with 2x2, 27 when one is the
// transpose of the other, as 2x3 with 3x2, and none for the remaining mismatches.
TEST_F(ArithmeticTest, ScalarProduct) {
  struct Case {
    Rows a, b;
    double value;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {{{1, 2, 3}}, {{4, 5, 6}}, 32, {}},
      {{{1, 2, 3}}, {{4}, {5}, {6}}, 32, {}},
      {{{4}, {5}, {6}}, {{1, 2, 3}}, 32, {}},
      {{{1}, {2}, {3}}, {{4}, {5}, {6}}, 32, {}},
      {{{3}}, {{-7}}, -21, {}},
      {{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}, 0, {26}},
      {{{1, 2, 3}, {4, 5, 6}}, {{1, 2}, {3, 4}, {5, 6}}, 0, {27}},
      {{{1, 2, 3}}, {{1, 2, 3, 4}}, 0, {}},
      {{{1, 2}, {3, 4}}, {{1, 2, 3}}, 0, {}},
      {{}, {}, 0, {26}},
      {{}, {{1}}, 0, {}},
  };
  for (const Case& c : cases) {
    Matrix a = mat(c.a), b = mat(c.b);
    EXPECT_EQ(a % b, c.value);
    EXPECT_EQ(errors(), c.lines) << a.getSizeRow() << "x" << a.getSizeCol() << " % "
                                 << b.getSizeRow() << "x" << b.getSizeCol();
  }
}

// A double running sum, rounded after every term, in ascending order.
TEST_F(ArithmeticTest, SumsOfProductsRoundEveryTerm) {
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 is a tie that rounds back to 1e16, and adding -1e16
  // leaves 0. A sum kept in extended precision would give 1.
  Matrix row = mat({{1e16, 1, -1e16}});
  Matrix column = mat({{1}, {1}, {1}});
  EXPECT_EQ((row * column)(1, 1), 0.0);
  EXPECT_EQ(row % column, 0.0);
  Matrix reversed = mat({{-1e16, 1, 1e16}});
  EXPECT_EQ((reversed * column)(1, 1), 0.0);
  EXPECT_EQ(rowsOf(mat({{1, 1e16, -1e16}}) * column), (Rows{{0}}));
  // This case pins the order: ascending, the large terms cancel first and 1 survives; descending,
  // the 1 would be lost in -1e16 and the sum would be 0.
  EXPECT_EQ(rowsOf(mat({{1e16, -1e16, 1}}) * column), (Rows{{1}}));
}

// Every result goes through extended precision before double. The exact sum
// 1 + 2^-53 + 2^-105 rounds straight to double as 1 + 2^-52, but to extended
// first it becomes 1 + 2^-53, a tie that then rounds to even: 1.
TEST_F(ArithmeticTest, ResultsAreRoundedToExtendedThenDouble) {
  const double tail = 0x1.0000000000001p-53;  // 2^-53 + 2^-105
  Matrix one = mat({{1}});
  Matrix t = mat({{tail}});
  EXPECT_EQ((one + t)(1, 1), 1.0);
  EXPECT_EQ((one - (-t))(1, 1), 1.0);
  EXPECT_EQ((one + tail)(1, 1), 1.0);
  EXPECT_EQ((tail + one)(1, 1), 1.0);
  Matrix sum = one;
  sum += t;
  EXPECT_EQ(sum(1, 1), 1.0);
  Matrix pair = mat({{1, 1}});
  Matrix factors = mat({{1}, {tail}});
  EXPECT_EQ((pair * factors)(1, 1), 1.0);
  EXPECT_EQ(pair % factors, 1.0);
  // volatile keeps the compiler from folding the sum, so it is computed at run time. Plain double
  // addition must give 1 + 2^-52 here; if it gave 1, the checks above would pass without any
  // extended step.
  volatile double plain = 1.0;
  EXPECT_NE(plain + tail, 1.0) << "the case must tell the two roundings apart";
}

}  // namespace
