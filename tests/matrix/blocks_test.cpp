// Rows, columns and blocks: copies out, copies in, swaps, and the error
// lines of each.
#include <utility>

#include "matrix_fixture.h"

namespace {

using BlocksTest = MatrixTest;

// The twelve values are distinct and element (i, j) is 4 * (i - 1) + j, so a wrong offset or a
// swapped index shows up in the result.
const Rows k3x4{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};

TEST_F(BlocksTest, CopiesOut) {
  Matrix m = mat(k3x4);
  EXPECT_EQ(rowsOf(m.getRow(2)), (Rows{{5, 6, 7, 8}}));
  EXPECT_EQ(rowsOf(m.getCol(4)), (Rows{{4}, {8}, {12}}));
  // The arguments are the first row and column, then the height and width, not the far corner:
  // rows 2 to 3 and columns 2 to 4.
  EXPECT_EQ(rowsOf(m.getPart(2, 2, 2, 3)), (Rows{{6, 7, 8}, {10, 11, 12}}));
  EXPECT_EQ(rowsOf(m.getPart(1, 1, 3, 4)), k3x4);
  EXPECT_EQ(rowsOf(m.getPart(3, 4, 1, 1)), (Rows{{12}}));
  // [A | b] split as the solve command does.
  EXPECT_EQ(rowsOf(m.getPart(1, 1, 3, 3)), (Rows{{1, 2, 3}, {5, 6, 7}, {9, 10, 11}}));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(rowsOf(m.getRow(i)), rowsOf(m.getPart(i, 1, 1, 4)));
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(rowsOf(m.getCol(j)), rowsOf(m.getPart(1, j, 3, 1)));
  EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(BlocksTest, LargePartIsCopiedOnSeveralThreads) {
  // Large enough to be shared among threads, with rows that do not divide
  // evenly among the parts.
  Matrix m(613, 601);
  // Since j stays below 1000, i * 1000 + j is unique to its position: m(3, 2) is 3002.
  for (int i = 1; i <= 613; ++i)
    for (int j = 1; j <= 601; ++j) m(i, j) = i * 1000.0 + j;
  parallel::setParallelThreads(7);
  Matrix part = m.getPart(3, 2, 609, 599);
  // Reset before the ASSERT lines, which leave the test at once when they fail and would skip a
  // later reset.
  parallel::setParallelThreads(0);
  ASSERT_EQ(part.getSizeRow(), 609);
  ASSERT_EQ(part.getSizeCol(), 599);
  int wrong = 0;
  // part(1, 1) is m(3, 2) and part(609, 599) is m(611, 600), so the block touches no edge of m.
  // Counting the mismatches gives one message instead of up to 364791.
  for (int i = 1; i <= 609; ++i)
    for (int j = 1; j <= 599; ++j) wrong += part(i, j) != m(i + 2, j + 1);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(BlocksTest, CopiesOutAfterAnError) {
  struct Case {
    const char* name;
    Matrix (*op)(Matrix& m, Matrix& e);
    std::vector<int> lines;
    std::pair<int, int> shape;
  };
  // In the last case the block would end at row 3 + 32767 - 1 = 32769. Wrapped to 16 bits that is
  // -32767, which would pass a test against 3 rows.
  const Case cases[] = {
      {"getRow(0)", [](Matrix& m, Matrix&) { return m.getRow(0); }, {18}, {1, 4}},
      {"getRow(4)", [](Matrix& m, Matrix&) { return m.getRow(4); }, {18}, {1, 4}},
      {"empty getRow(1)", [](Matrix&, Matrix& e) { return e.getRow(1); }, {2, 18, 1}, {0, 0}},
      {"getCol(0)", [](Matrix& m, Matrix&) { return m.getCol(0); }, {19}, {3, 1}},
      {"getCol(5)", [](Matrix& m, Matrix&) { return m.getCol(5); }, {19}, {3, 1}},
      {"empty getCol(1)", [](Matrix&, Matrix& e) { return e.getCol(1); }, {2, 19, 1}, {0, 0}},
      {"getPart(2,2,2,4)", [](Matrix& m, Matrix&) { return m.getPart(2, 2, 2, 4); }, {20}, {2, 4}},
      {"getPart(3,1,2,1)", [](Matrix& m, Matrix&) { return m.getPart(3, 1, 2, 1); }, {20}, {2, 1}},
      {"getPart(0,1,1,1)", [](Matrix& m, Matrix&) { return m.getPart(0, 1, 1, 1); }, {20}, {1, 1}},
      {"getPart(1,5,1,1)", [](Matrix& m, Matrix&) { return m.getPart(1, 5, 1, 1); }, {20}, {1, 1}},
      {"getPart(1,1,0,0)",
       [](Matrix& m, Matrix&) { return m.getPart(1, 1, 0, 0); },
       {2, 20, 1},
       {0, 0}},
      {"getPart(1,1,2,-1)",
       [](Matrix& m, Matrix&) { return m.getPart(1, 1, 2, -1); },
       {2, 20, 1},
       {0, 0}},
      {"empty getPart(1,1,1,1)",
       [](Matrix&, Matrix& e) { return e.getPart(1, 1, 1, 1); },
       {20},
       {1, 1}},
      {"empty getPart(1,1,0,0)",
       [](Matrix&, Matrix& e) { return e.getPart(1, 1, 0, 0); },
       {2, 20, 1},
       {0, 0}},
      // Sums of the block test stay exact near the 16-bit limit.
      {"getPart(3,1,32767,1)",
       [](Matrix& m, Matrix&) { return m.getPart(3, 1, 32767, 1); },
       {20},
       {32767, 1}},
  };
  for (const Case& c : cases) {
    Matrix m = mat(k3x4), e;
    Matrix result = c.op(m, e);
    EXPECT_EQ(errors(), c.lines) << c.name;
    EXPECT_EQ(shapeOf(result), c.shape) << c.name;
    EXPECT_EQ(rowsOf(m), k3x4) << c.name;
  }
}

// What the solve command does with no system loaded: each split-off part is
// copied into a named matrix once more.
TEST_F(BlocksTest, NamedCopiesOfEmptyParts) {
  // With n = 0 the calls are getPart(1, 1, 0, 0) and getCol(1). They report {2, 20, 1} and {2, 19,
  // 1}, and building a and b from the results adds one 1 after each group, even though both
  // constructors are given std::move.
  Matrix a_b;
  const int n = a_b.getSizeRow();
  Matrix part = a_b.getPart(1, 1, n, n);
  Matrix a(std::move(part));
  Matrix column = a_b.getCol(n + 1);
  Matrix b(std::move(column));
  EXPECT_EQ(errors(), (std::vector<int>{2, 20, 1, 1, 2, 19, 1, 1}));
  EXPECT_EQ(shapeOf(a), std::make_pair(0, 0));
  EXPECT_EQ(shapeOf(b), std::make_pair(0, 0));
}

TEST_F(BlocksTest, CopiesIn) {
  Matrix m = mat(k3x4);
  Matrix t = mat({{-1, -2}, {-3, -4}});
  m.setPart(2, 3, t);
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2, 3, 4}, {5, 6, -1, -2}, {9, 10, -3, -4}}));

  // Start again from the original values; the setRow and setCol below then build on each other, so
  // element (1, 2) becomes 0 and then -1.
  m = mat(k3x4);
  m.setRow(1, mat({{0, 0, 0, 1}}));
  EXPECT_EQ(rowsOf(m), (Rows{{0, 0, 0, 1}, {5, 6, 7, 8}, {9, 10, 11, 12}}));
  m.setCol(2, mat({{-1}, {-2}, {-3}}));
  EXPECT_EQ(rowsOf(m), (Rows{{0, -1, 0, 1}, {5, -2, 7, 8}, {9, -3, 11, 12}}));

  // Source and target are the same matrix; at (1, 1) a block of full size just fits and must
  // change nothing.
  Matrix& self = m;
  m.setPart(1, 1, self);
  EXPECT_EQ(rowsOf(m), (Rows{{0, -1, 0, 1}, {5, -2, 7, 8}, {9, -3, 11, 12}}));
  EXPECT_EQ(errors(), std::vector<int>{});
}

