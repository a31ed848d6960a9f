/*
 * Feeds Matrix Market texts to the reader and compares what comes back, a matrix, a vector or a
 * refusal, with a written expectation, with the same text read on another path, or with rows built
 * from the same entries. The string helpers turn success and failure alike into one text, so a
 * single equality covers both. The reading path and the sizes of its parts come from the global
 * matrixMarketTuning; code that changes it saves the old value, reads, and puts the old value back
 * before comparing. Tests in one process must therefore not overlap. Written solutions are checked
 * by text and by reading them back bit for bit.
 */
#include "matrixmarket/matrixmarket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "matrixmarket/tuning.h"
#include "parallel/settings.h"

namespace {

using fullrel3::SparseMatrix;

// The matrix as rows of dense values (missing entries 0), or the error text.
std::string readOnce(const std::string& text) {
  // The name given here is only a label: it opens the error text, as in "a.mtx:3:5: ...", and the
  // expected refusals below depend on it.
  std::istringstream in(text);
  auto read = fullrel3::readMatrixMarket(in, "a.mtx");
  if (!read) return read.error.text();
  const SparseMatrix& a = *read.value;
  std::ostringstream out;
  // This visits order * order places, so it suits small matrices only. The stream prints six
  // significant digits: 9007199254740992 comes out as 9.0072e+15, and values that differ further
  // down look alike. A stored +0 cannot be told from a missing entry, while a stored -0 prints as
  // "-0". Tests that need more compare the arrays or the bits.
  for (std::int64_t i = 0; i < a.order(); ++i) {
    for (std::int64_t j = 0; j < a.order(); ++j) out << (j ? " " : "") << a.at(i, j);
    // The semicolon closes each row, so the 2 x 2 matrix with 4, -1.5 and 3 reads "4 0;-1.5 3;".
    out << ';';
  }
  return out.str();
}

// The same on the parallel path in blocks and pieces of a few bytes: a
// coordinate file reads the same both ways.
std::string readInPieces(const std::string& text, std::size_t block, std::size_t piece) {
  // A full copy, because the tuning is process-wide: left changed, it would alter how later tests
  // read.
  const fullrel3::MatrixMarketTuning saved = fullrel3::matrixMarketTuning;
  // The leading 0 is the least number of entries for the parallel path, so even a file with no
  // entries takes it. Members not listed here get their defaults, not the values in the saved
  // copy.
  fullrel3::matrixMarketTuning = {0, block, piece};
  std::string got = readOnce(text);
  fullrel3::matrixMarketTuning = saved;
  return got;
}

// Reads the text both ways and returns the line-by-line result, so a caller's single comparison
// with the expected text covers both paths. Blocks of 7 bytes and pieces of 3 are shorter than a
// line such as "2 1 -1.5", which forces lines to be split. The check inside does not stop the
// test, so the caller's own comparison still runs. The message is cut to 200 bytes because one
// refusal case is a megabyte long.
std::string readText(const std::string& text) {
  const std::string got = readOnce(text);
  EXPECT_EQ(readInPieces(text, 7, 3), got) << text.substr(0, 200);
  return got;
}

const char* const kBanner = "%%MatrixMarket matrix coordinate real general\n";

TEST(MatrixMarketTest, AcceptedVariants) {
  struct Case {
    const char* name;
    std::string text;
    const char* rows;
  };
  // Expected rows are in readOnce's form. In the skew-symmetric list, "3 1 2" puts 2 at row 3,
  // column 1 and -2 at row 1, column 3. The skew array holds only what lies below the diagonal,
  // column by column: 1, 2, 3 go to (2,1), (3,1), (3,2). In the last case -1e-400 underflows but
  // keeps its sign, hence "-0".
  const Case cases[] = {
      {"general, unsorted", std::string(kBanner) + "2 2 3\n2 1 -1.5\n1 1 4\n2 2 3e0\n",
       "4 0;-1.5 3;"},
      {"words in any case, comments and blank lines",
       "%%matrixmarket MATRIX Coordinate REAL General\n% made by hand\n\n  % indented\n2 2 1\n"
       "\n% between\n1 2 5\n\n",
       "0 5;0 0;"},
      {"CR LF and a byte-order mark",
       "\xEF\xBB\xBF%%MatrixMarket matrix coordinate real general\r\n"
       "1 1 1\r\n1 1 +2.5\r\n",
       "2.5;"},
      {"no newline at the end", std::string(kBanner) + "1 1 1\n1 1 7", "7;"},
      {"tabs and spaces", std::string(kBanner) + " 2\t2  2 \n1\t1\t1\n 2 2 2 \n", "1 0;0 2;"},
      {"symmetric: mirrored",
       "%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n2 1 3\n1 1 1\n", "1 3;3 0;"},
      {"skew-symmetric: mirrored, sign changed",
       "%%MatrixMarket matrix coordinate real skew-symmetric\n3 3 2\n3 1 2\n2 1 -1\n",
       "0 1 -2;-1 0 0;2 0 0;"},
      {"integer",
       "%%MatrixMarket matrix coordinate integer general\n2 2 2\n1 1 -7\n2 2 9007199254740992\n",
       "-7 0;0 9.0072e+15;"},
      {"array, column by column", "%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n4\n",
       "1 3;2 4;"},
      {"array symmetric: the lower triangle",
       "%%MatrixMarket matrix array real symmetric\n2 2\n1\n2\n3\n", "1 2;2 3;"},
      {"array skew: below the diagonal",
       "%%MatrixMarket matrix array real skew-symmetric\n3 3\n1\n2\n3\n", "0 -1 -2;1 0 -3;2 3 0;"},
      {"no entries", std::string(kBanner) + "2 2 0\n", "0 0;0 0;"},
      {"values below the least subnormal are zeros", std::string(kBanner) + "1 1 1\n1 1 -1e-400\n",
       "-0;"},
  };
  for (const Case& c : cases) EXPECT_EQ(readText(c.text), c.rows) << c.name;
}

// Random files with random faults, read line by line and in pieces of every
// size: the same matrix or the same refusal.
TEST(MatrixMarketTest, PiecesReadAsLineByLine) {
  // A fixed seed, so a failing text comes back on the next run.
  std::mt19937_64 rng(2606);
  const char* const symmetries[] = {"general", "symmetric", "skew-symmetric"};
  for (int trial = 0; trial < 300; ++trial) {
    // Orders of 1 to 6 with up to 11 listed entries make repeated entries, entries above the
    // diagonal and size lines that promise too much common, so refusals are compared as well as
    // matrices.
    const int n = 1 + static_cast<int>(rng() % 6);
    const char* symmetry = symmetries[rng() % 3];
    const bool integer = rng() % 4 == 0;
    const int listed = static_cast<int>(rng() % 12);
    std::string text = std::string("%%MatrixMarket matrix coordinate ") +
                       (integer ? "integer " : "real ") + symmetry + "\n";
    text += std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(listed) + "\n";
    // One line too few, the right number or one too many, each about a third of the time. With
    // nothing listed this can be -1, and the loop then writes no line.
    const int lines = listed + static_cast<int>(rng() % 3) - 1;
    for (int k = 0; k < lines; ++k) {
      // About one turn in four puts an extra line before the ordinary entry: a comment, a blank
      // line, a value that is no number, or a row index of n + 1. The last two also add to the
      // count of entries, so a text can hold several faults and both paths must report the same
      // one.
      switch (rng() % 16) {
        case 0:
          text += "% a comment\n";
          break;
        case 1:
          text += "   \n";
          break;
        case 2:
          text += "1 1 x\n";
          break;
        case 3:
          text += std::to_string(n + 1) + " 1 1\n";
          break;
        default:
          break;
      }
      const int i = 1 + static_cast<int>(rng() % n), j = 1 + static_cast<int>(rng() % n);
      text += std::to_string(i) + " " + std::to_string(j) + " " +
              (integer ? std::to_string(static_cast<int>(rng() % 19) - 9)
                       : std::to_string(static_cast<double>(rng() % 1000) / 8)) +
              (rng() % 5 == 0 ? "\r\n" : "\n");
    }
    if (rng() % 3 == 0) text += "\n% the end\n";
    // Read under the tuning in force, before any piece size is tried; this is the reference for
    // all twelve combinations below.
    const std::string want = readOnce(text);
    // A block of 1 byte cuts at every character, and one of 1000 can hold a whole short file.
    // Pieces larger than the block are tried too.
    for (std::size_t block : {1, 5, 40, 1000})
      for (std::size_t piece : {1, 4, 64})
        ASSERT_EQ(readInPieces(text, block, piece), want) << text;
  }
}

// A right-hand side as its values, or the error text, read with `tuning`.
std::string readVector(const std::string& text, std::int64_t order,
                       const fullrel3::MatrixMarketTuning& tuning) {
  // Saved before the assignment, since the caller may pass the global itself as the tuning; the
  // assignment then changes nothing.
  const fullrel3::MatrixMarketTuning saved = fullrel3::matrixMarketTuning;
  fullrel3::matrixMarketTuning = tuning;
  std::istringstream in(text);
  auto read = fullrel3::readMatrixMarketVector(in, "b.mtx", order);
  // Put back before the error return below, so a refused text leaves the setting as it was.
  fullrel3::matrixMarketTuning = saved;
  if (!read) return read.error.text();
  std::ostringstream out;
  // Each value is followed by a space, the last one too. That is fine here because these texts are
  // compared only with one another.
  for (double v : *read.value) out << v << ' ';
  return out.str();
}

// Array matrices and right-hand sides (array and coordinate), faulty ones
// among them, read in pieces as line by line.
TEST(MatrixMarketTest, ArraysAndRightHandSidesInPiecesReadAsLineByLine) {
  std::mt19937_64 rng(2629);
  const char* const symmetries[] = {"general", "symmetric", "skew-symmetric"};
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 5);
    // About half the files are right-hand sides, and half of those are coordinate lists. Matrices
    // in this test are arrays only; the test above covers coordinate matrices.
    const bool vector = rng() % 2 == 0, coordinate = vector && rng() % 2 == 0;
    const char* symmetry = vector ? "general" : symmetries[rng() % 3];
    std::string text = "%%MatrixMarket matrix ";
    text += coordinate ? "coordinate" : "array";
    text += " real ";
    text += symmetry;
    text += '\n';
    // The number of values an array must hold. For n = 3 that is 9 in general, 6 with the lower
    // triangle and diagonal, and 3 below the diagonal; a skew-symmetric array of order 1 holds
    // none.
    const int values = vector                                 ? n
                       : std::string(symmetry) == "general"   ? n * n
                       : std::string(symmetry) == "symmetric" ? n * (n + 1) / 2
                                                              : n * (n - 1) / 2;
    // A coordinate right-hand side may list from none to n entries; the rows it leaves out are
    // zeros.
    const int listed = coordinate ? static_cast<int>(rng() % (n + 1)) : values;
    text += std::to_string(n);
    text += ' ';
    text += std::to_string(vector ? 1 : n);
    // Only the coordinate format has a third number, the count of entries; an array's count
    // follows from its sizes.
    if (coordinate) {
      text += ' ';
      text += std::to_string(listed);
    }
    text += '\n';
    // Three files in four have the promised number of ordinary lines; the rest are off by -1, 0 or
    // +1.
    const int lines = listed + (rng() % 4 == 0 ? static_cast<int>(rng() % 3) - 1 : 0);
    for (int k = 0; k < lines; ++k) {
      // Rarer than in the coordinate test, one turn in six. The faulty lines fit the format: nan
      // or a column 2 that a right-hand side lacks for a list, and 1e999 or two values on one line
      // for an array.
      switch (rng() % 24) {
        case 0:
          text += "% a comment\n";
          break;
        case 1:
          text += "\n";
          break;
        case 2:
          text += coordinate ? "1 1 nan\n" : "1e999\n";
          break;
        case 3:
          text += coordinate ? "1 2 3\n" : "4 5\n";
          break;
        default:
          break;
      }
      if (coordinate) {
        text += std::to_string(1 + rng() % n);
        text += " 1 ";
      }
      // Multiples of 1/8 from -60 to 64.875, which six decimals write exactly.
      text += std::to_string(static_cast<double>(rng() % 1000) / 8 - 60);
      text += rng() % 5 == 0 ? "\r\n" : "\n";
    }
    if (rng() % 3 == 0) text += "% the end\n";
    // The vector branch hands over the current global tuning, so both branches read the reference
    // under the setting in force.
    const std::string want =
        vector ? readVector(text, n, fullrel3::matrixMarketTuning) : readOnce(text);
    for (std::size_t block : {1, 6, 50, 1000})
      for (std::size_t piece : {1, 5, 64})
        ASSERT_EQ(
            vector ? readVector(text, n, {0, block, piece}) : readInPieces(text, block, piece),
            want)
            << text;
  }
}

