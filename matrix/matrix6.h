// TMatrix<TYPE>: dense row-major matrices (used with TYPE = double).
//
// Conventions, by example:
//
//   TMatrix<double> a(2, 3);      // 2 x 3, every element 0.0
//   a(1, 1) = 5;                  // indices are 1-based: (1, 1) is top-left
//   a(0, 1) = 7;                  // misuse: writes "TMatrix ERROR: #4" and
//                                 // hands back element (1, 1) instead
//   TMatrix<double> e;            // empty: 0 x 0, no storage
//   TMatrix<double> c = a + e;    // "#7": result has a's shape, left unfilled
//
// Misuse never stops the program. A member that finds its arguments unfit
// writes one line "TMatrix ERROR: #<number>" (numbers in Error below) to
// standard error, or to the sink a program installed with
// tmatrix::setErrorSink, and goes on with a fixed fallback. Nothing throws;
// running out of heap writes one line of its own and leaves the matrix as it
// was (empty, for a constructor).
//
// Results by value. A member that yields a new matrix first builds a local
// result (the sized constructor reports #2 for a size that is not positive,
// the copy constructor #1 for an empty source), then runs its own test, then
// hands the local back as if copied: an empty local writes #1 at the
// hand-back. So `e.getRow(1)` on an empty e writes #2, #18, #1. The hand-back
// does not copy elements: a private HandBack constructor takes the local's
// storage, and since a returned prvalue initialises the caller's object
// directly (guaranteed elision), exactly one hand-back line can appear.
//
// Copying into a named matrix. `TMatrix<double> x = a * b;` or
// `TMatrix<double> x(a * b);` initialises x with the returned value itself:
// no further copy and no further line. A caller that wants the extra copy of
// a result into a named matrix (#1 again when it is empty) writes it:
//   TMatrix<double> tmp = a * b;
//   TMatrix<double> x(std::move(tmp));   // a copy that takes tmp's storage
//   TMatrix<double> y(tmp2);             // or a deep copy of a named matrix
// Wrapping the call instead, TMatrix<double>(a * b), adds nothing: that is
// one more prvalue and is elided as well.
// The move constructor and move assignment behave like the copy constructor
// and operator= in every observable way (the same tests, the same error
// lines, the same shapes); they only take the source's storage instead of
// duplicating it, and leave the source empty when they did so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <istream>
#include <new>
#include <ostream>
#include <span>
#include <type_traits>
#include <utility>

#include "matrix/elementrule.h"
#include "matrix/errors.h"
#include "matrix/errorsink.h"
#include "matrix/kernels.h"
#include "numtext/stdstream.h"
#include "numtext/text.h"
#include "parallel/settings.h"

template <class TYPE>
class TMatrix {
 public:
  // ---- Object (construction, shape, fill) ----

  // Empty matrix.
  TMatrix() = default;

  // Deep copy; #1 and an empty object when m is empty.
  TMatrix(const TMatrix& m) {
    if (m.sizeRow <= 0 || m.sizeCol <= 0) {
      fail(Err::kCopyOfEmpty);
      return;
    }
    if (!allocate(m.sizeRow, m.sizeCol, array)) return;
    sizeRow = m.sizeRow;
    sizeCol = m.sizeCol;
    copyElements(m);
  }

  // The copy above without duplicating: the same test and line, then the
  // storage of m moves here and m is left empty.
  TMatrix(TMatrix&& m) noexcept {
    if (m.sizeRow <= 0 || m.sizeCol <= 0) {
      fail(Err::kCopyOfEmpty);
      return;
    }
    takeStorage(m);
  }

  // row x col, every element 0; #2 and an empty object unless both sizes
  // are positive.
  TMatrix(std::int16_t row, std::int16_t col) {
    if (row <= 0 || col <= 0) {
      fail(Err::kSizeNotPositive);
      return;
    }
    if (!allocate(row, col, array)) return;
    sizeRow = row;
    sizeCol = col;
  }

