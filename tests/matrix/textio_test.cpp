// Text input and output: the size line, the element layout, partial and
// failed reads, and a write-then-read round trip.
#include <string>

#include "matrix_fixture.h"

namespace {

using TextIoTest = MatrixTest;

std::string blanks(int n) { return std::string(n, ' '); }

// A text input over a fixed string.
struct Input {
  // The reader is given the address of `source`, so `source` must stay declared before `in` to be
  // constructed first.
  explicit Input(std::string text) : source(std::move(text)), in(&source) {}
  StringSource source;
  numtext::TextIn in;
};

// A text output into a string.
struct Output {
  Output() : out(&sink) {}
  // Flushes first, since the writer may still hold bytes back. The sink accumulates, so a later
  // call returns everything written so far, not just the newest part.
  const std::string& text() {
    out.flush();
    return sink.text;
  }
  StringSink sink;
  numtext::TextOut out;
};

// Each element is right-aligned in 14 columns: "-2.5" has 4 characters and gets 10 blanks. With
// showpoint, "1234567.000000" is exactly 14 long, so nothing separates it from the element before
// it.
TEST_F(TextIoTest, ElementLayout) {
  Matrix m = mat({{1, -2.5}, {0.001, 1234567}});
  Output plain;
  EXPECT_EQ(m.writeArray(plain.out), 1);
  EXPECT_EQ(plain.text(), blanks(13) + "1" + blanks(10) + "-2.5\n" +  //
                              blanks(9) + "0.001" + blanks(7) + "1234567\n");

  Output point;
  point.out.setShowpoint(true);
  EXPECT_EQ(m.writeArray(point.out), 1);
  EXPECT_EQ(point.text(), blanks(6) + "1.000000" + blanks(5) + "-2.500000\n" +  //
                              blanks(6) + "0.001000" + "1234567.000000\n");
}

TEST_F(TextIoTest, EmptyMatrixAndSizeLine) {
  Matrix e;
  Output o;
  EXPECT_EQ(e.writeArray(o.out), 1);
  EXPECT_EQ(o.text(), "");
  EXPECT_EQ(e.writeSize(o.out), 1);
  EXPECT_EQ(o.text(), "0 0\n");

  // A fresh output, because the first one still contains "0 0".
  Output s;
  EXPECT_EQ(mat({{1, 2, 3}, {4, 5, 6}}).writeSize(s.out), 1);
  EXPECT_EQ(s.text(), "2 3\n");
}

// A result of 0 means the stream had already failed on entry; then nothing is written, read or
// changed.
TEST_F(TextIoTest, FailedStreamsOnEntry) {
  Matrix m = mat({{1, 2}, {3, 4}});
  Output o;
  o.out.setstate(numtext::kFail);
  EXPECT_EQ(m.writeArray(o.out), 0);
  EXPECT_EQ(m.writeSize(o.out), 0);
  o.out << m;
  EXPECT_EQ(o.sink.text, "");

  Input in("5 6 7 8");
  in.in.setstate(numtext::kFail);
  EXPECT_EQ(m.readArray(in.in), 0);
  EXPECT_EQ(m.readSize(in.in), 0);
  in.in >> m;
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2}, {3, 4}}));
}

TEST_F(TextIoTest, ReadStopsAtTheFirstBadItem) {
  Matrix m = mat({{9, 9}, {9, 9}});
  Input in("1 2 x 4");
  // The result is still 1, because the stream was good on entry; the failure shows only in the
  // stream's state. Elements are stored as they are parsed, so 1 and 2 stay and the second row
  // keeps its 9s.
  EXPECT_EQ(m.readArray(in.in), 1);
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2}, {9, 9}}));
  EXPECT_TRUE(in.in.fail());
  EXPECT_EQ(in.in.peek(), 'x');

  // Running out of input acts the same way: three values are stored and the fourth element keeps
  // its 9.
  Matrix short_input = mat({{9, 9}, {9, 9}});
  Input three("5 6 7");
  EXPECT_EQ(short_input.readArray(three.in), 1);
  EXPECT_EQ(rowsOf(short_input), (Rows{{5, 6}, {7, 9}}));
}