// A file in row order is taken as its rows as they stand; in any other
// order the rows are sorted: the same arrays.
TEST(MatrixMarketTest, RowOrderAndAnyOrderGiveTheSameRows) {
  std::mt19937_64 rng(5);
  std::vector<std::string> lines;
  // About one place in five, plus the whole diagonal, so no row is empty. The value encodes the
  // place: row 3, column 17 holds 317, and a value that lands at the wrong entry shows up.
  for (int i = 1; i <= 40; ++i)
    for (int j = 1; j <= 40; ++j)
      if (rng() % 5 == 0 || i == j)
        lines.push_back(std::to_string(i) + " " + std::to_string(j) + " " +
                        std::to_string(i * 100 + j));
  // Takes the lines by reference, so the call after the shuffle writes the new order under the
  // same size line.
  auto file = [&] {
    std::string t = std::string(kBanner) + "40 40 " + std::to_string(lines.size()) + "\n";
    for (const std::string& l : lines) t += l + "\n";
    return t;
  };
  // Compares the stored arrays rather than printed values, so a wrong order of columns within a
  // row is seen too.
  auto arrays = [](const std::string& text) {
    std::istringstream in(text);
    auto read = fullrel3::readMatrixMarket(in, "a.mtx");
    EXPECT_TRUE(read) << read.error.text();
    return std::make_tuple(read.value->offsets(), read.value->columns(), read.value->values());
  };
  // Must be read before the shuffle below, which reorders the only copy of the lines.
  const auto sorted = arrays(file());
  std::shuffle(lines.begin(), lines.end(), rng);
  EXPECT_EQ(arrays(file()), sorted);
  // Row order with a column given twice in a row is no row order.
  EXPECT_EQ(readText(std::string(kBanner) + "2 2 3\n1 1 1\n1 2 2\n1 2 3\n"),
            "a.mtx:5:1: the entry is given twice: first on line 4");
}