  // The rows given, each a list of its elements: TMatrix<double> a{{4, 1},
  // {1, 3}} is 2 x 2. #2 and an empty object when a row is empty, the rows
  // differ in length, or a size is beyond 32767.
  TMatrix(std::initializer_list<std::initializer_list<TYPE>> rows) {
    const std::size_t cols = rows.size() > 0 ? rows.begin()->size() : 0;
    bool even = true;
    for (const auto& row : rows) even = even && row.size() == cols;
    if (!sizedBy(even ? rows.size() : 0, cols)) return;
    TYPE* to = data();
    for (const auto& row : rows)
      for (const TYPE& value : row) *to++ = value;
  }

  // row x col, the elements from the row-major `values`; #2 and an empty
  // object unless both sizes are positive and `values` holds row x col
  // elements.
  TMatrix(std::span<const TYPE> values, std::int16_t row, std::int16_t col) {
    if (row <= 0 || col <= 0 ||
        values.size() != static_cast<std::size_t>(row) * static_cast<std::size_t>(col)) {
      fail(Err::kSizeNotPositive);
      return;
    }
    if (!sizedBy(static_cast<std::size_t>(row), static_cast<std::size_t>(col))) return;
    copyValues(values.data(), count(), data());
  }

  ~TMatrix() { release(array, count()); }

  // Every element becomes c.
  void init(TYPE c) {
    TYPE* a = data();
    for (std::size_t k = 0; k < count(); ++k) a[k] = c;
  }

  // setSize(size_r, size_c), then the elements from the row-major values p.
  // When setSize refuses the sizes, nothing is copied.
  void initStat(const TYPE* p, std::int16_t size_r, std::int16_t size_c) {
    if (!resize(size_r, size_c) || count() == 0) return;
    copyValues(p, count(), data());
  }

  // setSize(size_r, size_c), then the elements from the row table p.
  void initDynam(TYPE* const* p, std::int16_t size_r, std::int16_t size_c) {
    if (!resize(size_r, size_c) || count() == 0) return;
    for (int i = 0; i < sizeRow; ++i) copyValues(p[i], colCount(), array[i]);
  }

  // (0, 0) empties the matrix; both positive gives fresh zero storage of that
  // shape (the old values are lost); anything else is #6, matrix unchanged.
  void setSize(std::int16_t row, std::int16_t col) { resize(row, col); }

  std::int16_t getSizeRow() const { return sizeRow; }
  std::int16_t getSizeCol() const { return sizeCol; }
  int rows() const { return sizeRow; }
  int cols() const { return sizeCol; }

  // The elements in row order, for range-for and the standard algorithms
  // (begin() == end() when empty). Contiguous: element (i, j) is
  // begin()[(i - 1) * cols() + (j - 1)].
  TYPE* begin() { return data(); }
  TYPE* end() { return data() + count(); }
  const TYPE* begin() const { return data(); }
  const TYPE* end() const { return data() + count(); }

  // The elements, row after row in one block of sizeRow x sizeCol (null when
  // empty): for kernels that work on a matrix's own storage, such as the
  // solver's on the coefficient block of [A | b].
  TYPE* elements() { return data(); }
  const TYPE* elements() const { return data(); }

  // Element (row, col); #4 outside the matrix, and then element (1, 1).
  TYPE& operator()(std::int16_t row, std::int16_t col) {
    return checkedAt(row, col, Err::kElementIndex);
  }
  const TYPE& operator()(std::int16_t row, std::int16_t col) const {
    return const_cast<TMatrix*>(this)->checkedAt(row, col, Err::kElementIndex);
  }

  // Element k of a one-row matrix (1, k) or else of a one-column matrix
  // (k, 1); #5 otherwise, and then element (1, 1).
  TYPE& operator[](std::int16_t k) {
    return checkedAt(vectorRow(k), vectorCol(k), Err::kVectorIndex);
  }

  // Copies m's values. An empty target first takes m's shape; a sized target
  // of another shape reports #3 and stays as it was.
  TMatrix& operator=(const TMatrix& m) {
    if (&m == this) return *this;
    if (isEmpty() && !m.isEmpty()) {
      if (!allocate(m.sizeRow, m.sizeCol, array)) return *this;
      sizeRow = m.sizeRow;
      sizeCol = m.sizeCol;
    }
    if (!sameShape(m)) {
      fail(Err::kAssignShape);
      return *this;
    }
    copyElements(m);
    return *this;
  }