// The bounds are tested before anything is written. The 2x2 block at (2, 4) has its first column
// inside the matrix and the 2x1 block at (3, 1) its first row, yet m must stay unchanged in both
// cases.
TEST_F(BlocksTest, CopiesInAfterAnError) {
  struct Case {
    const char* name;
    void (*op)(Matrix& m);
    int line;
  };
  const Case cases[] = {
      {"setPart(2,4) 2x2",
       [](Matrix& m) {
         m.setPart(2, 4, mat({{1, 1}, {1, 1}}));
       },
       21},
      {"setPart(3,1) 2x1",
       [](Matrix& m) {
         m.setPart(3, 1, mat({{1}, {1}}));
       },
       21},
      {"setPart(0,1) 1x1", [](Matrix& m) { m.setPart(0, 1, mat({{1}})); }, 21},
      {"setPart empty", [](Matrix& m) { m.setPart(1, 1, Matrix()); }, 21},
      {"setRow 4x1",
       [](Matrix& m) {
         // Four elements are the right number for a row of m, but a column is not accepted in
         // place of a row.
         m.setRow(1, mat({{1}, {1}, {1}, {1}}));
       },
       24},
      {"setRow 1x3",
       [](Matrix& m) {
         m.setRow(1, mat({{1, 1, 1}}));
       },
       24},
      {"setRow(4)",
       [](Matrix& m) {
         m.setRow(4, mat({{1, 1, 1, 1}}));
       },
       24},
      {"setRow(0)",
       [](Matrix& m) {
         m.setRow(0, mat({{1, 1, 1, 1}}));
       },
       24},
      {"setCol 1x3",
       [](Matrix& m) {
         // The same holds the other way round: three elements, but lying in a row.
         m.setCol(2, mat({{1, 1, 1}}));
       },
       25},
      {"setCol(5)",
       [](Matrix& m) {
         m.setCol(5, mat({{1}, {1}, {1}}));
       },
       25},
      {"setCol(0)",
       [](Matrix& m) {
         m.setCol(0, mat({{1}, {1}, {1}}));
       },
       25},
      {"swapRow(0,1)", [](Matrix& m) { m.swapRow(0, 1); }, 22},
      {"swapRow(1,4)", [](Matrix& m) { m.swapRow(1, 4); }, 22},
      {"swapCol(1,5)", [](Matrix& m) { m.swapCol(1, 5); }, 23},
      {"swapCol(0,2)", [](Matrix& m) { m.swapCol(0, 2); }, 23},
  };
  for (const Case& c : cases) {
    Matrix m = mat(k3x4);
    c.op(m);
    EXPECT_EQ(errors(), std::vector<int>{c.line}) << c.name;
    EXPECT_EQ(rowsOf(m), k3x4) << c.name;
  }
  // An empty matrix has no valid index, so even index 1 is refused. swapRow(1, 1) reports 22 here,
  // which means the range is tested before equal indices can count as nothing to do. The expected
  // lines follow the order of the calls.
  Matrix e;
  e.setRow(1, Matrix());
  e.setCol(1, Matrix());
  e.swapRow(1, 1);
  e.swapCol(1, 1);
  e.setPart(1, 1, Matrix());
  EXPECT_EQ(errors(), (std::vector<int>{24, 25, 22, 23, 21}));
}

TEST_F(BlocksTest, Swaps) {
  Matrix m = mat(k3x4);
  m.swapRow(1, 3);
  EXPECT_EQ(rowsOf(m), (Rows{{9, 10, 11, 12}, {5, 6, 7, 8}, {1, 2, 3, 4}}));
  m.swapRow(1, 3);
  EXPECT_EQ(rowsOf(m), k3x4);
  // Equal indices within the range are accepted: no change and no error line.
  m.swapRow(2, 2);
  EXPECT_EQ(rowsOf(m), k3x4);
  m.swapCol(4, 1);
  EXPECT_EQ(rowsOf(m), (Rows{{4, 2, 3, 1}, {8, 6, 7, 5}, {12, 10, 11, 9}}));
  m.swapCol(3, 3);
  EXPECT_EQ(rowsOf(m), (Rows{{4, 2, 3, 1}, {8, 6, 7, 5}, {12, 10, 11, 9}}));
  EXPECT_EQ(errors(), std::vector<int>{});
}

}  // namespace