// Files in each order programs write (row by row, column by column,
// shuffled, row by row for a while and then not; general, symmetric and
// skew-symmetric), read line by line and in parts of several sizes, give
// the rows that fromTriplets builds from the same entries; an entry given
// twice is named the same way each time.
TEST(MatrixMarketTest, EveryOrderReadInPartsGivesTheRowsOfTheTriplets) {
  enum Order { kRows, kColumns, kShuffled, kSwitching };
  std::mt19937_64 rng(2626);
  const char* const symmetries[] = {"general", "symmetric", "skew-symmetric"};
  for (int trial = 0; trial < 24; ++trial) {
    // The symmetry changes with each trial and the order with every third, so 12 trials cover all
    // 12 pairs: once at order 40, then again at 3000.
    const std::string symmetry = symmetries[trial % 3];
    const auto order = static_cast<Order>(trial / 3 % 4);
    // Trials 4, 9, 14 and 19, which meet the orders by columns, switching, by rows and shuffled,
    // in that turn.
    const bool twice = trial % 5 == 4;
    const int n = trial < 12 ? 40 : 3000;           // a row to each block of rows, or many
    std::vector<std::tuple<int, int, int>> listed;  // row, column, value
    // Row by row with ascending columns, which is already the order kRows wants; the other orders
    // rearrange this list.
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        // The file may hold only the lower triangle of a symmetric matrix, and only what lies
        // below the diagonal of a skew-symmetric one; anything else would be refused before the
        // order mattered.
        const bool allowed = symmetry == "general" || i > j || (symmetry == "symmetric" && i == j);
        // One place in 13 at order 40 and one in 1000 at order 3000: about three entries to a full
        // row in both sizes, besides the diagonal.
        if (allowed && (rng() % (n / 3) == 0 || (i == j && i % 7 != 0)))
          listed.emplace_back(i, j, static_cast<int>(rng() % 2001) - 1000);
      }
    // Rows with no entry at all: every seventh lacks its diagonal, and in a
    // large matrix most rows hold little.
    if (order == kColumns)
      std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<1>(a), std::get<0>(a)) < std::tie(std::get<1>(b), std::get<0>(b));
      });
    if (order == kShuffled) std::shuffle(listed.begin(), listed.end(), rng);
    // The first half stays in row order and the rest is shuffled, so a reader that began by taking
    // rows as they stand has to change course midway.
    if (order == kSwitching) std::shuffle(listed.begin() + listed.size() / 2, listed.end(), rng);
    // Done after the ordering, so that the two copies stay about a third of the file apart. With
    // 900 entries, entry 600 is copied to place 300. The size line is written afterwards and
    // counts the copy, so the only fault is the repetition.
    if (twice) listed.insert(listed.begin() + listed.size() / 3, listed[listed.size() * 2 / 3]);
    std::string text = "%%MatrixMarket matrix coordinate integer " + symmetry + "\n" +
                       std::to_string(n) + " " + std::to_string(n) + " " +
                       std::to_string(listed.size()) + "\n";
    // What the matrix should hold, from 0 and with the mirrored entries written out, as
    // fromTriplets does no mirroring of its own here. The skew-symmetric line "3 1 2" becomes (2,
    // 0, 2) and (0, 2, -2); a diagonal entry is stored once.
    std::vector<fullrel3::Triplet> stored;
    for (const auto& [i, j, v] : listed) {
      text += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(v) + "\n";
      stored.push_back({i - 1, j - 1, static_cast<double>(v)});
      if (symmetry != "general" && i != j)
        stored.push_back(
            {j - 1, i - 1, static_cast<double>(symmetry == "skew-symmetric" ? -v : v)});
    }
    const std::string name = symmetry + " " + std::to_string(n) + " order " +
                             std::to_string(order) + (twice ? " twice" : "");
    std::string want;
    // With a repeated entry there are no rows to compare, only the refusal.
    if (!twice) {
      const auto built = SparseMatrix::fromTriplets(n, stored);
      ASSERT_TRUE(built) << built.error();
    }
    // One thread (the rows placed in one pass), and four in parts of several sizes.
    const std::pair<int, fullrel3::MatrixMarketTuning> runs[] = {
        {1, {}}, {4, {}}, {4, {0, 4096, 512, 64}}, {4, {0, 1 << 20, 1 << 12, 1}}};
    for (const auto& [threads, tuning] : runs) {
      // Tuning and thread count are both process-wide. They are set just before the read and put
      // back just after it, because the assertions below can leave the test at once.
      const fullrel3::MatrixMarketTuning saved = fullrel3::matrixMarketTuning;
      fullrel3::matrixMarketTuning = tuning;
      const int saved_threads = parallel::setParallelThreads(threads);
      std::istringstream in(text);
      auto read = fullrel3::readMatrixMarket(in, "a.mtx");
      parallel::setParallelThreads(saved_threads);
      fullrel3::matrixMarketTuning = saved;
      if (twice) {
        ASSERT_FALSE(read) << name;
        // The first run, on one thread, sets the text that the runs on four threads must repeat,
        // including which two lines are named.
        if (want.empty()) want = read.error.text();
        EXPECT_EQ(read.error.text(), want) << name;
        EXPECT_NE(want.find("given twice"), std::string::npos) << want;
        continue;
      }
      ASSERT_TRUE(read) << name << ": " << read.error.text();
      const auto built = SparseMatrix::fromTriplets(n, stored);
      // Offsets, columns and values must be equal element by element, so empty rows and the column
      // order within rows are checked as well.
      EXPECT_EQ(read.value->offsets(), built->offsets()) << name;
      EXPECT_EQ(read.value->columns(), built->columns()) << name;
      EXPECT_EQ(read.value->values(), built->values()) << name;
    }
  }
}