  // operator= above with the same tests and lines; where it would copy, it
  // takes m's storage instead and leaves m empty.
  TMatrix& operator=(TMatrix&& m) noexcept {
    if (&m == this) return *this;
    if (!isEmpty() && !sameShape(m)) {
      fail(Err::kAssignShape);
      return *this;
    }
    if (!m.isEmpty()) {
      release(array, count());
      array = nullptr;
      takeStorage(m);
    }
    return *this;
  }

  // ---- Rows, columns and blocks ----

  // Copy of row `row` (1 x sizeCol); #18 when it does not exist.
  TMatrix getRow(std::int16_t row) const {
    TMatrix t_m(1, sizeCol);
    if (row < 1 || row > sizeRow)
      fail(Err::kRowIndex);
    else if (!t_m.isEmpty())
      copyValues(array[row - 1], colCount(), t_m.array[0]);
    return TMatrix(HandBack{}, t_m);
  }

  // Copy of column `col` (sizeRow x 1); #19 when it does not exist.
  TMatrix getCol(std::int16_t col) const {
    TMatrix t_m(sizeRow, 1);
    if (col < 1 || col > sizeCol)
      fail(Err::kColIndex);
    else if (!t_m.isEmpty())
      for (int i = 0; i < sizeRow; ++i) t_m.array[i][0] = array[i][col - 1];
    return TMatrix(HandBack{}, t_m);
  }

  // Row row_index takes the values of the 1 x sizeCol matrix m; #24 otherwise.
  void setRow(std::int16_t row_index, const TMatrix& m) {
    if (!(m.sizeRow == 1 && m.sizeCol == sizeCol && row_index >= 1 && row_index <= sizeRow)) {
      fail(Err::kSetRowOperand);
      return;
    }
    TYPE* dst = array[row_index - 1];
    const TYPE* src = m.array[0];
    for (int j = 0; j < sizeCol; ++j) dst[j] = src[j];
  }

  // Column col_index takes the values of the sizeRow x 1 matrix m; #25
  // otherwise.
  void setCol(std::int16_t col_index, const TMatrix& m) {
    if (!(m.sizeRow == sizeRow && m.sizeCol == 1 && col_index >= 1 && col_index <= sizeCol)) {
      fail(Err::kSetColOperand);
      return;
    }
    for (int i = 0; i < sizeRow; ++i) array[i][col_index - 1] = m.array[i][0];
  }

  // Copy of the m x n block with top-left element (i1, j1); #20 when the
  // block does not lie inside the matrix.
  TMatrix getPart(std::int16_t i1, std::int16_t j1, std::int16_t m, std::int16_t n) const {
    TMatrix res(m, n);
    if (!blockInside(i1, j1, m, n)) {
      fail(Err::kPartOutside);
    } else if (!res.isEmpty()) {
      const TYPE* src = array[i1 - 1] + (j1 - 1);
      const auto rows = static_cast<std::size_t>(m), cols = static_cast<std::size_t>(n);
      if constexpr (std::is_same_v<TYPE, double>) {
        tmatrix::copyBlock(src, colCount(), res.data(), rows, cols);
      } else {
        for (std::size_t i = 0; i < rows; ++i)
          copyValues(src + i * colCount(), cols, res.data() + i * cols);
      }
    }
    return TMatrix(HandBack{}, res);
  }

  // The block at (i1, j1) of t's shape takes t's values; #21 when t is empty
  // or the block does not lie inside the matrix.
  void setPart(std::int16_t i1, std::int16_t j1, const TMatrix& t) {
    const int m = t.getSizeRow(), n = t.getSizeCol();
    if (!blockInside(i1, j1, m, n)) {
      fail(Err::kSetPartOutside);
      return;
    }
    // Element by element: t may be this matrix itself.
    for (int i = 0; i < m; ++i) {
      TYPE* dst = array[i1 - 1 + i] + (j1 - 1);
      const TYPE* src = t.array[i];
      for (int j = 0; j < n; ++j) dst[j] = src[j];
    }
  }

  // Rows i1 and i2 exchange their values; #22 when one does not exist.
  void swapRow(std::int16_t i1, std::int16_t i2) {
    if (!(i1 >= 1 && i1 <= sizeRow && i2 >= 1 && i2 <= sizeRow)) {
      fail(Err::kSwapRowIndex);
      return;
    }
    if (i1 != i2)
      for (int j = 0; j < sizeCol; ++j) std::swap(array[i1 - 1][j], array[i2 - 1][j]);
  }

