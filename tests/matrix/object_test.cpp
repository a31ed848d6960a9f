// The matrix object: construction, copies, moves, setSize, assignment,
// element access, the fill operations and the error line itself.

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "matrix_fixture.h"

namespace {

using ObjectTest = MatrixTest;
using Shapes = std::vector<std::pair<int, int>>;

TEST_F(ObjectTest, ErrorLineIsExact) {
  Matrix::error(12);
  // The raw text pins the prefix, the number and the newline; the other tests mostly compare only
  // the numbers, through errors().
  EXPECT_EQ(lines(), "TMatrix ERROR: #12\n");
}

TEST_F(ObjectTest, DefaultIsEmpty) {
  Matrix m;
  EXPECT_EQ(shapeOf(m), std::make_pair(0, 0));
}

TEST_F(ObjectTest, SizedConstructorZeroFillsOrRefusesSizes) {
  Matrix m(2, 3);
  // Reading errors() also clears what it returned, so each check covers only the lines written
  // since the previous one. The loops below depend on this.
  EXPECT_EQ(errors(), std::vector<int>{});
  EXPECT_EQ(rowsOf(m), (Rows{{0, 0, 0}, {0, 0, 0}}));

  // Even 0 x 0 is refused here with #2, while setSize(0, 0) accepts it silently.
  for (auto [r, c] : Shapes{{0, 0}, {3, 0}, {0, 3}, {-1, 2}}) {
    Matrix bad(r, c);
    EXPECT_EQ(errors(), std::vector<int>{2}) << r << " x " << c;
    EXPECT_EQ(shapeOf(bad), std::make_pair(0, 0));
  }
}

TEST_F(ObjectTest, CopyIsDeepAndReportsEmptySource) {
  Matrix a = mat({{1, 2, 3}, {4, 5, 6}});
  Matrix b(a);
  // If the two matrices shared storage, this write would show up as a 9 in a.
  b(1, 1) = 9;
  EXPECT_EQ(rowsOf(a), (Rows{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(rowsOf(b), (Rows{{9, 2, 3}, {4, 5, 6}}));

  Matrix empty;
  // The copy of an empty matrix is simply empty, yet it still writes #1; assignment between two
  // empty matrices writes nothing.
  Matrix c(empty);
  EXPECT_EQ(errors(), std::vector<int>{1});
  EXPECT_EQ(shapeOf(c), std::make_pair(0, 0));
}

TEST_F(ObjectTest, MoveConstructorReportsLikeACopy) {
  Matrix a = mat({{1, 2}, {3, 4}});
  // The address has to be taken before the move, because a holds no elements afterwards.
  const double* storage = &a(1, 1);
  Matrix b(std::move(a));
  EXPECT_EQ(errors(), std::vector<int>{});
  EXPECT_EQ(rowsOf(b), (Rows{{1, 2}, {3, 4}}));
  EXPECT_EQ(&b(1, 1), storage) << "the storage moves, it is not duplicated";
  // Reading a after the move is intended: a moved-from matrix must report 0 x 0, not its old
  // sizes.
  EXPECT_EQ(shapeOf(a), std::make_pair(0, 0));

  Matrix empty;
  Matrix c(std::move(empty));
  EXPECT_EQ(errors(), std::vector<int>{1});
  EXPECT_EQ(shapeOf(c), std::make_pair(0, 0));
}

TEST_F(ObjectTest, Assignment) {
  const Rows values{{1, 2, 3}, {4, 5, 6}};
  Matrix a = mat(values);

  Matrix empty;
  empty = a;  // an empty target takes the shape
  EXPECT_EQ(rowsOf(empty), values);

  Matrix same = mat({{0, 0, 0}, {0, 0, 0}});
  same = a;
  EXPECT_EQ(rowsOf(same), values);
  EXPECT_EQ(errors(), std::vector<int>{});

  // 3 x 2 and 2 x 3 both hold six elements, so the refusal with #3 depends on the shape and not on
  // the element count.
  Matrix other = mat({{7, 8}, {9, 10}, {11, 12}});
  other = a;
  EXPECT_EQ(errors(), std::vector<int>{3});
  EXPECT_EQ(rowsOf(other), (Rows{{7, 8}, {9, 10}, {11, 12}}));

  Matrix e1, e2;
  e1 = e2;
  EXPECT_EQ(shapeOf(e1), std::make_pair(0, 0));
  EXPECT_EQ(errors(), std::vector<int>{});

  a = e1;  // an empty source never reshapes a sized target
  EXPECT_EQ(errors(), std::vector<int>{3});
  EXPECT_EQ(rowsOf(a), values);

  // Source and target are one object here; an assignment that released the target's storage before
  // copying would lose the values.
  Matrix& self = a;
  a = self;
  EXPECT_EQ(rowsOf(a), values);
}

TEST_F(ObjectTest, MoveAssignmentFollowsTheAssignmentTests) {
  Matrix target;
  Matrix source = mat({{1, 2}});
  target = std::move(source);
  EXPECT_EQ(rowsOf(target), (Rows{{1, 2}}));
  EXPECT_EQ(shapeOf(source), std::make_pair(0, 0));

  Matrix same = mat({{5, 6}});
  target = std::move(same);
  EXPECT_EQ(rowsOf(target), (Rows{{5, 6}}));
  EXPECT_EQ(errors(), std::vector<int>{});

  Matrix column = mat({{3}, {4}});
  // A 2 x 1 column has as many elements as the 1 x 2 target, but the shapes differ, so the move is
  // refused just as a copy would be.
  target = std::move(column);
  EXPECT_EQ(errors(), std::vector<int>{3});
  EXPECT_EQ(rowsOf(target), (Rows{{5, 6}}));
  EXPECT_EQ(rowsOf(column), (Rows{{3}, {4}})) << "a refused source keeps its storage";

  target = Matrix();
  EXPECT_EQ(errors(), std::vector<int>{3});
  Matrix e;
  e = Matrix();
  EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(ObjectTest, SetSize) {
  Matrix m;
  m.setSize(0, 0);
  EXPECT_EQ(errors(), std::vector<int>{});

  m = mat({{1, 2}, {3, 4}});
  // A zero is accepted only when both sizes are zero; {0, 5} and {4, 0} get #6 like the negative
  // sizes, and the old elements survive.
  for (auto [r, c] : Shapes{{0, 5}, {4, 0}, {-1, -1}, {-2, 3}}) {
    m.setSize(r, c);
    EXPECT_EQ(errors(), std::vector<int>{6}) << r << " x " << c;
    EXPECT_EQ(rowsOf(m), (Rows{{1, 2}, {3, 4}}));
  }

  m.setSize(2, 2);  // fresh storage even for the same shape
  EXPECT_EQ(rowsOf(m), (Rows{{0, 0}, {0, 0}}));
  m.setSize(3, 1);
  EXPECT_EQ(rowsOf(m), (Rows{{0}, {0}, {0}}));
  m.setSize(0, 0);
  EXPECT_EQ(shapeOf(m), std::make_pair(0, 0));
  EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(ObjectTest, ElementAccessOutsideGivesTopLeft) {
  Matrix m(3, 3);
  // Indices count from 1, so 0 is outside as well as 4. The reference returned is the top-left
  // element: m(4, 1) = 11 writes #4 and puts 11 into m(1, 1).
  for (auto [r, c] : Shapes{{0, 1}, {4, 1}, {1, 4}, {1, 0}, {-5, 2}}) {
    m(r, c) = 7.0 + r;
    EXPECT_EQ(errors(), std::vector<int>{4}) << r << ", " << c;
    EXPECT_EQ(m(1, 1), 7.0 + r);
  }
  m(3, 2) = 5;
  EXPECT_EQ(m(3, 2), 5);
  EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(ObjectTest, VectorIndex) {
  // A single index works only on one row or one column, counted from 1. Anything else writes #5
  // and reaches the top-left element, even k = 1 on a 2 x 2 matrix.
  struct Case {
    Rows values;
    int k;
    double expected;  // the element reached
    std::vector<int> lines;
  };
  const Case cases[] = {
      {{{1, 2, 3, 4}}, 3, 3, {}},
      {{{1}, {2}, {3}, {4}}, 3, 3, {}},
      {{{8}}, 1, 8, {}},
      {{{1, 2}, {3, 4}}, 1, 1, {5}},
      {{{1, 2, 3, 4}}, 5, 1, {5}},
      {{{1, 2, 3, 4}}, 0, 1, {5}},
      {{{1}, {2}, {3}, {4}}, 5, 1, {5}},
      {{{8}}, 2, 8, {5}},
  };
  for (const Case& c : cases) {
    Matrix m = mat(c.values);
    // The access must come before errors() is read, since it is what writes the line.
    EXPECT_EQ(m[c.k], c.expected) << "k = " << c.k;
    EXPECT_EQ(errors(), c.lines) << "k = " << c.k;
  }
}

TEST_F(ObjectTest, AccessToAnEmptyMatrixTouchesNoStorage) {
  Matrix e;
  e(1, 1) = 5;
  e[1] = 6;
  EXPECT_EQ(errors(), (std::vector<int>{4, 5}));
  EXPECT_EQ(shapeOf(e), std::make_pair(0, 0));
  // The stand-in element holds nothing over from an earlier write.
  EXPECT_EQ(e(2, 2), 0.0);
  EXPECT_EQ(errors(), std::vector<int>{4});
}

TEST_F(ObjectTest, InitAndSetSingle) {
  Matrix m(2, 3);
  m.init(2.5);
  EXPECT_EQ(rowsOf(m), (Rows{{2.5, 2.5, 2.5}, {2.5, 2.5, 2.5}}));
  Matrix e;
  e.init(1);
  EXPECT_EQ(shapeOf(e), std::make_pair(0, 0));

  Matrix r(2, 5);
  r.init(9);
  // setSingle sets the size itself: the 2 x 5 matrix of nines becomes the 3 x 3 identity, and the
  // call returns the same object.
  EXPECT_EQ(&r.setSingle(3), &r);
  EXPECT_EQ(rowsOf(r), (Rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  EXPECT_EQ(errors(), std::vector<int>{});
  r.setSingle(0);
  r.setSingle(-2);
  EXPECT_EQ(errors(), (std::vector<int>{28, 28}));
  EXPECT_EQ(rowsOf(r), (Rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
}

TEST_F(ObjectTest, InitStatAndInitDynam) {
  double p[] = {1, 2, 3, 4, 5, 6};
  Matrix m;
  m.initStat(p, 2, 3);
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2, 3}, {4, 5, 6}}));
  // The same six values are cut anew into rows of two; initStat resizes the matrix, so the earlier
  // 2 x 3 shape does not matter.
  m.initStat(p, 3, 2);
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2}, {3, 4}, {5, 6}}));
  m.initStat(p, 2, 0);  // refused by setSize: nothing changes
  EXPECT_EQ(errors(), std::vector<int>{6});
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2}, {3, 4}, {5, 6}}));
  m.initStat(p, 0, 0);
  EXPECT_EQ(shapeOf(m), std::make_pair(0, 0));

  double r1[] = {1, 2}, r2[] = {3, 4}, r3[] = {5, 6};
  // Rows are taken in the order of the pointers, so r3 comes first wherever the arrays lie in
  // memory.
  double* table[] = {r3, r1, r2};
  m.initDynam(table, 3, 2);
  EXPECT_EQ(rowsOf(m), (Rows{{5, 6}, {1, 2}, {3, 4}}));
  m.initDynam(table, -1, 2);
  EXPECT_EQ(errors(), std::vector<int>{6});
  EXPECT_EQ(rowsOf(m), (Rows{{5, 6}, {1, 2}, {3, 4}}));
  m.initDynam(table, 0, 0);
  EXPECT_EQ(shapeOf(m), std::make_pair(0, 0));
  EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(ObjectTest, ListOfRowsAndSpanWithSizes) {
  Matrix a{{4, 1, 0}, {1, 3, -2}};
  EXPECT_EQ(rowsOf(a), (Rows{{4, 1, 0}, {1, 3, -2}}));
  Matrix column{{5}, {6}};
  EXPECT_EQ(rowsOf(column), (Rows{{5}, {6}}));
  const std::vector<double> values = {1, 2, 3, 4, 5, 6};
  Matrix s(values, 3, 2);
  EXPECT_EQ(rowsOf(s), (Rows{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(errors(), std::vector<int>{});

  // Rows that are no matrix, and sizes that do not fit the values: #2 and
  // an empty matrix, as for a size that is not positive.
  Matrix ragged{{1, 2}, {3}};
  // One row without elements would give zero columns.
  Matrix empty_row{{}};
  Matrix longer(values, 2, 2);
  // Five values cannot fill 3 x 2, which needs six; the case above has six values for four places.
  Matrix shorter(std::span<const double>(values).first(5), 3, 2);
  Matrix no_rows(values, 0, 6);
  for (Matrix* m : {&ragged, &empty_row, &longer, &shorter, &no_rows})
    EXPECT_EQ(shapeOf(*m), std::make_pair(0, 0));
  // Each of the five constructors writes exactly one line.
  EXPECT_EQ(errors(), (std::vector<int>{2, 2, 2, 2, 2}));
}

TEST_F(ObjectTest, SizesAndElementsInRowOrder) {
  Matrix a{{4, 1, 0}, {1, 3, -2}};
  EXPECT_EQ(a.rows(), 2);
  EXPECT_EQ(a.cols(), 3);
  EXPECT_EQ(std::vector<double>(a.begin(), a.end()), (std::vector<double>{4, 1, 0, 1, 3, -2}));
  for (double& x : a) x *= 2;
  EXPECT_EQ(a(2, 3), -4);
  // Element (i, j) lies at offset (i - 1) * cols + (j - 1); for (2, 1) that is 3, the fourth
  // element.
  EXPECT_EQ(a.begin()[(2 - 1) * a.cols() + (1 - 1)], a(2, 1));
  const Matrix& view = a;
  EXPECT_EQ(*std::max_element(view.begin(), view.end()), 8);
  const Matrix e;
  EXPECT_EQ(e.rows(), 0);
  EXPECT_EQ(e.cols(), 0);
  EXPECT_EQ(e.begin(), e.end());
  EXPECT_EQ(errors(), std::vector<int>{});
}

// A refused allocation writes one line and leaves the matrix as it was. Runs
// in a child process whose address space is capped below one huge matrix.
TEST_F(ObjectTest, OutOfMemoryLeavesTheMatrixAsItWas) {
  if (const char* why = addressCapUnavailable()) GTEST_SKIP() << why;
  auto child = [this] {
    capAddressSpace();
    const std::string message = std::string(tmatrix::kOutOfMemory.c_str()) + "\n";
    // 32767 * 32767 doubles take about 8 GiB, well over the 2 GiB cap, so the allocation must
    // fail.
    Matrix huge(32767, 32767);
    // Each step has its own exit status, which tells which one failed: 2 for the cap, 3 for
    // construction, 4 for setSize, 5 for the resize afterwards.
    if (shapeOf(huge) != std::make_pair(0, 0) || lines() != message) std::exit(3);
    Matrix m = mat({{1, 2}});
    m.setSize(32767, 32767);
    if (rowsOf(m) != Rows{{1, 2}} || lines() != message) std::exit(4);
    // A small size must still succeed after the refusal, with zeroed elements and no further line.
    m.setSize(2, 1);
    if (rowsOf(m) != Rows{{0}, {0}} || lines() != "") std::exit(5);
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