TEST(MatrixMarketTest, StoredZerosStayEntries) {
  std::istringstream in(std::string(kBanner) + "2 2 2\n1 1 0\n2 1 -0\n");
  auto read = fullrel3::readMatrixMarket(in, "a.mtx");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value->nonzeros(), 2u);
  // -0 equals 0 in a comparison, so only the sign bit shows that it was kept. Each row has one
  // entry, which puts the second row's value at index 1.
  EXPECT_TRUE(std::signbit(read.value->values()[1]));
}

TEST(MatrixMarketTest, RefusalsNameTheLineAndColumn) {
  const std::string b = kBanner;
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "a.mtx:1:1: the file ends before the banner"},
      {"1 1 1\n", "a.mtx:1:1: no %%MatrixMarket banner: the first line must start with it"},
      {"%%MatrixMarket\n", "a.mtx:1:15: the banner ends before its object"},
      {"%%MatrixMarket vector coordinate real general\n",
       "a.mtx:1:16: 'vector' is not a Matrix Market object (matrix)"},
      {"%%MatrixMarket matrix sparse real general\n",
       "a.mtx:1:23: 'sparse' is not a Matrix Market format (coordinate or array)"},
      {"%%MatrixMarket matrix coordinate pattern general\n",
       "a.mtx:1:34: a pattern matrix: the system needs real values"},
      {"%%MatrixMarket matrix coordinate complex general\n",
       "a.mtx:1:34: a complex matrix: the system needs real values"},
      {"%%MatrixMarket matrix coordinate real hermitian\n",
       "a.mtx:1:39: a hermitian matrix: the system needs real values"},
      {"%%MatrixMarket matrix coordinate double general\n",
       "a.mtx:1:34: 'double' is not a Matrix Market field (real or integer)"},
      {"%%MatrixMarket matrix coordinate real upper\n",
       "a.mtx:1:39: 'upper' is not a Matrix Market symmetry (general, symmetric or "
       "skew-symmetric)"},
      {"%%MatrixMarket matrix coordinate real\n",
       "a.mtx:1:38: the banner ends before its symmetry"},
      {"%%MatrixMarket matrix coordinate real general extra\n",
       "a.mtx:1:47: 'extra' after the banner"},
      {b, "a.mtx:2:1: the file ends before the size line"},
      {b + "% only a comment\n", "a.mtx:3:1: the file ends before the size line"},
      {b + "2 3 1\n", "a.mtx:2:1: the matrix is 2 x 3: the system needs a square one"},
      {b + "0 0 0\n", "a.mtx:2:1: the number of rows '0' is not a positive integer"},
      {b + "2 -2 1\n", "a.mtx:2:3: the number of columns '-2' is not a positive integer"},
      {b + "2 2.0 1\n", "a.mtx:2:3: the number of columns '2.0' is not a positive integer"},
      {b + "2147483648 2147483648 1\n",
       "a.mtx:2:1: the number of rows '2147483648' is above 2147483647"},
      {b + "99999999999999999999 1 1\n",
       "a.mtx:2:1: the number of rows '99999999999999999999' is above 2147483647"},
      {b + "2 2\n", "a.mtx:2:4: the size line ends before its number of entries"},
      {b + "2 2 1 1\n", "a.mtx:2:7: '1' after the sizes"},
      {b + "2 2 5\n",
       "a.mtx:2:5: the size line promises 5 entries; a 2 x 2 general matrix "
       "stores at most 4"},
      {b + "2147483647 2147483647 4294967296\n",
       "a.mtx:2:1: 4294967296 entries: more than the 4294967295 this reader takes"},
      {"%%MatrixMarket matrix coordinate real symmetric\n2 3 1\n",
       "a.mtx:2:1: a symmetric matrix must be square, not 2 x 3"},
      {b + "2 2 2\n1 1 1\n",
       "a.mtx:4:1: the file ends after 1 of the 2 entries the size line promises"},
      {b + "2 2 1\n1 1 1\n2 2 2\n",
       "a.mtx:4:1: data after the last of the 1 entries the size line promises"},
      {b + "2 2 1\n1 1 1\n\n  x\n",
       "a.mtx:5:3: data after the last of the 1 entries the size line promises"},
      {b + "2 2 1\n0 1 1\n", "a.mtx:3:1: the row index '0' is not a positive integer"},
      {b + "2 2 1\n1 3 1\n", "a.mtx:3:3: the column index '3' is outside 1..2"},
      {b + "2 2 1\n1 -1 1\n", "a.mtx:3:3: the column index '-1' is not a positive integer"},
      {b + "2 2 1\n1 1\n", "a.mtx:3:4: the entry ends before its value"},
      {b + "2 2 1\n1\n", "a.mtx:3:2: the entry ends before its column index"},
      {b + "2 2 1\n1 1 1 2\n", "a.mtx:3:7: '2' after the entry's value"},
      {b + "2 2 3\n1 1 1\n% a comment\n2 2 1\n\n1 1 3\n",
       "a.mtx:7:1: the entry is given twice: first on line 3"},
      {"%%MatrixMarket matrix coordinate real symmetric\n2 2 1\n1 2 1\n",
       "a.mtx:3:1: the entry (1, 2) is above the diagonal of a symmetric matrix"},
      {"%%MatrixMarket matrix coordinate real skew-symmetric\n2 2 1\n2 2 1\n",
       "a.mtx:3:1: the entry (2, 2) is on the diagonal of a skew-symmetric matrix"},
      {"%%MatrixMarket matrix coordinate real skew-symmetric\n2 2 1\n1 2 1\n",
       "a.mtx:3:1: the entry (1, 2) is above the diagonal of a skew-symmetric matrix"},
      {b + "1 1 1\n1 1 abc\n", "a.mtx:3:5: 'abc' is not a number"},
      {b + "1 1 1\n1 1 1e\n", "a.mtx:3:5: '1e' is not a number"},
      {b + "1 1 1\n1 1 0x10\n", "a.mtx:3:5: '0x10' is not a number"},
      {b + "1 1 1\n1 1 --1\n", "a.mtx:3:5: '--1' is not a number"},
      {b + "1 1 1\n1 1 inf\n", "a.mtx:3:5: 'inf' is not a finite number"},
      {b + "1 1 1\n1 1 -NaN\n", "a.mtx:3:5: '-NaN' is not a finite number"},
      {b + "1 1 1\n1 1 1e309\n", "a.mtx:3:5: '1e309' is beyond the range of a double"},
      {b + "1 1 1\n1 1 -1.797693134862316e308\n",
       "a.mtx:3:5: '-1.797693134862316e308' is beyond the range of a double"},
      {"%%MatrixMarket matrix coordinate integer general\n1 1 1\n1 1 1.5\n",
       "a.mtx:3:5: '1.5' is not an integer"},
      {"%%MatrixMarket matrix coordinate integer general\n1 1 1\n1 1 9007199254740993\n",
       "a.mtx:3:5: the integer '9007199254740993' is not exactly a double"},
      {"%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n",
       "a.mtx:6:1: the file ends after 3 of the 4 entries the size line promises"},
      {"%%MatrixMarket matrix array real general\n1 1\n1 2\n",
       "a.mtx:3:3: '2' after the entry's value"},
      {b + "1 1 1\n" + std::string(1 << 20, '1') + "\n",
       "a.mtx:3:1: a line longer than 1048576 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(readText(c.text), c.error) << c.text.substr(0, 120);
}