  // Columns j1 and j2 exchange their values; #23 when one does not exist.
  void swapCol(std::int16_t j1, std::int16_t j2) {
    if (!(j1 >= 1 && j1 <= sizeCol && j2 >= 1 && j2 <= sizeCol)) {
      fail(Err::kSwapColIndex);
      return;
    }
    for (int i = 0; i < sizeRow; ++i) std::swap(array[i][j1 - 1], array[i][j2 - 1]);
  }

  // ---- Arithmetic with a matrix ----

  // Element-wise sum; #7 when the shapes differ (result: this's shape).
  TMatrix operator+(const TMatrix& m) const {
    return elementWise(m, Err::kSumShape, tmatrix::roundedAdd<TYPE>);
  }
  // Element-wise difference this - m; #8 when the shapes differ.
  TMatrix operator-(const TMatrix& m) const {
    return elementWise(m, Err::kDifferenceShape, tmatrix::roundedSub<TYPE>);
  }

  // Matrix product (sizeRow x m.sizeCol); #9 when sizeCol != m.sizeRow.
  // Each element is a double running sum over ascending k.
  TMatrix operator*(const TMatrix& m) const {
    TMatrix local(sizeRow, m.sizeCol);
    if (sizeCol == m.sizeRow) {
      if (!local.isEmpty()) {
        const std::size_t n = static_cast<std::size_t>(sizeRow);
        const std::size_t p = static_cast<std::size_t>(sizeCol);
        const std::size_t q = static_cast<std::size_t>(m.sizeCol);
        if constexpr (std::is_same_v<TYPE, double>) {
          tmatrix::multiply(data(), m.data(), local.data(), n, p, q);
        } else {
          // The same sums, element by element.
          const TYPE* a = data();
          const TYPE* b = m.data();
          TYPE* c = local.data();
          for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < q; ++j) {
              TYPE s = TYPE(0);
              for (std::size_t k = 0; k < p; ++k)
                s = tmatrix::roundedMulAdd(a[i * p + k], b[k * q + j], s);
              c[i * q + j] = s;
            }
        }
      }
    } else {
      fail(Err::kProductShape);
    }
    return TMatrix(HandBack{}, local);
  }

  // Element-by-element product; #10 when the shapes differ.
  TMatrix operator^(const TMatrix& m) const {
    return elementWise(m, Err::kElementProductShape, tmatrix::roundedMul<TYPE>);
  }

  // In place: this op m element by element; #11, #12, #13 when the shapes
  // differ (this unchanged). m may be this matrix itself.
  TMatrix& operator+=(const TMatrix& m) {
    return elementWiseInPlace(m, Err::kAddToShape, tmatrix::roundedAdd<TYPE>);
  }
  TMatrix& operator-=(const TMatrix& m) {
    return elementWiseInPlace(m, Err::kSubtractFromShape, tmatrix::roundedSub<TYPE>);
  }
  TMatrix& operator^=(const TMatrix& m) {
    return elementWiseInPlace(m, Err::kElementMultiplyShape, tmatrix::roundedMul<TYPE>);
  }

  // The transpose (sizeCol x sizeRow); no test.
  TMatrix getTranspose() const {
    TMatrix local(sizeCol, sizeRow);
    if (!local.isEmpty())
      for (int i = 0; i < sizeRow; ++i)
        for (int j = 0; j < sizeCol; ++j) local.array[j][i] = array[i][j];
    return TMatrix(HandBack{}, local);
  }

  // The n x n identity (any earlier shape and values are dropped); #28 and
  // no change when n <= 0.
  TMatrix& setSingle(std::int16_t n) {
    if (n <= 0) {
      fail(Err::kSingleSize);
      return *this;
    }
    if (!resize(n, n)) return *this;
    init(TYPE(0));
    for (int i = 0; i < n; ++i) array[i][i] = TYPE(1);
    return *this;
  }

  // ---- Arithmetic with a number ----

  // this + c*I: c added to the diagonal of a copy of this; #14 when this is
  // not square (result: the unchanged copy).
  TMatrix operator+(TYPE c) const {
    return diagonalShifted(c, Err::kAddNumberNotSquare, tmatrix::roundedAdd<TYPE>);
  }
  // this - c*I; #15 when this is not square.
  TMatrix operator-(TYPE c) const {
    return diagonalShifted(c, Err::kSubNumberNotSquare, tmatrix::roundedSub<TYPE>);
  }
  // Every element times c, or divided by c; no test.
  TMatrix operator*(TYPE c) const { return scaled(c, tmatrix::roundedMul<TYPE>); }
  TMatrix operator/(TYPE c) const { return scaled(c, tmatrix::roundedDiv<TYPE>); }

  // In place on the diagonal; #16, #17 when not square (this unchanged).
  TMatrix& operator+=(TYPE c) {
    return diagonalInPlace(c, Err::kAddToNumberNotSquare, tmatrix::roundedAdd<TYPE>);
  }
  TMatrix& operator-=(TYPE c) {
    return diagonalInPlace(c, Err::kSubFromNumberNotSquare, tmatrix::roundedSub<TYPE>);
  }
  // In place on every element; no test.
  TMatrix& operator*=(TYPE c) { return scaleInPlace(c, tmatrix::roundedMul<TYPE>); }
  TMatrix& operator/=(TYPE c) { return scaleInPlace(c, tmatrix::roundedDiv<TYPE>); }

  // this * (-1.0), handed on as it is (no further copy, no further line).
  TMatrix operator-() const { return operator*(TYPE(-1.0)); }

  // Scalar product of two vectors, summed like the matrix product:
  //   same shape:       1 x n with 1 x n, or n x 1 with n x 1; else #26
  //   transposed shape: 1 x n with n x 1, or n x 1 with 1 x n; else #27
  //   any other pair:   0 without a line.
  TYPE operator%(const TMatrix& m) const {
    const bool same = sameShape(m);
    const bool transposed = sizeRow == m.sizeCol && sizeCol == m.sizeRow;
    if (!same && !transposed) return TYPE(0);
    if (sizeRow != 1 && sizeCol != 1) {
      fail(same ? Err::kScalarSameShape : Err::kScalarTransposed);
      return TYPE(0);
    }
    // Both operands are vectors of the same length stored contiguously, so
    // element k of each is at position k whatever their orientation.
    const std::size_t len = count();
    const TYPE* a = data();
    const TYPE* b = m.data();
    TYPE s = TYPE(0);
    for (std::size_t k = 0; k < len; ++k) s = tmatrix::roundedMulAdd(a[k], b[k], s);
    return s;
  }

  // Number on the left: c + m is m + c, c * m is m * c, each handed on from
  // the member; c - m is (m * -1) + c, that is c*I - m.
  friend TMatrix operator+(TYPE c, const TMatrix& m) { return m + c; }
  friend TMatrix operator-(TYPE c, const TMatrix& m) {
    TMatrix t = m * TYPE(-1.0);
    return t + c;
  }
  friend TMatrix operator*(TYPE c, const TMatrix& m) { return m * c; }

  // ---- Text input and output ----
  // Each returns 0 when the stream had failed on entry (and then does
  // nothing), otherwise 1, whatever happens later on the stream.

  // Reads the number of rows, then of columns, and calls setSize with them.
  // When either read fails the matrix is left as it was.
  int readSize(numtext::TextIn& in) {
    if (in.fail()) return 0;
    readShape(in);
    return 1;
  }

  // Reads sizeRow x sizeCol numbers row by row into the elements. After a
  // failed read the remaining elements keep their values.
  int readArray(numtext::TextIn& in) {
    if (in.fail()) return 0;
    readElements(in);
    return 1;
  }

  // "rows cols" and a line end.
  int writeSize(numtext::TextOut& out) const {
    if (out.fail()) return 0;
    out << sizeRow << ' ' << sizeCol << numtext::endl;
    return 1;
  }

  // One line per row, each element right-aligned in 14 characters. Large
  // matrices of doubles are formatted on several threads, to the same bytes.
  int writeArray(numtext::TextOut& out) const {
    if (out.fail()) return 0;
    if constexpr (std::is_same_v<TYPE, double>) {
      if (tmatrix::writeElementsInParallel(data(), static_cast<std::size_t>(sizeRow), colCount(),
                                           kFieldWidth, out))
        return 1;
    }
    for (int i = 0; i < sizeRow; ++i) {
      for (int j = 0; j < sizeCol; ++j) out << numtext::setw(kFieldWidth) << array[i][j];
      out << numtext::endl;
    }
    return 1;
  }

  // The size line, then the elements; the second call happens whatever the
  // first returned.
  friend numtext::TextIn& operator>>(numtext::TextIn& in, TMatrix& m) {
    m.readSize(in);
    m.readArray(in);
    return in;
  }
  friend numtext::TextOut& operator<<(numtext::TextOut& out, const TMatrix& m) {
    m.writeSize(out);
    m.writeArray(out);
    return out;
  }

  // The same six on the standard library's streams, in the same layout and
  // number form (read by the library's own reader): showpoint follows the
  // std::ostream's flag, each line end flushes it, and what the text met
  // (end of input, a failed read, a lost device) is set on the stream.
  // A read leaves the bytes after the last item in the std::istream. A
  // size outside the 16-bit range fails it and leaves the matrix as it was.
  // A short read fails the std::istream (the program's own stream shows
  // only the end of its input then).
  int readSize(std::istream& in) {
    return numtext::withTextIn(in, [this](numtext::TextIn& t) {
      if (t.fail()) return 0;
      if (!readShape(t, SizeRead::kInRange)) t.setstate(numtext::kFail);
      return 1;
    });
  }
  int readArray(std::istream& in) {
    return numtext::withTextIn(in, [this](numtext::TextIn& t) {
      if (t.fail()) return 0;
      if (readElements(t) < count()) t.setstate(numtext::kFail);
      return 1;
    });
  }
  int writeSize(std::ostream& out) const {
    return numtext::withTextOut(out, [this](numtext::TextOut& t) { return writeSize(t); });
  }
  int writeArray(std::ostream& out) const {
    return numtext::withTextOut(out, [this](numtext::TextOut& t) { return writeArray(t); });
  }
  friend std::istream& operator>>(std::istream& in, TMatrix& m) {
    numtext::withTextIn(in, [&m](numtext::TextIn& t) {
      if (t.fail()) return 0;
      const bool sized = m.readShape(t, SizeRead::kInRange);
      const bool filled = m.readElements(t) == m.count();
      if (!sized || !filled) t.setstate(numtext::kFail);
      return 1;
    });
    return in;
  }
  friend std::ostream& operator<<(std::ostream& out, const TMatrix& m) {
    numtext::withTextOut(out, [&m](numtext::TextOut& t) {
      t << m;
      return 1;
    });
    return out;
  }

  // Writes "TMatrix ERROR: #<error_id>" and a line end to the console, or
  // hands the line to the sink a program installed (tmatrix::setErrorSink).
  static void error(std::int16_t error_id) { tmatrix::reportError(error_id); }

 private:
  using Err = tmatrix::Error;
  static constexpr int kFieldWidth = 14;
  static constexpr std::size_t kMostSize = 32767;

  // Result of a value member: takes local's storage as the copy constructor
  // would copy it, with its line #1 when local is empty.
  struct HandBack {};
  TMatrix(HandBack, TMatrix& local) {
    if (local.isEmpty()) {
      fail(Err::kCopyOfEmpty);
      return;
    }
    takeStorage(local);
  }

  static void fail(Err e) { error(static_cast<std::int16_t>(e)); }

  // Gives this empty object rows x cols zero storage; false, with #2 for
  // sizes outside 1 ... 32767 (or the out-of-memory line), when it stays empty.
  bool sizedBy(std::size_t rows_, std::size_t cols_) {
    if (rows_ < 1 || cols_ < 1 || rows_ > kMostSize || cols_ > kMostSize) {
      fail(Err::kSizeNotPositive);
      return false;
    }
    const auto r = static_cast<std::int16_t>(rows_), c = static_cast<std::int16_t>(cols_);
    if (!allocate(r, c, array)) return false;
    sizeRow = r;
    sizeCol = c;
    return true;
  }

  // How a size is read: its low 16 bits (the program's own streams), or
  // refused outside the 16-bit range (the standard streams).
  enum class SizeRead { kLow16Bits, kInRange };

  // Reads the number of rows, then of columns, and calls setSize with them;
  // false, with the matrix as it was, when either read fails.
  bool readShape(numtext::TextIn& in, SizeRead how = SizeRead::kLow16Bits) {
    std::int16_t row = 0, col = 0;
    readSizeItem(in, row, how);
    // Any condition bit (end of input too) makes the next read do nothing.
    if (!in.good()) return false;
    readSizeItem(in, col, how);
    if (in.fail()) return false;
    setSize(row, col);
    return true;
  }
  static void readSizeItem(numtext::TextIn& in, std::int16_t& n, SizeRead how) {
    if (how == SizeRead::kInRange)
      in.readInt16InRange(n);
    else
      in >> n;
  }

  // Reads the elements row by row as far as the text allows; returns how
  // many were read (once a read fails, or the input ends, later reads would
  // do nothing).
  std::size_t readElements(numtext::TextIn& in) {
    // A large matrix of doubles is read on several threads as far as its
    // text allows, to the same values; the loop reads the rest.
    std::size_t k = 0;
    if constexpr (std::is_same_v<TYPE, double>)
      k = tmatrix::readElementsInParallel(data(), count(), in);
    for (TYPE* a = data(); k < count() && in.good(); ++k) {
      in >> a[k];
      if (in.fail()) break;
    }
    return k;
  }

  bool isEmpty() const { return array == nullptr; }
  bool isSquare() const { return sizeRow == sizeCol; }
  bool sameShape(const TMatrix& m) const { return sizeRow == m.sizeRow && sizeCol == m.sizeCol; }
  std::size_t count() const {
    return static_cast<std::size_t>(sizeRow) * static_cast<std::size_t>(sizeCol);
  }
  std::size_t colCount() const { return static_cast<std::size_t>(sizeCol); }
  static void copyValues(const TYPE* from, std::size_t n, TYPE* to) {
    for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
  }
  // The elements, row after row in one block (null when empty).
  TYPE* data() { return array ? array[0] : nullptr; }
  const TYPE* data() const { return array ? array[0] : nullptr; }

  // The one place where 1-based indices become storage positions. Outside
  // the matrix: the error, then element (1, 1), or for an empty matrix a
  // zeroed element of this thread that belongs to no matrix.
  TYPE& checkedAt(int row, int col, Err e) {
    if (row >= 1 && row <= sizeRow && col >= 1 && col <= sizeCol) return array[row - 1][col - 1];
    fail(e);
    if (!isEmpty()) return array[0][0];
    static thread_local TYPE nowhere;
    nowhere = TYPE();
    return nowhere;
  }
  // Position of vector element k: (1, k) in a one-row matrix, else (k, 1) in
  // a one-column matrix, else (0, 0), which checkedAt refuses.
  int vectorRow(int k) const { return sizeRow == 1 ? 1 : sizeCol == 1 ? k : 0; }
  int vectorCol(int k) const { return sizeRow == 1 ? k : sizeCol == 1 ? 1 : 0; }

  // The block test of getPart and setPart; sums in int, no overflow.
  bool blockInside(int i1, int j1, int m, int n) const {
    return i1 >= 1 && i1 <= sizeRow && j1 >= 1 && j1 <= sizeCol && m >= 1 &&
           i1 + m <= sizeRow + 1 && n >= 1 && j1 + n <= sizeCol + 1;
  }

  // Storage: a table of row pointers into one zero-filled block of rows x
  // cols elements. False, with the out-of-memory line and table untouched,
  // when the heap refuses either part.
  static bool allocate(std::int16_t rows, std::int16_t cols, TYPE**& table) {
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    TYPE** t = new (std::nothrow) TYPE*[static_cast<std::size_t>(rows)];
    TYPE* block = t ? allocateBlock(n) : nullptr;
    if (!block) {
      delete[] t;
      tmatrix::detail::countRefusal();
      tmatrix::reportLine(tmatrix::kOutOfMemory.c_str());
      return false;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(rows); ++i)
      t[i] = block + i * static_cast<std::size_t>(cols);
    table = t;
    return true;
  }
  // Zero pages for plain element types (tmatrix::allocateZeroed: a large
  // block on huge pages where the system has them), so a matrix that cannot
  // fit fails here instead of later.
  static constexpr bool kPlainElements =
      std::is_trivially_default_constructible_v<TYPE> && std::is_trivially_destructible_v<TYPE>;
  static TYPE* allocateBlock(std::size_t n) {
    if constexpr (kPlainElements)
      return static_cast<TYPE*>(tmatrix::allocateZeroed(n, sizeof(TYPE)));
    else
      return new (std::nothrow) TYPE[n]();
  }
  // Gives back the storage of a table whose block holds n elements.
  static void release(TYPE** table, std::size_t n) {
    if (!table) return;
    if constexpr (kPlainElements)
      tmatrix::releaseZeroed(table[0], n, sizeof(TYPE));
    else
      delete[] table[0];
    delete[] table;
  }

  // setSize, telling whether the matrix now has the asked shape.
  bool resize(std::int16_t row, std::int16_t col) {
    if (row == 0 && col == 0) {
      release(array, count());
      array = nullptr;
      sizeRow = sizeCol = 0;
      return true;
    }
    if (row > 0 && col > 0) {
      TYPE** fresh = nullptr;
      if (!allocate(row, col, fresh)) return false;
      release(array, count());
      array = fresh;
      sizeRow = row;
      sizeCol = col;
      return true;
    }
    fail(Err::kSetSizeArgs);
    return false;
  }

  // Takes m's storage and shape (this holds none); m is left empty.
  void takeStorage(TMatrix& m) {
    array = std::exchange(m.array, nullptr);
    sizeRow = std::exchange(m.sizeRow, 0);
    sizeCol = std::exchange(m.sizeCol, 0);
  }

  // Copies the elements of m, whose shape equals this one's.
  void copyElements(const TMatrix& m) { copyValues(m.data(), count(), data()); }

  template <class Op>
  TMatrix elementWise(const TMatrix& m, Err e, Op op) const {
    TMatrix local(sizeRow, sizeCol);
    if (!sameShape(m)) {
      fail(e);
    } else if (!local.isEmpty()) {
      const TYPE* a = data();
      const TYPE* b = m.data();
      TYPE* r = local.data();
      const std::size_t n = count();
      for (std::size_t k = 0; k < n; ++k) r[k] = op(a[k], b[k]);
    }
    return TMatrix(HandBack{}, local);
  }

  template <class Op>
  TMatrix& elementWiseInPlace(const TMatrix& m, Err e, Op op) {
    if (!sameShape(m)) {
      fail(e);
      return *this;
    }
    TYPE* a = data();
    const TYPE* b = m.data();
    const std::size_t n = count();
    for (std::size_t k = 0; k < n; ++k) a[k] = op(a[k], b[k]);
    return *this;
  }

  template <class Op>
  TMatrix scaled(TYPE c, Op op) const {
    TMatrix local(sizeRow, sizeCol);
    const TYPE* a = data();
    TYPE* r = local.data();
    const std::size_t n = local.count();
    for (std::size_t k = 0; k < n; ++k) r[k] = op(a[k], c);
    return TMatrix(HandBack{}, local);
  }

  template <class Op>
  TMatrix& scaleInPlace(TYPE c, Op op) {
    TYPE* a = data();
    const std::size_t n = count();
    for (std::size_t k = 0; k < n; ++k) a[k] = op(a[k], c);
    return *this;
  }

  // The diagonal forms with a number: on a square matrix each diagonal
  // element becomes op(element, c); otherwise error e and no change.
  template <class Op>
  TMatrix& diagonalInPlace(TYPE c, Err e, Op op) {
    if (!isSquare()) {
      fail(e);
      return *this;
    }
    for (int i = 0; i < sizeRow; ++i) array[i][i] = op(array[i][i], c);
    return *this;
  }

  template <class Op>
  TMatrix diagonalShifted(TYPE c, Err e, Op op) const {
    TMatrix local(*this);
    // The test is this matrix's own, whatever became of the copy.
    if (isSquare())
      local.diagonalInPlace(c, e, op);
    else
      fail(e);
    return TMatrix(HandBack{}, local);
  }

  TYPE** array = nullptr;
  std::int16_t sizeRow = 0;
  std::int16_t sizeCol = 0;
};