// Blanks, tabs, newlines and a lone carriage return all just separate items; the rows come from
// the matrix's own shape.
TEST_F(TextIoTest, LineStructureCarriesNoMeaning) {
  for (const char* text : {"1 2 3 4", "1\n2\n3\n4\n", "1\t2\r\n3\r4", "  1 2\n\n 3\t\t4  "}) {
    Matrix m(2, 2);
    Input in(text);
    EXPECT_EQ(m.readArray(in.in), 1);
    EXPECT_EQ(rowsOf(m), (Rows{{1, 2}, {3, 4}})) << text;
  }
}

TEST_F(TextIoTest, ReadWithSizeLine) {
  Matrix m;
  Input in("2 3\n1 2 3\n4 5 6\n");
  in.in >> m;
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2, 3}, {4, 5, 6}}));

  Input zero("0 0");
  zero.in >> m;
  EXPECT_EQ(shapeOf(m), std::make_pair(0, 0));
  EXPECT_EQ(errors(), std::vector<int>{});

  // Refused sizes: #6, then the elements go into the old shape.
  Matrix old = mat({{1, 2}});
  // One zero size beside a nonzero one is refused, unlike "0 0" above. Reading goes on after the
  // error, so 7 and 8 fill the existing 1x2 matrix.
  Input two_zero("2 0 7 8");
  two_zero.in >> old;
  EXPECT_EQ(errors(), std::vector<int>{6});
  EXPECT_EQ(rowsOf(old), (Rows{{7, 8}}));
}

// Both sizes must be read before the matrix is touched: "3 x" has a usable first size, yet the old
// shape and values stay.
TEST_F(TextIoTest, ReadSizeWithAMissingSizeKeepsTheMatrix) {
  for (const char* text : {"3 x", "3", "", "y 2"}) {
    Matrix m = mat({{1, 2}});
    Input in(text);
    EXPECT_EQ(m.readSize(in.in), 1) << text;
    EXPECT_EQ(rowsOf(m), (Rows{{1, 2}})) << text;
  }
  // With both sizes present the matrix becomes 3x1 and zero-filled; the old 1 and 2 are not
  // carried over.
  Matrix m = mat({{1, 2}});
  Input in("3 1");
  EXPECT_EQ(m.readSize(in.in), 1);
  EXPECT_EQ(rowsOf(m), (Rows{{0}, {0}, {0}}));
}

// Text keeps six significant digits, so 1/3 comes back as 0.333333, while the other values here
// survive unchanged.
TEST_F(TextIoTest, RoundTrip) {
  Matrix m = mat({{1.0 / 3, -2, 1e-5}, {123456, 0.5, -7.25e12}});
  Output o;
  o.out << m;
  EXPECT_EQ(o.text(), "2 3\n" +                                                                 //
                          blanks(6) + "0.333333" + blanks(12) + "-2" + blanks(9) + "1e-05\n" +  //
                          blanks(8) + "123456" + blanks(11) + "0.5" + blanks(5) + "-7.25e+12\n");
  Matrix back;
  Input in(o.text());
  in.in >> back;
  ASSERT_EQ(shapeOf(back), std::make_pair(2, 3));
  EXPECT_DOUBLE_EQ(back(1, 1), 0.333333);
  EXPECT_DOUBLE_EQ(back(1, 3), 1e-5);
  // These two were compared with a tolerance of a few units in the last place; zeroing them lets
  // the remaining elements be compared exactly.
  back(1, 1) = back(1, 3) = 0;
  EXPECT_EQ(rowsOf(back), (Rows{{0, -2, 0}, {123456, 0.5, -7.25e12}}));
}

}  // namespace