// Values are the nearest double, round-trip digits and halfway cases alike.
TEST(MatrixMarketTest, ValuesAreCorrectlyRounded) {
  struct Case {
    const char* text;
    double value;
  };
  // 9007199254740993 lies midway between the doubles ending in 992 and 994, and the tie goes to
  // the even one, 992. A single digit far behind the point lifts it above the middle, so the next
  // case gives 994. An integer file refuses the same digits, as the refusals above show; a real
  // file rounds them.
  const Case cases[] = {
      {"0.1", 0.1},
      {"2.2250738585072014e-308", 0x1p-1022},
      {"4.9406564584124654e-324", 0x1p-1074},
      {"2.4703282292062328e-324", 0x1p-1074},    // just above half the least subnormal
      {"9007199254740993", 9007199254740992.0},  // a tie: to even
      {"9007199254740993.000000000000000000001", 9007199254740994.0},
      {"1.7976931348623157e308", 0x1.fffffffffffffp1023},
      {"+.5", 0.5},
      {"-0", -0.0},
  };
  for (const Case& c : cases) {
    std::istringstream in(std::string(kBanner) + "1 1 1\n1 1 " + c.text + "\n");
    auto read = fullrel3::readMatrixMarket(in, "a.mtx");
    ASSERT_TRUE(read) << read.error.text();
    // Compared as bits, since == would accept 0.0 where -0.0 is due.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read.value->values()[0]),
              std::bit_cast<std::uint64_t>(c.value))
        << c.text;
  }
}

TEST(MatrixMarketTest, RightHandSides) {
  struct Case {
    std::string text;
    std::int64_t order;
    std::string result;
  };
  // The order is what the system needs, not what the file says, so a sound file of 2 x 1 is
  // refused for a system of 3. A list leaves unnamed rows at zero: "2 1 4" gives 0 4 0.
  const Case cases[] = {
      {"%%MatrixMarket matrix array real general\n3 1\n1\n-2\n3.5\n", 3, "1 -2 3.5"},
      {"%%MatrixMarket matrix coordinate real general\n3 1 1\n2 1 4\n", 3, "0 4 0"},
      {"%%MatrixMarket matrix array real general\n3 1\n1\n", 3,
       "b.mtx:4:1: the file ends after 1 of the 3 entries the size line promises"},
      {"%%MatrixMarket matrix array real general\n2 1\n1\n2\n", 3,
       "b.mtx:2:1: the right-hand side is 2 x 1: the system needs 3 x 1"},
      {"%%MatrixMarket matrix array real general\n3 2\n", 3,
       "b.mtx:2:1: the right-hand side is 3 x 2: the system needs 3 x 1"},
      {"%%MatrixMarket matrix coordinate real general\n3 1 2\n2 1 4\n2 1 5\n", 3,
       "b.mtx:4:1: the entry is given twice: first on line 3"},
      {"%%MatrixMarket matrix coordinate real general\n3 1 1\n2 2 4\n", 3,
       "b.mtx:3:3: the column index '2' is outside 1..1"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    auto read = fullrel3::readMatrixMarketVector(in, "b.mtx", c.order);
    std::string got;
    if (!read) {
      got = read.error.text();
    } else {
      std::ostringstream out;
      for (std::size_t i = 0; i < read.value->size(); ++i)
        out << (i ? " " : "") << (*read.value)[i];
      got = out.str();
    }
    EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST(MatrixMarketTest, SolutionsReadBackToTheSameDoubles) {
  // Values that are easily lost in text: a negative zero, the least subnormal, the most negative
  // finite double, and 1/3, which needs its full digits.
  const std::vector<double> x = {0.1, -0.0, 1e22, 0x1p-1074, -0x1.fffffffffffffp1023, 1.0 / 3, 5};
  std::ostringstream out;
  ASSERT_TRUE(fullrel3::writeMatrixMarket(out, x, "fullrel3 1.1.0, converged after 3 steps"));
  // The third argument becomes the comment line, and the size line is the count by 1. Values are
  // the shortest text that reads back the same: 0.1, not a long expansion.
  EXPECT_TRUE(out.str().starts_with(
      "%%MatrixMarket matrix array real general\n% fullrel3 1.1.0, converged after 3 steps\n7 1\n"
      "0.1\n-0\n1e+22\n"))
      << out.str();
  std::istringstream in(out.str());
  auto read = fullrel3::readMatrixMarketVector(in, "x.mtx", 7);
  ASSERT_TRUE(read) << read.error.text();
  for (std::size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*read.value)[i]), std::bit_cast<std::uint64_t>(x[i]));
}

// Enough values for several parts formatted side by side: each line is its
// value's shortest text, in order.
TEST(MatrixMarketTest, ALongSolutionKeepsItsOrder) {
  std::vector<double> x(300001);
  std::mt19937_64 rng(4);
  // Clearing bit 62, the top bit of the exponent, means the exponent is never all ones, so no
  // value is infinite or NaN. What is left are doubles of both signs below 2 in magnitude, many of
  // them tiny with long texts.
  for (double& v : x) v = std::bit_cast<double>(rng() & ~(std::uint64_t{1} << 62));
  std::ostringstream out;
  ASSERT_TRUE(fullrel3::writeMatrixMarket(out, x, "c"));
  std::istringstream in(out.str());
  std::string line;
  // Skips the banner, the comment and the size line.
  for (int i = 0; i < 3; ++i) std::getline(in, line);
  for (double v : x) {
    ASSERT_TRUE(std::getline(in, line));
    // The shortest text of a double takes at most 24 characters. to_chars writes no terminator, so
    // the string runs to the pointer it returns.
    char want[32];
    ASSERT_EQ(line, std::string(want, std::to_chars(want, want + sizeof want, v).ptr));
  }
  EXPECT_FALSE(std::getline(in, line));
}

// A file in row order large enough that its rows are built in parallel
// parts, empty rows among them, against the same entries listed backwards.
TEST(MatrixMarketTest, LargeRowOrderFileAsSortedRows) {
  // 64286 rows are empty. The other 385714 have up to three entries each, 1157139 in all, which is
  // just above the 1048576 asserted below; a smaller n could fall under it.
  const int n = 450000;
  std::vector<std::string> lines;  // row by row, the columns ascending
  for (int i = 1; i <= n; ++i)
    if (i % 7 != 3)
      for (int j : {1, i / 2 + 1, i})
        lines.push_back(std::to_string(i) + " " + std::to_string(j) + " 1\n");
  // In row 1 all three columns are 1, and in row 2 two of them are 2. Equal lines stand side by
  // side, so unique drops these three repeats, which would otherwise be refused as entries given
  // twice.
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  const std::string head = std::string(kBanner) + std::to_string(n) + " " + std::to_string(n) +
                           " " + std::to_string(lines.size()) + "\n";
  std::string forward = head, backward = head;
  for (const std::string& l : lines) forward += l;
  // Rows and columns both descend, so this text cannot be taken as rows in order and has to be
  // sorted.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) backward += *it;
  std::istringstream in_forward(forward), in_backward(backward);
  auto a = fullrel3::readMatrixMarket(in_forward, "a.mtx");
  auto b = fullrel3::readMatrixMarket(in_backward, "b.mtx");
  ASSERT_TRUE(a && b);
  ASSERT_GT(a.value->nonzeros(), std::size_t{1} << 20);
  // Each value is 1, so only the offsets and columns can differ.
  EXPECT_EQ(a.value->offsets(), b.value->offsets());
  EXPECT_EQ(a.value->columns(), b.value->columns());
}

TEST(MatrixMarketTest, LinesAcrossTheReadingBlocks) {
  // Enough entries that lines straddle the reader's blocks.
  std::string text = std::string(kBanner) + "200000 200000 200000\n";
  // Written from the last row down. The value repeats the index, so a line joined wrongly at a
  // block's edge would give a wrong number or a refusal.
  for (int i = 200000; i >= 1; --i)
    text += std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i) + ".25\n";
  std::istringstream in(text);
  auto read = fullrel3::readMatrixMarket(in, "big.mtx");
  ASSERT_TRUE(read) << read.error.text();
  const SparseMatrix& a = *read.value;
  ASSERT_EQ(a.nonzeros(), 200000u);
  // at() counts from 0 and the file from 1: place 997 holds the line "998 998 998.25". The step
  // samples about 200 of the entries.
  for (std::int64_t i = 0; i < a.order(); i += 997)
    EXPECT_EQ(a.at(i, i), static_cast<double>(i + 1) + 0.25);
  EXPECT_TRUE(fullrel3::isMatrixMarketBanner("\xEF\xBB\xBF%%matrixmarket matrix"));
  EXPECT_FALSE(fullrel3::isMatrixMarketBanner("%MatrixMarket"));
}

// Files read one after another in one process on the parallel path, whose
// storage the next file takes over: larger and smaller, arrays and lists,
// one refused late in its text; each reads as line by line.
TEST(MatrixMarketTest, FilesInTurnReadAsLineByLine) {
  const int n = 270;  // n * n entries: above the parallel path's least
  std::mt19937_64 rng(2701);
  std::vector<std::pair<int, int>> places;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) places.emplace_back(i, j);
  std::shuffle(places.begin(), places.end(), rng);
  // Multiples of 1/64 need at most six decimals, so to_string writes them exactly.
  auto value = [&] { return std::to_string(static_cast<double>(rng() % 100000) / 64 - 700); };
  std::string shuffled = std::string(kBanner) + std::to_string(n) + " " + std::to_string(n) + " " +
                         std::to_string(places.size()) + "\n";
  for (auto [i, j] : places)
    shuffled += std::to_string(i) + " " + std::to_string(j) + " " + value() + "\n";
  std::string array = "%%MatrixMarket matrix array real general\n" + std::to_string(n) + " " +
                      std::to_string(n) + "\n";
  for (int k = 0; k < n * n; ++k) array += value() + "\n";
  std::string refused = array;
  // Hits one of the last lines, after nearly all the text has been taken in. Whichever character
  // the x replaces, even a newline, the word it falls in is no longer a number.
  refused.replace(refused.size() - 20, 1, "x");
  std::string small = std::string(kBanner) + "3 3 2\n1 1 2.5\n3 2 -1\n";
  fullrel3::MatrixMarketTuning line_by_line = fullrel3::matrixMarketTuning;
  // No file can reach this many entries, so the parallel path is never chosen.
  line_by_line.parallel_entries = UINT64_MAX;
  // The order matters: the refused array comes straight before the sound one, and the small file
  // between large ones, so values left over from an earlier file would show in the next.
  for (const std::string* text : {&shuffled, &refused, &array, &small, &shuffled, &array}) {
    const std::string got = readOnce(*text);
    const fullrel3::MatrixMarketTuning saved = fullrel3::matrixMarketTuning;
    fullrel3::matrixMarketTuning = line_by_line;
    const std::string want = readOnce(*text);
    fullrel3::matrixMarketTuning = saved;
    ASSERT_EQ(got, want) << text->substr(0, 80);
  }
  // The loop shows only that both paths agree; this shows that the spoilt array is refused, and
  // for its bad value.
  EXPECT_NE(readOnce(refused).find("is not a number"), std::string::npos);
}

}  // namespace
